#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that are missing for building and testing (deps.sh test)
# or for building and running (deps.sh run). Does nothing when all are there.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
       libpulse-dev libpipewire-0.3-dev libsoxr-dev libgl-dev fonts-liberation fontconfig)
test=(googletest libgtest-dev libgmock-dev pulseaudio pulseaudio-utils sox clang libclang-rt-14-dev
      pipewire pipewire-pulse wireplumber dbus-daemon xvfb xdotool
      appstream desktop-file-utils man-db lintian file qt6-translations-l10n x11-utils debhelper)
run=(qt6-qpa-plugins qt6-translations-l10n)

case ${1:-test} in
test) want=("${build[@]}" "${test[@]}") ;;
run) want=("${build[@]}" "${run[@]}") ;;
all) want=("${build[@]}" "${test[@]}" "${run[@]}") ;;
*) echo "usage: $0 [test|run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
