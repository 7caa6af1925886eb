#!/usr/bin/env bash
# Renders the program's icon from its drawing,
# hicolor/scalable/apps/org.rondelo.Rondelo.svg, into the PNG sizes of the
# icon theme (hicolor/<size>x<size>/apps/org.rondelo.Rondelo.png) and the
# multi-size Windows icon org.rondelo.Rondelo.ico. The renders are committed,
# so the build needs none of these tools; run this after changing the drawing.
#   needs rsvg-convert (Debian: librsvg2-bin) and icotool (Debian: icoutils)
set -euo pipefail
cd "$(dirname "$0")"

for tool in rsvg-convert icotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: apt-get install librsvg2-bin icoutils" >&2
    exit 1
  fi
done

svg=hicolor/scalable/apps/org.rondelo.Rondelo.svg
sizes=(16 24 32 48 64 128 256)
pngs=()
for size in "${sizes[@]}"; do
  dir=hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$dir/org.rondelo.Rondelo.png" "$svg"
  pngs+=("$dir/org.rondelo.Rondelo.png")
done

# Windows shows the small sizes from bitmaps; the 256 pixel one stays PNG
# inside the .ico, as Windows expects for that size.
icotool --create --output org.rondelo.Rondelo.ico "${pngs[@]:0:6}" --raw "${pngs[6]}"
echo "Made ${pngs[*]} and org.rondelo.Rondelo.ico"
