# SPDX-License-Identifier: MIT
# Sourced by the desktop tests: makes a scratch folder $work (home and XDG folders in it), starts
# a private Xvfb (no window manager) and points DISPLAY at it; everything, with the program $app,
# goes at exit. Needs $name (for messages).
work=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
# No sound server of the machine's: both sinks look for theirs in the scratch runtime folder only.
unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE CLIPSEQ_SINK

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is needed (apt-get install xvfb xdotool)" >&2; exit 1; }
done

# Runs "$@" every 0.1 s until it succeeds or $limit seconds have passed (a clock, not a count of
# tries: on a loaded machine each try itself can take a good part of a second).
limit=20
wait_until() {
    local end=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# -displayfd picks a free display, so runs side by side never meet.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
wait_until [ -s "$work/display" ] || { echo "$name: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# A client must get through before the program is started: once a run's program found no
# server at the display Xvfb had named.
client_gets_through() { xdotool getdisplaygeometry >/dev/null 2>&1; }
wait_until client_gets_through ||
    { echo "$name: Xvfb named $DISPLAY but takes no client" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# Prints the id of the first window whose name matches $1, waiting up to $limit s; fails when none came.
wait_for_window() {
    local window
    first_named() { window=$(xdotool search --name "$1" 2>/dev/null | head -n1) && [ -n "$window" ]; }
    wait_until first_named "$1" || return 1
    echo "$window"
}

# Waits up to $limit s for the program $app to end and sets $status to its exit status; empty when
# it is still running.
wait_for_exit() {
    status=
    ended() { ! kill -0 "$app" 2>/dev/null; }
    wait_until ended || return 0
    wait "$app"
    status=$?
    app=
}
