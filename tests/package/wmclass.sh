#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop entry names the class of the program's window (StartupWMClass), by which an X11 dock
# ties a window started from a terminal to the entry: the main window on a real X server must
# carry that class.
#
#   wmclass.sh PROGRAM DESKTOP-ENTRY
set -u
program=${1:?usage: $0 PROGRAM DESKTOP-ENTRY}
entry=${2:?usage: $0 PROGRAM DESKTOP-ENTRY}
name=wmclass
. "$(dirname "$0")/../desktop/xserver.sh"
command -v xprop >/dev/null || { echo "wmclass: xprop is needed (apt-get install x11-utils)" >&2; exit 1; }

wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wanted" ] || { echo "wmclass: $entry names no StartupWMClass" >&2; exit 1; }

mkdir -p "$work/folder/sounds"
cd "$work/folder" || exit 1
"$program" >"$work/app.log" 2>&1 &
app=$!
window=
shown() { window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1) && [ -n "$window" ]; }
wait_until shown || { echo "wmclass: no window appeared" >&2; cat "$work/app.log" >&2; exit 1; }

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
if [ "$class" != "$wanted" ]; then
    echo "wmclass: the window's class is \"$class\", the desktop entry names \"$wanted\"" >&2
    xprop -id "$window" WM_CLASS >&2
    exit 1
fi
echo "wmclass: the window's class is \"$class\""
