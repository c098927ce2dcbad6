#!/usr/bin/env bash
# A private sound server for the tests that play sound, of either kind the program meets on
# a desktop: a PulseAudio server, or a PipeWire stack (pipewire, wireplumber, pipewire-pulse
# on a private D-Bus session bus). Either way: everything lives in DIR, a null sink "test"
# (48000 Hz stereo) is the default sink, and clients reach it only by the address written to
# DIR/server (PULSE_SERVER=$(cat DIR/server)); for pulseaudio that is unix:DIR/native.
# A silent low-latency stream keeps the sink running, as a real card would, so a new
# stream starts at once and gaps show up in the monitor's recording.
#
#   soundserver.sh start [pulseaudio|pipewire] DIR   start it (stopping an old one in DIR first);
#                                                    the kind defaults to pulseaudio
#   soundserver.sh stop DIR                          stop whatever runs in DIR
#
# Every process started here carries CLIPSEQ_SOUNDSERVER=DIR in its environment. Stopping
# kills only processes that carry it, so a stale pid file never hits a process that reused
# a pid, servers in other folders are left alone, and helpers the stack spawned itself
# (which inherit it) are found too.
set -u
declare -A names # pid -> name, of the processes this run launched
usage() { echo "usage: $0 start [pulseaudio|pipewire] DIR | stop DIR" >&2; exit 2; }
cmd=${1:-}
kind=pulseaudio
case ${2:-} in
pulseaudio | pipewire) kind=$2; dir=${3:-} ;;
*) dir=${2:-} ;;
esac
if [ -z "$cmd" ] || [ -z "$dir" ]; then usage; fi
dir=$(realpath -m -- "$dir")
marker=CLIPSEQ_SOUNDSERVER=$dir

# True while pid is a live process started for this DIR (a zombie's environment reads empty).
ours() {
    [ "$1" != $$ ] && grep -qzxF -- "$marker" "/proc/$1/environ" 2>/dev/null
}

