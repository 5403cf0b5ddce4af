#!/usr/bin/env bash
# The Windows icon's PNGs are kept in the source tree because the cross build
# cannot run qel-icon-png. This draws each size again and compares the decoded
# pixels (colour and alpha, byte for byte) with the kept file, so the two
# cannot drift apart.
#   icon_pngs_test.sh <qel-icon-png> <icons folder> <size>...
set -euo pipefail
tool=$1 dir=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }
for size in "$@"; do
  kept=$dir/qel-$size.png
  [[ -f $kept ]] || { fail "$kept is missing"; continue; }
  "$tool" "$size" "$work/$size.png"
  # 32-bit images: an RGBA PNG of the right size.
  shape=$(identify -format '%wx%h %[channels]' "$kept")
  [[ $shape == "${size}x${size} srgba" ]] || { fail "$kept is '$shape', not '${size}x${size} srgba'"; continue; }
  # Raw straight RGBA: ImageMagick's own comparison overlooks alpha changes
  # over transparent black.
  convert "$kept" -depth 8 "rgba:$work/kept.rgba"
  convert "$work/$size.png" -depth 8 "rgba:$work/drawn.rgba"
  cmp -s "$work/kept.rgba" "$work/drawn.rgba" ||
    fail "$kept differs from what qel-icon-png $size draws; regenerate it"
done
# A PNG of a size the icon file does not take would be dead weight.
for kept in "$dir"/qel-*.png; do
  size=${kept##*/qel-}
  size=${size%.png}
  [[ " $* " == *" $size "* ]] || fail "$kept is not one of the icon's sizes ($*)"
done
exit $status
