#!/usr/bin/env bash
# Renders every PNG icon from the SVG of the same name (web/static/public/app-icons),
# at the size the SVG declares, with librsvg's rsvg-convert. Run by `npm run build`.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null; then
  echo "render-icons: rsvg-convert is missing (apt package librsvg2-bin; scripts/setup.sh installs it)" >&2
  exit 1
fi

icons=web/static/public/app-icons
for svg in "$icons"/*.svg; do
  # The name carries the size: icon-192x192.svg, maskable-icon-512x512.svg.
  size=$(basename "$svg" .svg | grep -oE '[0-9]+x[0-9]+$')
  width=${size%x*}
  height=${size#*x}
  png=${svg%.svg}.png
  tmp=$(mktemp "$png.XXXXXX")
  rsvg-convert --width "$width" --height "$height" --format png --output "$tmp" "$svg"
  # Leave an identical file untouched so rebuilding changes nothing.
  if cmp -s "$tmp" "$png"; then rm -f "$tmp"; else mv "$tmp" "$png"; fi
done
