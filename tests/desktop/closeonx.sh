#!/usr/bin/env bash
# The program on a real X server (Xvfb, no window manager), ended the way a user ends it:
# File, Exit from the keyboard. It must exit 0: in the sanitizer build a leak report from a
# library the desktop integration loads would turn that into 134.
#
#   closeonx.sh PROGRAM
set -u
program=${1:?usage: $0 PROGRAM}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "closeonx: $tool is needed (apt-get install xvfb xdotool)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display, so runs side by side never meet.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "closeonx: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# A client must get through before the program is started: once a run's program found no
# server at the display Xvfb had named.
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 ||
    { echo "closeonx: Xvfb named $DISPLAY but takes no client" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

mkdir -p "$work/folder/sounds"
cd "$work/folder" || exit 1
"$program" >"$work/app.log" 2>&1 &
app=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name "QUELTARO WITH ORVENA" 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "closeonx: no window appeared" >&2; cat "$work/app.log" "$work/xvfb.log" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$window" key alt+f
sleep 0.3
xdotool key e

status=
for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then
        wait "$app"
        status=$?
        break
    fi
    sleep 0.1
done
app_pid=$app
app=
if [ -z "$status" ]; then
    kill "$app_pid" 2>/dev/null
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
