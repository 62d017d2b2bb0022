#!/usr/bin/env bash
# Draws the control panel's icons and its toolbar bitmap into OUTDIR (each icon with
# 16, 24, 32 and 48 pixel images):
#   kuvocpl.ico (128)  the application: a stylised waveform on a blue tile
#   info.ico (232)     Status Info, Driver Info
#   channels.ico (233) the ASIO channel pages
#   device.ico (234)   Devices and each device
#   clock.ico (237)    Sample Rate, Buffer Settings
#   toolbar.bmp        the 16 x 15 strip of toolbar 128 (one image: About)
# Usage: make-resources.sh OUTDIR [CONVERT]
# With KUVO_ICON_PREVIEW=1 it also writes enlarged previews (preview-*.png).
#
# Each size is drawn on its own pixel grid rather than scaled from one master:
# at 16 pixels a shape only reads when its edges fall on whole pixels. The
# drawing runs at 8 times the size and is averaged down, which antialiases the
# round parts and keeps the straight ones sharp.
set -euo pipefail

OUT=${1:?usage: make-resources.sh OUTDIR [CONVERT]}
# ImageMagick's own convert; a PATH may put another program of that name first.
CONVERT=${2:-/usr/bin/convert}
[ -x "$CONVERT" ] || CONVERT=$(command -v convert)
S=8

