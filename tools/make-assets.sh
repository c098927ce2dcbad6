#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes assets/: the program icon at each size from its SVG, and the two photographs of the
# picture window, a lake below mountains at dusk (A and B are two views of one scene). Every
# random step has a fixed seed and runs on one thread, so a re-run with the same ImageMagick
# gives the same pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

# The real ImageMagick, not whatever "convert" comes first on the PATH.
C=/usr/bin/convert
missing=()
if ! [ -x "$C" ] || ! "$C" -version 2>/dev/null | grep -q ImageMagick; then
    missing+=(imagemagick)
fi
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Noise drawn on several threads comes out in a different order each run.
export MAGICK_THREAD_LIMIT=1

out=assets
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# The scene is drawn a little larger than either photograph; A and B are crops of it.
W=460 H=600
target_bytes=240000

# ---- sky ------------------------------------------------------------------------------------------
# Night blue at the top through pale blue to the warm band at the horizon.
"$C" -size "${W}x${H}" gradient:gray0-gray100 -function polynomial -1,2,0 \
    \( -size 1x60 gradient:'#0b1d45'-'#27508f' -size 1x60 gradient:'#27508f'-'#7ea3c9' \
       -size 1x50 gradient:'#7ea3c9'-'#f2c39a' -size 1x40 gradient:'#f2c39a'-'#f7a76a' -append \) \
    -clut "$tmp/sky.png"
# The glow of a sun just below the ridges.
"$C" -size "${W}x${H}" xc:black \( -size 560x560 radial-gradient:'#fff1c4'-black -evaluate pow 1.6 \) \
    -geometry -10+40 -compose screen -composite "$tmp/sun.png"
"$C" "$tmp/sky.png" "$tmp/sun.png" -compose screen -composite "$tmp/scene.png"
# Clouds: fractal noise stretched sideways, thinning out towards the horizon.
"$C" -seed 3 -size 200x70 plasma:fractal -colorspace gray -auto-level -blur 0x1.2 -resize 920x330! \
    -crop "${W}x330+0+0" +repage -level 45%,85% \
    \( -size "${W}x330" gradient:white-black -evaluate pow 0.8 \) -compose multiply -composite \
    -compose over -background black -extent "${W}x${H}" "$tmp/clouds.png"
"$C" "$tmp/scene.png" \( -size "${W}x${H}" gradient:'#f4e7f0'-'#ffb98a' "$tmp/clouds.png" -alpha off \
    -compose copyopacity -composite \) -compose over -composite "$tmp/scene.png"

# ---- mountains ------------------------------------------------------------------------------------
# ridge SEED BASE HEIGHT OUT: a mask, white below a ridge line taken from one row of fractal noise
# (antialiased by the distance to the line).
ridge() {
    "$C" -seed "$1" -size "${W}x${W}" plasma:fractal -colorspace gray -blur 0x2 \
        -crop "${W}x1+0+$((W / 2))" +repage -auto-level -scale "${W}x${H}!" \
        -fx "clamp(j - ($2 - $3 * pow(u, 1.4)) + 0.5)" "$4"
}
# layer MASK TOP BOTTOM SEED RELIEF DETAIL: paints a range through MASK, its colour running from TOP
# to BOTTOM, with broad relief lit from the sun's side and a fine rock grain.
layer() {
    "$C" -seed "$4" -size "$((W / 3))x$((H / 3))" plasma:fractal -colorspace gray -auto-level \
        -resize "${W}x${H}!" -blur 0x1.6 -shade 60x40 -auto-level \
        -evaluate subtract 50% -evaluate multiply "$5" -evaluate add 50% "$tmp/relief.png"
    "$C" -seed "$(($4 + 100))" -size "${W}x${H}" xc:gray50 -attenuate 1.5 +noise gaussian -colorspace gray \
        -blur 0x0.7 -auto-level -evaluate subtract 50% -evaluate multiply "$6" -evaluate add 50% "$tmp/fine.png"
    "$C" -size "${W}x${H}" gradient:"$2"-"$3" "$tmp/relief.png" -compose overlay -composite \
        "$tmp/fine.png" -compose overlay -composite "$1" -alpha off -compose copyopacity -composite "$tmp/fill.png"
    "$C" "$tmp/scene.png" "$tmp/fill.png" -compose over -composite "$tmp/scene.png"
}
# Far ranges paler and pinker, near ones darker and sharper: the air between.
ridge 21 345 120 "$tmp/m1.png"; layer "$tmp/m1.png" '#a59ab8' '#dcb4a6' 31 0.18 0.15
ridge 22 392 95 "$tmp/m2.png";  layer "$tmp/m2.png" '#6f7198' '#a8939e' 32 0.3 0.3
ridge 24 440 80 "$tmp/m3.png";  layer "$tmp/m3.png" '#3c4766' '#626278' 33 0.45 0.5

# ---- lake -----------------------------------------------------------------------------------------
# The land above the water line, mirrored, darkened and rippled, with the sun's glitter.
wl=455 lake=$((H - 455))
"$C" "$tmp/scene.png" -crop "${W}x$((lake + 4))+0+$((wl - lake - 4))" +repage -flip \
    -motion-blur 0x6+0 -background '#404b68' -wave 1.2x18 -crop "${W}x${lake}+0+3" +repage \
    -modulate 82,90 -fill '#203050' -colorize 15% "$tmp/reflection.png"
