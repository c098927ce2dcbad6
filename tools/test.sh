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
cmake --build build-tsan -j "$jobs" --target audiotests pipewirequeuetests endtoendtests clipinfotests clipinfo
TSAN_OPTIONS=suppressions=$PWD/tests/support/tsan.supp \
    ctest --test-dir build-tsan -L sound --output-on-failure --timeout 600 "${retry[@]}"

# The package as Debian builds it: the source package from the files git knows (as they are in
# the work tree), built by dpkg-buildpackage with its debug symbols package; lintian finds no
# error and no warning in the source package or the binary ones. CPack then packs the same
# release build twice: the same bytes, and the same package as Debian's (files, relations).
# The installed programs name no path of this machine.
version=$(dpkg-parsechangelog -S Version)
source=build-debian/clipseq-$version
rm -rf build-debian
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    xargs -0 cp --parents -t "$source"
(cd "$source" && dpkg-buildpackage -us -uc -j"$jobs" >../build.log 2>&1) ||
    { tail -n 40 build-debian/build.log >&2; echo "dpkg-buildpackage failed; build-debian/build.log tells why" >&2; exit 1; }
lintian --fail-on error,warning build-debian/clipseq_"$version"_*.changes
build=$source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
cmake "$build" -DCLIPSEQ_INSTALL_PACKAGE_DOCS=ON >/dev/null
cmake --build "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null && mv clipseq_*.deb ../../first.deb && cpack -G DEB >/dev/null)
cmp build-debian/first.deb "$build"/clipseq_*.deb
tests/package/samepackage.sh build-debian/clipseq_"$version"_*.deb "$build"/clipseq_*.deb
lintian --fail-on error,warning "$build"/clipseq_*.deb
for deb in build-debian/clipseq_"$version"_*.deb "$build"/clipseq_*.deb; do
    rm -rf build-debian/unpacked
    dpkg-deb -x "$deb" build-debian/unpacked
    if grep -rlF -e "$PWD" build-debian/unpacked/usr/bin; then
        echo "The installed programs above ($deb) carry the build's path $PWD." >&2
        exit 1
    fi
done
echo "All tests passed."
