#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and starts it in demo/, a folder with a clip for every letter and digit.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "clipseq needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
fi
tools/deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DCLIPSEQ_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target clipseq
cd demo
exec ../build-run/ui/clipseq "$@"
