#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures of the README under a virtual X server:
#   docs/main-window.png   the window during a real pass over a few checksum lists, one set part-way
#   docs/options.png       (--options) the options dialog at its "Program" page
#   docs/tray.png          (--tray) the tray icon's menu during a pass, the window hidden in the tray
#                          of a small panel (trayer)
#   tools/screenshot.sh [--options|--tray] [BUILD_DIR]    (default: build/release, built here when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=main
case "${1:-}" in
  --options) mode=options; shift ;;
  --tray) mode=tray; shift ;;
esac
build=$(realpath "${1:-$top/build/release}")

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xwd >/dev/null || need+=(x11-apps)
[ "$mode" != main ] && ! command -v xdotool >/dev/null && need+=(xdotool)
[ "$mode" = tray ] && ! command -v trayer >/dev/null && need+=(trayer)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need[@]}"
fi

if [ ! -x "$build/src/cli/quillet" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target quillet -j"$(nproc)"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  # The program and the panel before their X server.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Six checksum lists of several large files each (sparse, so they cost no disk); a row's bar moves
# a step with each file checked, so the shot finds one set part-way, some done and others waiting.
make_sets() {
  python3 - "$work/dl" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
zeros = bytes(1 << 24)
for name, files, megabytes in [("holiday-photos", 10, 16), ("lecture-notes", 12, 16), ("concert-recording", 16, 16),
                               ("documentary", 20, 16), ("family-video", 14, 16), ("podcast-archive", 18, 16)]:
    os.makedirs(os.path.join(root, name))
    digest = hashlib.md5()
    for _ in range(megabytes // 16):
        digest.update(zeros)
    with open(os.path.join(root, name, name + ".md5"), "w") as listing:
        for part in range(1, files + 1):
            file = "%s-%02d.bin" % (name, part)
            with open(os.path.join(root, name, file), "wb") as out:
                out.truncate(megabytes << 20)
            listing.write("%s  %s\n" % (digest.hexdigest(), file))
PY
}

# A part of the X screen dump (24 or 32 bits a pixel) as a PNG: shoot TARGET X Y WIDTH HEIGHT.
shoot() {
  DISPLAY=$display xwd -root -silent > "$work/screen.xwd"
  python3 - "$work/screen.xwd" "$@" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
size, width, height = header[0], header[4], header[5]
bpp, line, ncolors = header[11], header[12], header[19]
step = bpp // 8
assert step in (3, 4), "expects a 24-bit screen"
pixels = size + ncolors * 12
x0, y0, w, h = map(int, sys.argv[3:7])
rows = b""
for y in range(y0, y0 + h):
    row = data[pixels + y * line + x0 * step: pixels + y * line + (x0 + w) * step]
    rows += b"\0" + bytes(b for i in range(0, len(row), step) for b in (row[i + 2], row[i + 1], row[i]))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
  echo "wrote $1"
}

# The geometry of the first visible window whose name matches: sets X, Y, WIDTH, HEIGHT.
geometry_of() {
  local window
  for _ in $(seq 50); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window named $1" >&2; exit 1; }
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
  focus=$window
}

mkdir -p "$work/dl" "$work/runtime" && chmod 0700 "$work/runtime"
[ "$mode" = options ] || make_sets
cat > "$work/q.conf" <<CONF
[General]
DoneScan=Do Nothing
AskVerifyOnly=false
CheckForNewVersion=Never
MainWidth=760
MainHeight=330
MainLeft=20
MainTop=20
MainColWidth0=330
MainColWidth1=220
MainColWidth2=170
MinSysTray=true
CloseToTray=true
CONF

# The server picks a free display number and tells it when it is ready; a white root for the
# pictures that show more than a window.
Xvfb -displayfd 3 -screen 0 820x400x24 -wr -nolisten tcp 3>"$work/display" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
if [ "$mode" = tray ]; then
  DISPLAY=$display trayer --edge bottom --align right --widthtype pixel --width 160 --heighttype pixel \
    --height 28 --transparent false --tint 0xdcdcdc >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
fi
cd "$work"
go=(-go)
[ "$mode" = options ] && go=()
DISPLAY=$display XDG_RUNTIME_DIR="$work/runtime" QUILLET_CONFIG="$work/q.conf" \
  "$build/src/cli/quillet" "${go[@]}" -m "$work/dl" &
pids+=($!)

case "$mode" in
  main)
    sleep "${QUILLET_SHOT_DELAY:-8}"
    shoot "$top/docs/main-window.png" 20 20 760 330
    ;;
  options)
    geometry_of '^Quillet v'
    DISPLAY=$display xdotool windowfocus --sync "$focus" key alt+o
    geometry_of '^Quillet Options$'
    # The "Program" page, the third entry of the page tree at the dialog's left.
    DISPLAY=$display xdotool mousemove $((X + 50)) $((Y + 46)) click 1 mousemove 0 0
    sleep 1
    shoot "$top/docs/options.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
    ;;
  tray)
    geometry_of '^Quillet v'
    sleep 3
    # Escape closes the window into the tray; a right click on the icon opens its menu.
    DISPLAY=$display xdotool windowfocus --sync "$focus" key Escape
    sleep 1
    geometry_of '^panel$'
    DISPLAY=$display xdotool mousemove $((X + WIDTH - 12)) $((Y + HEIGHT / 2)) click 3
    sleep 1
    panel=$X
    # The menu is the widest of the program's shown windows (the icon in the panel is another).
    menu=0
    for window in $(DISPLAY=$display xdotool search --onlyvisible --classname '^quillet$'); do
      eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
      if [ "$WIDTH" -gt "$menu" ]; then menu=$WIDTH; left=$X; above=$Y; fi
    done
    [ "$panel" -lt "$left" ] && left=$panel
    shoot "$top/docs/tray.png" $((left - 16)) $((above - 16)) $((820 - left + 16)) $((400 - above + 16))
    ;;
esac