"$C" -seed 41 -size "${W}x${lake}" xc:gray50 -attenuate 3 +noise gaussian -colorspace gray \
    -motion-blur 0x25+0 -auto-level -level 25%,75% "$tmp/ripples.png"
"$C" "$tmp/reflection.png" "$tmp/ripples.png" -compose softlight -composite "$tmp/reflection.png"
"$C" -size "${W}x${lake}" xc:black \( -size 300x300 radial-gradient:'#ffe0b0'-black -resize "110x$((2 * lake))!" \) \
    -geometry "+215-${lake}" -compose screen -composite "$tmp/ripples.png" -compose multiply -composite "$tmp/glint.png"
"$C" "$tmp/reflection.png" "$tmp/glint.png" -compose screen -composite "$tmp/reflection.png"
"$C" "$tmp/scene.png" "$tmp/reflection.png" -geometry "+0+$wl" -compose over -composite "$tmp/scene.png"

# ---- near shore -----------------------------------------------------------------------------------
# Dark grass, its top edge catching the last light.
ridge 25 575 70 "$tmp/m4.png"
"$C" -seed 35 -size "${W}x${H}" xc:gray50 -attenuate 4 +noise gaussian -colorspace gray -motion-blur 0x5+90 \
    -auto-level "$tmp/grass.png"
"$C" "$tmp/m4.png" \( "$tmp/m4.png" -roll +0+2 \) -fx 'max(u - v, 0)' -blur 0x0.8 "$tmp/rim.png"
"$C" -size "${W}x${H}" gradient:'#3a4a2a'-'#0c140c' "$tmp/grass.png" -compose overlay -composite \
    \( -size "${W}x${H}" xc:'#e0a070' "$tmp/rim.png" -alpha off -compose copyopacity -composite \
       -channel A -evaluate multiply 0.45 +channel \) -compose over -composite \
    "$tmp/m4.png" -alpha off -compose copyopacity -composite "$tmp/shore.png"
"$C" "$tmp/scene.png" "$tmp/shore.png" -compose over -composite "$tmp/scene.png"

# ---- the camera -----------------------------------------------------------------------------------
# Light falling off towards the corners, a little sharpening, and grain (mostly in brightness,
# a little in colour), as a real camera leaves them.
"$C" -size "${W}x${H}" radial-gradient:white-'#707070' -resize "$((W * 13 / 10))x$((H * 13 / 10))!" \
    -gravity center -crop "${W}x${H}+0+0" +repage "$tmp/vignette.png"
"$C" -seed 51 -size "${W}x${H}" xc:gray50 -attenuate 0.6 +noise gaussian -colorspace gray \
    -evaluate subtract 50% -evaluate multiply 0.4 -evaluate add 50% "$tmp/grain.png"
"$C" -seed 52 -size "${W}x${H}" xc:gray50 -attenuate 0.6 +noise gaussian \
    -evaluate subtract 50% -evaluate multiply 0.25 -evaluate add 50% "$tmp/chroma.png"
"$C" "$tmp/scene.png" "$tmp/vignette.png" -compose softlight -composite -unsharp 0x1+0.7+0 \
    "$tmp/grain.png" -compose overlay -composite "$tmp/chroma.png" -compose overlay -composite "$tmp/final.png"

# photo NAME GEOMETRY: a baseline JPEG (three YCbCr components from sRGB, no metadata) cropped
# from the scene, at the quality whose size comes nearest to target_bytes.
photo() {
    local name=$1 geometry=$2 q best=0 best_miss=-1 size miss
    "$C" "$tmp/final.png" -crop "$geometry" +repage -colorspace sRGB -type TrueColor "$tmp/view.png"
    for q in $(seq 80 100); do
        size=$("$C" "$tmp/view.png" -strip -interlace none -sampling-factor 1x1 -quality "$q" jpg:- | wc -c)
        miss=$((size > target_bytes ? size - target_bytes : target_bytes - size))
        if [ "$best_miss" -lt 0 ] || [ "$miss" -lt "$best_miss" ]; then
            best=$q best_miss=$miss
        fi
    done
    "$C" "$tmp/view.png" -strip -interlace none -sampling-factor 1x1 -quality "$best" "jpg:$out/$name"
    echo "$out/$name: $("$C" "$out/$name" -format '%wx%h %[colorspace] %[interlace]' info:), quality $best, $(stat -c %s "$out/$name") bytes"
}
photo photo-a.jpg 428x570+32+28
photo photo-b.jpg 428x571+16+14

# ---- icon ---------------------------------------------------------------------------------------
# The icon is drawn by hand as SVG (assets/icons/hicolor/scalable); the PNGs of each size are
# rendered from it with their transparent margin, for desktops and the program's own fallback.
icons=$out/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$icons/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$icons/scalable/apps/org.clipseq.clipseq.svg" |
        "$C" png:- -strip -define png:exclude-chunks=date,time "PNG32:$icons/${size}x${size}/apps/org.clipseq.clipseq.png"
    echo "$icons/${size}x${size}/apps/org.clipseq.clipseq.png: $("$C" "$icons/${size}x${size}/apps/org.clipseq.clipseq.png" -format '%wx%h %[type] depth %z' info:)"
done