mkdir -p "$OUT"
WORK=$(mktemp -d "$OUT/.draw.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# render NAME WIDTH HEIGHT: the MVG on standard input, in pixel units of the
# final image, becomes $WORK/NAME.png with an alpha channel.
render() {
  local name=$1 w=$2 h=$3
  local mvg
  mvg=$(cat)
  draw "$name" "$w" "$h" "$S" "$mvg"
  # A 32-pixel drawing also gives the 24 and 48 pixel images: the icons at 150 % and 200 %
  # of 16 and 32 pixels, which the panel takes at those scales. At these sizes the shapes
  # read without a grid of their own.
  if [[ "$name" == *-32 ]]; then
    draw "${name%-32}-24" 24 24 $((S * 24 / 32)) "$mvg"
    draw "${name%-32}-48" 48 48 $((S * 48 / 32)) "$mvg"
  fi
}

# draw NAME WIDTH HEIGHT SCALE MVG: MVG in units that SCALE makes pixels of the drawing, which
# is S times the final size.
draw() {
  # Passed inline: Debian's ImageMagick policy refuses "-draw @file".
  "$CONVERT" -size $(($2 * S))x$(($3 * S)) xc:none -draw "affine $4,0,0,$4,0,0
$5" -filter box -resize "${2}x${3}!" -depth 8 "PNG32:$WORK/$1.png"
}

# ico NAME: the 16, 24, 32 and 48 pixel drawings, 32-bit with alpha, in one file.
ico() {
  "$CONVERT" "$WORK/$1-16.png" "$WORK/$1-24.png" "$WORK/$1-32.png" "$WORK/$1-48.png" "$WORK/$1.ico"
  mv -f "$WORK/$1.ico" "$OUT/$1.ico"
}

BLUE='#2166c0'
BLUE_DARK='#134a91'
BLUE_LIGHT='#4a8ad8'

# --- 128: the application --------------------------------------------------
render kuvocpl-32 32 32 <<EOF
stroke none
fill '$BLUE_DARK'
roundrectangle 2,2 30,30 6,6
fill '$BLUE'
roundrectangle 3,3 29,29 5,5
fill '$BLUE_LIGHT'
roundrectangle 3,3 29,15 5,5
fill '$BLUE'
rectangle 3,9 29,16
fill white
roundrectangle 6,14 8,18 1,1
roundrectangle 10,10 12,22 1,1
roundrectangle 14,6 16,26 1,1
roundrectangle 18,9 20,23 1,1
roundrectangle 22,12 24,20 1,1
roundrectangle 26,15 27,17 0.5,0.5
EOF
render kuvocpl-16 16 16 <<EOF
stroke none
fill '$BLUE_DARK'
roundrectangle 0,0 16,16 3,3
fill '$BLUE'
roundrectangle 1,1 15,15 2,2
fill white
rectangle 3,7 4,9
rectangle 5,5 6,11
rectangle 7,3 8,13
rectangle 9,4 10,12
rectangle 11,6 12,10
rectangle 13,7 14,9
EOF
ico kuvocpl

# --- 232: information ------------------------------------------------------
render info-32 32 32 <<EOF
stroke none
fill '$BLUE_DARK'
circle 16,16 16,1
fill '$BLUE'
circle 16,16 16,2
fill white
circle 16,9.5 16,7
roundrectangle 14,13 18,25 1,1
EOF
render info-16 16 16 <<EOF
stroke none
fill '$BLUE_DARK'
circle 8,8 8,0.5
fill '$BLUE'
circle 8,8 8,1.5
fill white
rectangle 7,3 9,5
rectangle 7,6 9,13
EOF
ico info

# --- 233: channels (three channel strips with their faders) ----------------
render channels-32 32 32 <<EOF
stroke none
fill '#5a6068'
roundrectangle 7,3 9,29 1,1
roundrectangle 15,3 17,29 1,1
roundrectangle 23,3 25,29 1,1
fill '$BLUE_DARK'
roundrectangle 3,17 13,23 1.5,1.5
roundrectangle 11,6 21,12 1.5,1.5
roundrectangle 19,13 29,19 1.5,1.5
fill '$BLUE_LIGHT'
rectangle 4,18 12,19.5
rectangle 12,7 20,8.5
rectangle 20,14 28,15.5
fill white
rectangle 4,19.5 12,20.5
rectangle 12,8.5 20,9.5
rectangle 20,15.5 28,16.5
EOF
render channels-16 16 16 <<EOF
stroke none
fill '#5a6068'
rectangle 3,1 4,15
rectangle 8,1 9,15
rectangle 13,1 14,15
fill '$BLUE_DARK'
rectangle 1,9 6,13
rectangle 6,3 11,7
rectangle 11,6 16,10
fill white
rectangle 2,10 5,11
rectangle 7,4 10,5
rectangle 12,7 15,8
EOF
ico channels

# --- 234: a device (an audio interface seen from the front) ----------------
render device-32 32 32 <<EOF
stroke none
fill '#2b2f35'
roundrectangle 1,8 31,25 3,3
fill '#4b525c'
roundrectangle 2,9 30,24 2,2
fill '#5e6670'
roundrectangle 2,9 30,13 2,2
fill '#4b525c'
rectangle 2,12 30,14
fill '#1d2025'
circle 8.5,17 8.5,12.5
circle 17.5,17 17.5,12.5
fill '#e8ebef'
circle 8.5,17 8.5,13.5
circle 17.5,17 17.5,13.5
fill '#2b2f35'
rectangle 8,14 9,17
rectangle 17,14 18,17
fill '#38d24a'
circle 23,15 23,13.7
circle 27,15 27,13.7
fill '#1d2025'
circle 25,20.5 25,18.5
fill '#8a929c'
circle 25,20.5 25,19.5
EOF
render device-16 16 16 <<EOF
stroke none
fill '#2b2f35'
roundrectangle 0,3 16,13 1.5,1.5
fill '#4b525c'
rectangle 1,4 15,12
fill '#5e6670'
rectangle 1,4 15,5
fill '#1d2025'
circle 3.5,8 3.5,5.8
circle 7.5,8 7.5,5.8
fill '#e8ebef'
circle 3.5,8 3.5,6.3
circle 7.5,8 7.5,6.3
fill '#2b2f35'
rectangle 3,6.3 4,8
rectangle 7,6.3 8,8
fill '#38d24a'
rectangle 11,6 13,7
fill '#8a929c'
rectangle 11,9 13,10
EOF
ico device

# --- 237: clock (sample rate, buffer timing) --------------------------------
render clock-32 32 32 <<EOF
stroke none
fill '$BLUE_DARK'
circle 16,16 16,1
fill '$BLUE'
circle 16,16 16,2
fill white
circle 16,16 16,4
fill '#8a929c'
rectangle 15.25,5 16.75,8
rectangle 15.25,24 16.75,27
rectangle 5,15.25 8,16.75
rectangle 24,15.25 27,16.75
fill '#2b2f35'
roundrectangle 15,7.5 17,17 1,1
roundrectangle 15,15 23,17 1,1
fill '$BLUE_DARK'
circle 16,16 16,14.5
EOF
render clock-16 16 16 <<EOF
stroke none
fill '$BLUE_DARK'
circle 8,8 8,0.5
fill '$BLUE'
circle 8,8 8,1.5
fill white
circle 8,8 8,2.5
fill '#2b2f35'
rectangle 7,3.5 9,9
rectangle 7,7 12,9
EOF
ico clock

# --- toolbar 128: About, a question mark on a blue disc ---------------------
render about-16 16 15 <<EOF
stroke none
fill '$BLUE_DARK'
circle 8,7.5 8,0
fill '$BLUE'
circle 8,7.5 8,1
fill white
rectangle 6,3 10,4
rectangle 5,4 7,5
rectangle 9,4 11,6
rectangle 8,6 10,7
rectangle 7,7 9,9
rectangle 7,10 9,12
EOF
# Toolbar images are a plain 24-bit strip whose transparent colour is the
# classic button face RGB(192,192,192). Edge pixels are blended onto a light
# menu background instead, so that no grey seam shows around the glyph.
"$CONVERT" \( "$WORK/about-16.png" -background '#f0f0f0' -flatten \) \
  \( "$WORK/about-16.png" -alpha extract -threshold 0 \) \
  -alpha off -compose CopyOpacity -composite \
  -background 'rgb(192,192,192)' -compose Over -flatten \
  -type TrueColor "BMP3:$WORK/toolbar.bmp"
mv -f "$WORK/toolbar.bmp" "$OUT/toolbar.bmp"

# Previews for a person's eye: every size side by side, enlarged 8 times.
if [ "${KUVO_ICON_PREVIEW:-0}" = 1 ]; then
  for n in kuvocpl info channels device clock; do
    "$CONVERT" \( "$WORK/$n-16.png" -background white -flatten -scale 800% \) \
      \( "$WORK/$n-32.png" -background white -flatten -scale 800% \) \
      \( "$WORK/$n-16.png" -background white -flatten \) \
      \( "$WORK/$n-32.png" -background white -flatten \) \
      -background '#dddddd' -gravity center +append "$OUT/preview-$n.png"
  done
  "$CONVERT" "$OUT/toolbar.bmp" -scale 800% "$OUT/preview-toolbar.png"
fi
