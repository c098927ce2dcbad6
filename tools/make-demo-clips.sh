#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes demo/sounds/: a spoken clip for every letter a-z and digit 0-9, so the program plays out of
# the box without a synthesizer. Each clip is canonical 16-bit mono 22050 Hz PCM WAV, trimmed of
# silence, at most about 0.44 s long and brought to one loudness. Re-running gives the same files
# (as long as espeak-ng and sox are the same versions).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v espeak-ng >/dev/null || missing+=(espeak-ng)
command -v sox >/dev/null || missing+=(sox)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

voice=en-us
speed=175          # words per minute; slower than this and "w" and "7" outgrow the length limit
longest=0.44       # seconds; longer clips are sped up (pitch kept) to fit
rms_target=0.12    # linear RMS all clips are brought to (about -18 dBFS) ...
peak_limit=0.89    # ... unless that would push a peak above -1 dBFS

out=demo/sounds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# -R: sox seeds its dither from a fixed number, so a re-run writes the same bytes.
sox_=(sox -R -V1)

stat_of() { # file -> "rms peak"
    sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {r = $3} /^Maximum amplitude/ {p = $3} END {print r, p}'
}

u32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 status=none; }

# The program reads any RIFF layout, but the committed clips should be the plain one: a 16-byte
# 'fmt ' chunk, then 'data', with sizes that match the file.
check_header() {
    local f=$1 size
    size=$(stat -c %s "$f")
    [ "$(tag "$f" 0)" = RIFF ] && [ "$(u32 "$f" 4)" -eq $((size - 8)) ] && [ "$(tag "$f" 8)" = WAVE ] &&
        [ "$(tag "$f" 12)" = "fmt " ] && [ "$(u32 "$f" 16)" -eq 16 ] &&
        [ "$(u16 "$f" 20)" -eq 1 ] && [ "$(u16 "$f" 22)" -eq 1 ] && [ "$(u32 "$f" 24)" -eq 22050 ] &&
        [ "$(u32 "$f" 28)" -eq 44100 ] && [ "$(u16 "$f" 32)" -eq 2 ] && [ "$(u16 "$f" 34)" -eq 16 ] &&
        [ "$(tag "$f" 36)" = data ] && [ "$(u32 "$f" 40)" -eq $((size - 44)) ]
}

bad=0
printf '%-6s %8s %8s %8s\n' clip seconds rms peak
for c in {a..z} {0..9}; do
    espeak-ng -v "$voice" -s "$speed" -w "$tmp/raw.wav" "$c"
    # Trim at -45 dB from both ends: the synthesizer pads each word with silence, which would
    # only lengthen the gap between letters.
    "${sox_[@]}" "$tmp/raw.wav" "$tmp/trim.wav" silence 1 0.005 -45d reverse silence 1 0.005 -45d reverse
    seconds=$(soxi -D "$tmp/trim.wav")
    fit=()
    if awk -v d="$seconds" -v l="$longest" 'BEGIN {exit !(d > l)}'; then
        fit=(tempo -s "$(awk -v d="$seconds" -v l="$longest" 'BEGIN {printf "%.4f", d / (l - 0.01)}')")
    fi
    "${sox_[@]}" "$tmp/trim.wav" "$tmp/fit.wav" "${fit[@]}"
    read -r rms peak < <(stat_of "$tmp/fit.wav")
    gain=$(awk -v r="$rms" -v p="$peak" -v t="$rms_target" -v m="$peak_limit" \
        'BEGIN {g = log(t / r); c = log(m / p); if (c < g) g = c; printf "%.3f", 20 * g / log(10)}')
    # Short fades so a clip never starts or stops on a click.
    "${sox_[@]}" "$tmp/fit.wav" -r 22050 -c 1 -b 16 -e signed-integer "$out/$c.wav" \
        gain "$gain" fade t 0.003 -0 0.01

    seconds=$(soxi -D "$out/$c.wav")
    read -r rms peak < <(stat_of "$out/$c.wav")
    printf '%-6s %8.3f %8.3f %8.3f\n' "$c.wav" "$seconds" "$rms" "$peak"
    if ! check_header "$out/$c.wav"; then
        echo "  $out/$c.wav: not a canonical 44-byte PCM header" >&2
        bad=1
    fi
    if ! awk -v d="$seconds" 'BEGIN {exit !(d >= 0.15 && d <= 0.45)}'; then
        echo "  $out/$c.wav: $seconds s is outside 0.15-0.45 s" >&2
        bad=1
    fi
done
exit $bad