# Every live process started for this DIR, whether or not its pid was recorded.
allOurs() {
    local file pid
    grep -lzxF -- "$marker" /proc/[0-9]*/environ 2>/dev/null | while read -r file; do
        pid=${file#/proc/}; pid=${pid%/environ}
        ours "$pid" && echo "$pid"
    done
}

stop() {
    local pids pid alive
    pids=$( { [ -f "$dir/pids" ] && cat "$dir/pids"; allOurs; } | awk '!seen[$0]++')
    for pid in $pids; do ours "$pid" && kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
        alive=0
        for pid in $pids; do ours "$pid" && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    for pid in $pids $(allOurs); do
        ours "$pid" && { echo "soundserver: pid $pid ignored SIGTERM, killing it" >&2; kill -9 "$pid" 2>/dev/null; }
    done
    rm -f "$dir/pids" "$dir/server"
}

# Starts a program detached in its own session, logging to DIR/NAME.log, and records its pid.
# In a script without job control a background job is no group leader, so setsid execs
# in place and $! is the program's own pid.
launch() {
    local name=$1; shift
    env "$marker" setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
    echo $! >>"$dir/pids"
    names[$!]=$name
    disown $! # stop reports what it had to kill; bash need not add its own notice
}

# Stops first: printing the logs may fail too (a closed pipe), and must not leave a server behind.
fail() {
    trap - INT TERM HUP PIPE
    stop
    echo "soundserver: $kind did not start: $1" >&2
    local log
    for log in "$dir"/*.log; do
        [ -f "$log" ] && { echo "---- $log" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
}

need() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null \
            || { echo "soundserver: $program is missing (tools/deps.sh test installs it)" >&2; exit 1; }
    done
}

# Tests' own environment may point at the user's desktop: nothing of it may leak in.
privateEnvironment() {
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE PULSE_SINK PULSE_SOURCE \
        PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME \
        DISPLAY WAYLAND_DISPLAY
}

startPulseaudio() {
    need pulseaudio pacat pactl parec
    export HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config DBUS_SESSION_BUS_ADDRESS=disabled:
    server=unix:$dir/native
    rm -f "$dir/native"
    launch server pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
        --load="module-null-sink sink_name=test rate=48000 channels=2" \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    first=$!
    for _ in $(seq 100); do
        [ -S "$dir/native" ] && PULSE_SERVER=$server pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    PULSE_SERVER=$server pactl info >/dev/null 2>&1 || fail "no answer at $server"
    PULSE_SERVER=$server pactl set-default-sink test >/dev/null || fail "no sink test"
}

# Writes the PipeWire stack's private configuration: one null sink, and no device monitors,
# which would only look for cards and Bluetooth this machine has not got.
configurePipewire() {
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" \
        "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/50-test-sink.conf" <<'EOF'
context.properties = {
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "test"
            node.description = "test"
            media.class = "Audio/Sink"
            audio.rate = 48000
            audio.channels = 2
            audio.position = [ FL FR ]
            node.driver = true
            priority.driver = 1000
            priority.session = 1000
        }
    }
]
EOF
    cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-no-devices.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
    cat >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-no-bluetooth.lua" <<'EOF'
bluez_monitor.enabled = false
EOF
    # A bus of our own with nothing to activate: no desktop service starts behind the tests' back.
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

startPipewire() {
    need pipewire wireplumber pipewire-pulse dbus-daemon pacat pactl parec
    export HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config \
        XDG_STATE_HOME=$dir/state XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
        DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/no-system-bus
    rm -rf "$dir/runtime" "$dir/config" "$dir/state" "$dir/bus"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    server=unix:$XDG_RUNTIME_DIR/pulse/native
    configurePipewire

    env "$marker" dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=1 \
        </dev/null >"$dir/bus.pid" 2>"$dir/bus.log" || fail "dbus-daemon failed"
    local bus
    bus=$(head -n 1 "$dir/bus.pid")
    echo "$bus" >>"$dir/pids"
    names[$bus]=dbus-daemon

    launch pipewire pipewire
    local pipewire=$!
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        ours $pipewire || fail "pipewire exited"
        sleep 0.1
    done
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "no socket $XDG_RUNTIME_DIR/pipewire-0"
    launch wireplumber wireplumber
    launch pipewire-pulse pipewire-pulse
    first=$!

    # pipewire-pulse answers before wireplumber has settled the default sink: wait for both.
    # Whether wireplumber links streams shows only once the keeper plays, below.
    local ready=0 asked=0
    for _ in $(seq 200); do
        for pid in "${!names[@]}"; do ours "$pid" || fail "${names[$pid]} exited"; done
        if [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && PULSE_SERVER=$server pactl info >/dev/null 2>&1 \
            && PULSE_SERVER=$server pactl list short sinks 2>/dev/null | cut -f2 | grep -qx test; then
            [ $asked = 1 ] || { PULSE_SERVER=$server pactl set-default-sink test >/dev/null 2>&1 && asked=1; }
            [ "$(PULSE_SERVER=$server pactl get-default-sink 2>/dev/null)" = test ] && { ready=1; break; }
        fi
        sleep 0.1
    done
    [ $ready = 1 ] || fail "no default sink test at $server within 20 s"
}

sinkState() { pactl list short sinks 2>/dev/null | awk '$2 == "test" { print $NF }'; }

case $cmd in
start)
    # A stack of several daemons on a busy machine now and then loses one at start (seen once:
    # pipewire exited with an empty log); a clean second try costs a second, a red run much more.
    for attempt in 1 2 3; do
        "$0" start-once "$kind" "$dir" && exit 0
        echo "soundserver: $kind start failed (try $attempt of 3)" >&2
    done
    exit 1
    ;;
start-once)
    stop
    trap 'fail "interrupted"' INT TERM HUP PIPE
    mkdir -p "$dir"
    rm -f "$dir"/*.log
    privateEnvironment
    server='' first=''
    case $kind in
    pulseaudio) startPulseaudio ;;
    pipewire) startPipewire ;;
    esac
    export PULSE_SERVER=$server
    launch keeper pacat --server="$server" --playback -d test --latency-msec=10 /dev/zero
    keeper=$!
    # A sink runs only once a stream is linked to it, which takes the session manager on PipeWire.
    for _ in $(seq 100); do
        [ "$(sinkState)" = RUNNING ] && break
        ours $keeper || fail "the keeper stream exited"
        sleep 0.1
    done
    [ "$(sinkState)" = RUNNING ] || fail "sink test is $(sinkState), not running with the keeper stream"
    # The monitor's first reader starts late: read it once now, so the tests' recordings start at once.
    timeout 1 parec -d test.monitor --latency-msec=5 >/dev/null 2>&1 || true
    # The process that serves the clients goes first: tests kill it to play a server crash.
    { echo "$first"; grep -vx "$first" "$dir/pids"; } >"$dir/pids.new" && mv "$dir/pids.new" "$dir/pids"
    echo "$server" >"$dir/server"
    trap - INT TERM HUP PIPE
    echo "soundserver: $kind running at $server (pids $(tr '\n' ' ' <"$dir/pids"))"
    ;;
stop)
    stop
    echo "soundserver: stopped"
    ;;
*)
    usage ;;
esac
