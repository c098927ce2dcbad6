#!/usr/bin/env bash
# Builds everything and runs every test: once as shipped, once under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the fuzzers), and the tests that play sound once more under
# ThreadSanitizer. The program's own code must build without a warning. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPSEQ_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCLIPSEQ_SANITIZE=ON -DCLIPSEQ_FUZZ=ON -DCLIPSEQ_BENCH=OFF -DCLIPSEQ_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

# The sound server's client thread beside the window thread: the tests that play sound, each
# a report of a race away from failing. One at a time: slowed by the sanitizer, two at once
# can starve a stream. A test whose recording a busy machine broke up runs once more; a race
# is reported in every run that makes the accesses, so it fails every try.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCLIPSEQ_TSAN=ON -DCLIPSEQ_BENCH=OFF -DCLIPSEQ_WERROR=ON
cmake --build build-tsan -j "$jobs" --target audiotests endtoendtests clipinfotests clipinfo
TSAN_OPTIONS=suppressions=$PWD/tests/support/tsan.supp \
    ctest --test-dir build-tsan -L sound --output-on-failure --timeout 600 --repeat until-pass:2
echo "All tests passed."
