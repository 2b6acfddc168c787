#!/usr/bin/env bash
# Remakes the two sample pictures that Insert 1 and Insert 2 load, with
# ImageMagick. They are drawn, not photographed, and differ in size and
# content so that one can tell at a glance which command ran.
set -euo pipefail
cd "$(dirname "$0")/drive-e/VB"

# Insert 1: a sunset, 160 x 200 pixels, in portrait.
convert -size 160x200 gradient:'#ff8c1a-#ffe680' \
    -fill '#e0301e' -draw 'circle 80,120 80,92' \
    -fill '#2f7d32' -draw 'ellipse 40,215 110,60 0,360' \
    -fill '#1b5e20' -draw 'ellipse 140,225 90,55 0,360' \
    -fill '#5d3a1a' -draw 'rectangle 124,140 134,178' \
    -fill '#388e3c' -draw 'circle 129,134 129,116' \
    -strip -quality 90 -sampling-factor 2x2 qdh_nr_x.jpg

# Insert 2: a night sea with a moon and a sail, 140 x 120 pixels, landscape.
convert -size 140x120 gradient:'#0d1b4c-#3a6ea5' \
    -fill '#f5f5dc' -draw 'circle 105,28 105,12' \
    -fill '#0d1b4c' -draw 'circle 97,23 97,9' \
    -fill '#1e88e5' -draw 'rectangle 0,80 140,120' \
    -fill '#90caf9' -draw 'rectangle 0,86 140,88' -draw 'rectangle 0,100 140,102' \
    -fill '#ffffff' -draw 'polygon 40,20 40,74 78,74' \
    -fill '#8d6e63' -draw 'polygon 22,76 90,76 80,88 32,88' \
    -strip -quality 90 -sampling-factor 2x2 sstg_x.jpg
