#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: once as shipped, once under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the fuzzers), and the tests that play sound once more under
# ThreadSanitizer. The program's own code must build without a warning. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
# A sound test whose recording a busy machine broke up runs once more; a real fault fails both
# runs (the sound tests check what the sink's monitor recorded, and the recorder is a client too).
retry=(--repeat until-pass:3)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPSEQ_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 "${retry[@]}"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCLIPSEQ_SANITIZE=ON -DCLIPSEQ_FUZZ=ON -DCLIPSEQ_BENCH=OFF -DCLIPSEQ_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 "${retry[@]}"

# The sound server's client thread beside the window thread: the tests that play sound, each
# a report of a race away from failing. One at a time: slowed by the sanitizer, two at once
# can starve a stream. A test whose recording a busy machine broke up runs once more; a race
# is reported in every run that makes the accesses, so it fails every try.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCLIPSEQ_TSAN=ON -DCLIPSEQ_BENCH=OFF -DCLIPSEQ_WERROR=ON
cmake --build build-tsan -j "$jobs" --target audiotests endtoendtests clipinfotests clipinfo
TSAN_OPTIONS=suppressions=$PWD/tests/support/tsan.supp \
    ctest --test-dir build-tsan -L sound --output-on-failure --timeout 600 "${retry[@]}"

# The package as a packager makes it: a release build without the tests, its .deb, and what
# lintian says of it (no error, no warning); the installed programs name no path of this machine.
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-deb -j "$jobs"
(cd build-deb && rm -f clipseq_*.deb && cpack -G DEB >/dev/null)
lintian --fail-on error,warning build-deb/clipseq_*.deb
rm -rf build-deb/unpacked
dpkg-deb -x build-deb/clipseq_*.deb build-deb/unpacked
if grep -rlF -e "$PWD" build-deb/unpacked/usr/bin; then
    echo "The installed programs above carry the build's path $PWD." >&2
    exit 1
fi
echo "All tests passed."
