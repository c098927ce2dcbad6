#!/usr/bin/env bash
# A folder the program cannot open, dropped on its desktop entry (which passes --from-launcher):
# the reason shows in a window, which Return closes, and the program exits 2 as from a terminal.
#
#   launchererror.sh PROGRAM
set -u
program=${1:?usage: $0 PROGRAM}
name=launchererror
. "$(dirname "$0")/xserver.sh"
cd "$work" || exit 1

"$program" --from-launcher "$work/no such folder" >"$work/app.log" 2>&1 &
app=$!
box=$(wait_for_window "^clipseq$") ||
    { echo "$name: no message box appeared" >&2; cat "$work/app.log" >&2; exit 1; }
kill -0 "$app" 2>/dev/null || { echo "$name: the program did not wait for the box" >&2; exit 1; }
# Focus only once the box is mapped: focusing a window not yet viewable is an X error.
viewable() { xdotool search --onlyvisible --name "^clipseq$" 2>/dev/null | grep -qx "$box"; }
wait_until viewable || { echo "$name: the message box never became viewable" >&2; exit 1; }
xdotool windowfocus --sync "$box" key Return
wait_for_exit
[ -n "$status" ] || { echo "$name: the program did not end when the box was closed" >&2; exit 1; }
[ "$status" -eq 2 ] || { echo "$name: the program exited $status, not 2" >&2; cat "$work/app.log" >&2; exit 1; }
grep -q "There is no folder" "$work/app.log" ||
    { echo "$name: the reason is not on stderr" >&2; cat "$work/app.log" >&2; exit 1; }
echo "$name: shown, closed with Return, status 2"
