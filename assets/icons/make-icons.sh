#!/usr/bin/env bash
# Remakes the PNG sizes of the program's icon from menudesign.svg, for
# desktops and toolkits that cannot draw SVG (Qt itself needs its SVG plugin
# for that, which the program does not depend on).
set -euo pipefail
cd "$(dirname "$0")"

for size in 16 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    rsvg-convert --width "$size" --height "$size" menudesign.svg \
        | convert - -strip -define png:exclude-chunks=date,time "${size}x${size}/menudesign.png"
done
