#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the committed PNG icons from the SVG sources in data/icons (run after editing an SVG).
# Needs rsvg-convert (Debian package librsvg2-bin); the build itself only copies the results.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../data/icons" && pwd)
out="$icons/png"
mkdir -p "$out"

render() { # source size target
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --output "$3.tmp" "$1"
  mv "$3.tmp" "$3"
}

# The program icon at every size of the hicolor theme the install rules use.
for size in 16 32 48 64 128 256; do
  render "$icons/quillet.svg" "$size" "$out/quillet-$size.png"
done
# The tray animation at the sizes a panel asks for; Qt reads SVG only with its optional plugin.
for frame in 1 2 3 4; do
  for size in 32 64; do
    render "$icons/quillet-busy-$frame.svg" "$size" "$out/quillet-busy-$frame-$size.png"
  done
done
