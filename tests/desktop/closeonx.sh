#!/usr/bin/env bash
# The program on a real X server (Xvfb, no window manager), ended the way a user ends it:
# File, Exit from the keyboard. It must exit 0: in the sanitizer build a leak report from a
# library the desktop integration loads would turn that into 134.
#
#   closeonx.sh PROGRAM
set -u
program=${1:?usage: $0 PROGRAM}
name=closeonx
. "$(dirname "$0")/xserver.sh"

mkdir -p "$work/folder/sounds"
cd "$work/folder" || exit 1
"$program" >"$work/app.log" 2>&1 &
app=$!
window=$(wait_for_window "QUELTARO WITH ORVENA") || { echo "closeonx: no window appeared" >&2; cat "$work/app.log" "$work/xvfb.log" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$window" key alt+f
sleep 0.3
xdotool key e

wait_for_exit
if [ -z "$status" ]; then
    echo "closeonx: the program did not end after File, Exit" >&2
    cat "$work/app.log" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "closeonx: the program exited $status" >&2
    cat "$work/app.log" >&2
    exit 1
fi
echo "closeonx: ended with status 0"
