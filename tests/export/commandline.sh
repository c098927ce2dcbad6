#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clipseq --export from a shell: no display, no side effects, its exit statuses and messages,
# and a stream that sox reads. Usage: commandline.sh CLIPSEQ DEMO-FOLDER
set -uo pipefail
clipseq=$1 demo=$2
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# status expected, stderr must contain, then the command's arguments
expect() {
    local want=$1 says=$2; shift 2
    "$clipseq" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" -eq "$want" ] || fail "$* exited $got, not $want: $(cat "$work/err")"
    [ -z "$says" ] || grep -q -- "$says" "$work/err" || fail "$*: stderr lacks \"$says\": $(cat "$work/err")"
}

expect 0 "" --export "$work/hello.wav" "$demo" hello
sox "$work/hello.wav" -n stat 2>/dev/null || fail "sox does not read the exported file"
(cd "$demo" && "$clipseq" --export "$work/here.wav" --pacing back-to-back --pause 40 "hi") || fail "no folder: the current one"
[ -s "$work/here.wav" ] || fail "no file from the current folder"

# To standard output: sox reads the stream whole.
"$clipseq" --export - --pacing back-to-back "$demo" "abc" | sox -t wav - -t wav "$work/piped.wav" 2>"$work/err" \
    || fail "sox refused the stream: $(cat "$work/err")"
[ "$(soxi -s "$work/piped.wav")" -gt 0 ] || fail "an empty stream"

expect 2 "pacing" --export "$work/x.wav" --pacing fast "$demo" a
expect 2 "whole number" --export "$work/x.wav" --pause 1.5 "$demo" a
expect 2 "PHRASE" --export "$work/x.wav"
expect 2 "go with --export" --pause 5 "$demo"
# A voice's values: out of range, more than tenths, not numbers, or without --export.
for bad in "--pitch 12.1" "--pitch -13" "--pitch 1.25" "--pitch 1." "--pitch x" "--pitch=" \
    "--variation 201" "--variation -1" "--variation 1.5" "--seed -1" "--seed 18446744073709551616" "--seed 0x10" \
    "--word-pause 32768" "--word-pause -1" "--word-pause 1.5" "--word-pause=" "--punctuation-pause x" \
    "--punctuation-pause 100000"; do
    read -r option value <<<"${bad/=/ }"
    expect 2 "${option}" --export "$work/x.wav" "$option" "$value" "$demo" a
done
expect 2 "go with --export" --pitch 2 "$demo"
expect 2 "go with --export" --silent " " "$demo"
expect 2 "go with --export" --word-pause 5 "$demo"
[ ! -e "$work/x.wav" ] || fail "a refused voice left a file"
# A seeded voice exports the same file every time.
expect 0 "" --export "$work/v1.wav" --pitch -3.5 --variation 80 --seed 18446744073709551615 "$demo" hello
expect 0 "" --export "$work/v2.wav" --pitch=-3.5 --variation=80 --seed=18446744073709551615 "$demo" hello
cmp -s "$work/v1.wav" "$work/v2.wav" || fail "two exports with one seed differ"
# Silent characters take no time: with no pause after them the phrase is the one without them.
expect 0 "" --export "$work/s1.wav" --pacing back-to-back --silent " ." --word-pause 0 "$demo" "a b.c"
expect 0 "" --export "$work/s2.wav" --pacing back-to-back --punctuation-pause=0 "$demo" "abc"
cmp -s "$work/s1.wav" "$work/s2.wav" || fail "silent characters took time"
expect 0 "" --export "$work/s3.wav" --silent " " "$demo" "   "
[ "$(soxi -s "$work/s3.wav")" -eq 0 ] || fail "a phrase of silent characters sounds"
expect 2 "no folder" --export "$work/x.wav" "$work/none" a
expect 2 "room for 501" --export "$work/x.wav" "$demo" "$(printf 'a%.0s' {1..502})"
[ ! -e "$work/x.wav" ] || fail "a refused export left a file"

# A phrase is no file: nothing to rename.
expect 2 "not valid UTF-8" --export "$work/x.wav" "$demo" "$(printf 'caf\351')"
grep -q "rename" "$work/err" && fail "a phrase told to be renamed: $(cat "$work/err")"
# Without FOLDER the clips are looked for here, and the message says FOLDER was not given.
mkdir "$work/empty"
(cd "$work/empty" && "$clipseq" --export "$work/x.wav" a 2>"$work/err"; echo $? >"$work/status")
[ "$(cat "$work/status")" -eq 1 ] && grep -q "no FOLDER was given" "$work/err" \
    || fail "no clips and no FOLDER: $(cat "$work/err")"
# Past the 4 GiB a WAV file holds: a failure (1), with the size and the limit in bytes.
mkdir -p "$work/big/sounds" && sox -n -r 96000 -c 2 -b 16 "$work/big/sounds/a.wav" trim 0 0.01
expect 1 "4,\?294,\?967,\?295 a WAV file can hold" --export "$work/x.wav" --pause 32767 "$work/big" "$(printf 'a%.0s' {1..501})"
[ ! -e "$work/x.wav" ] || fail "a refused export left a file"

mkdir -p "$work/bad/sounds" && echo "not a clip" >"$work/bad/sounds/a.wav"
expect 1 "bad/sounds/a.wav" --export "$work/x.wav" "$work/bad" a
[ ! -e "$work/x.wav" ] || fail "a failed export left a file"
"$clipseq" --export - "$demo" hello >/dev/full 2>"$work/err"
[ $? -eq 1 ] && grep -q "stream is cut" "$work/err" || fail "a full standard output: $(cat "$work/err")"

"$clipseq" --export - "$demo" hello >&- 2>"$work/err"
[ $? -eq 1 ] && grep -q "Standard output is closed" "$work/err" || fail "a closed standard output: $(cat "$work/err")"
# A device is written into, never replaced (as root it could be).
expect 0 "" --export /dev/null "$demo" hello
[ -c /dev/null ] || fail "/dev/null is no longer a device"
# The system's links to standard output lead to a pipe: written into as "-" is.
for name in /dev/stdout /dev/fd/1; do
    "$clipseq" --export "$name" --pacing back-to-back "$demo" "abc" | sox -t wav - -t wav "$work/piped.wav" 2>"$work/err" \
        || fail "$name into a pipe: $(cat "$work/err")"
done

[ -z "$(ls -A "$HOME")" ] || fail "the export changed the home folder: $(find "$HOME")"
[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
