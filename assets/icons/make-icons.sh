#!/usr/bin/env bash
# Remakes the PNG sizes of the program's icon, for desktops and toolkits that
# cannot draw SVG (Qt itself needs its SVG plugin for that, which the program
# does not depend on): 16x16 from menudesign-16.svg, drawn on whole pixels
# for that size, the others from menudesign.svg. Needs rsvg-convert
# (librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

for size in 16 24 32 48 64 128 256; do
    source=menudesign.svg
    [ "$size" -eq 16 ] && source=menudesign-16.svg
    mkdir -p "${size}x${size}"
    rsvg-convert --width "$size" --height "$size" "$source" \
        | convert - -strip -define png:exclude-chunks=date,time "${size}x${size}/menudesign.png"
done
