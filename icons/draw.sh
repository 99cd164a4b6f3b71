#!/usr/bin/env bash
# Redraws the package icons and the raw 16x16 window icon from one simple
# picture: a rounded blue-violet tile with a white check mark (a task board).
# The outputs are committed; run this only when the picture changes.
set -euo pipefail
cd "$(dirname "$0")"

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  \( -size 512x512 gradient:'#6a7cf0-#8a4fd8' \) \
  \( -size 512x512 xc:black -fill white -draw 'roundrectangle 24,24 488,488 96,96' \) \
  -delete 0 -alpha off -compose CopyOpacity -composite \
  -stroke white -strokewidth 56 -fill none -draw 'stroke-linejoin round stroke-linecap round polyline 132,270 222,360 386,172' \
  "PNG32:$master"

convert "$master" -resize 32x32   PNG32:32x32.png
convert "$master" -resize 128x128 PNG32:128x128.png
convert "$master" -resize 256x256 PNG32:128x128@2x.png
convert "$master" -define icon:auto-resize=256,128,64,48,32,16 icon.ico
# ImageMagick writes no ICNS container, so assemble one: the "icns" header,
# then "ic07" (128x128 PNG) and "ic08" (256x256 PNG) elements, lengths big-endian.
be32() { printf '%08x' "$1" | xxd -r -p; }
{
  total=$((8 + 8 + $(stat -c %s 128x128.png) + 8 + $(stat -c %s 128x128@2x.png)))
  printf 'icns'; be32 "$total"
  printf 'ic07'; be32 $((8 + $(stat -c %s 128x128.png))); cat 128x128.png
  printf 'ic08'; be32 $((8 + $(stat -c %s 128x128@2x.png))); cat 128x128@2x.png
} > icon.icns
# The default window icon: 16 x 16 straight RGBA, 1,024 bytes, compiled in as is.
convert "$master" -resize 16x16 -depth 8 RGBA:window-16x16.rgba
