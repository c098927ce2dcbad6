#!/usr/bin/env bash
# A private PulseAudio server for the tests that play sound: its own runtime folder,
# a null sink "test" as the default sink, no D-Bus, reached only by PULSE_SERVER=unix:DIR/native.
# A silent low-latency stream keeps the sink running, as a real card would, so a new
# stream starts at once and gaps show up in the monitor's recording.
#
#   soundserver.sh start DIR   start it (stopping an old one in DIR first)
#   soundserver.sh stop DIR    stop it by its process ids
set -u
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop() {
    [ -f "$dir/pids" ] || return 0
    local pid
    for pid in $(cat "$dir/pids"); do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
        local alive=0
        for pid in $(cat "$dir/pids"); do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    for pid in $(cat "$dir/pids"); do kill -9 "$pid" 2>/dev/null; done
    rm -f "$dir/pids"
}

case $cmd in
start)
    command -v pulseaudio >/dev/null && command -v pacat >/dev/null \
        || { echo "soundserver: pulseaudio and pacat are needed (apt-get install pulseaudio pulseaudio-utils)" >&2; exit 1; }
    stop
    mkdir -p "$dir"
    rm -f "$dir/native"
    export HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config DBUS_SESSION_BUS_ADDRESS=disabled:
    unset PULSE_SERVER
    setsid -f pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
        --load="module-null-sink sink_name=test rate=48000 channels=2" \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        </dev/null >"$dir/server.log" 2>&1
    for _ in $(seq 100); do
        [ -S "$dir/native" ] && PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pid=$(pgrep -f -n "module-native-protocol-unix socket=$dir/native")
    [ -n "$pid" ] && [ -S "$dir/native" ] || { echo "soundserver: did not start; see $dir/server.log" >&2; cat "$dir/server.log" >&2; exit 1; }
    echo "$pid" >"$dir/pids"
    export PULSE_SERVER=unix:$dir/native
    pactl set-default-sink test >/dev/null
    # The server address names the keeper, so servers started side by side never mix up their keepers.
    setsid -f sh -c "exec pacat --server=unix:$dir/native --playback -d test --latency-msec=10 </dev/zero" >"$dir/keeper.log" 2>&1
    for _ in $(seq 50); do
        keeper=$(pgrep -f -n "pacat --server=unix:$dir/native --playback") && break
        sleep 0.1
    done
    echo "$keeper" >>"$dir/pids"
    # The monitor's first reader starts late: read it once now, so the tests' recordings start at once.
    timeout 1 parec -d test.monitor --latency-msec=5 >/dev/null 2>&1 || true
    echo "soundserver: running at unix:$dir/native (pids $(tr '\n' ' ' <"$dir/pids"))"
    ;;
stop)
    stop
    echo "soundserver: stopped"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
