#!/usr/bin/env bash
# Makes docs/main-window.png: the window under a virtual X server during a real pass over a few
# checksum lists, taken while one set is part-way through.
#   tools/screenshot.sh [BUILD_DIR]    (default: build/release, built here when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build/release}")

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xwd >/dev/null || need+=(x11-apps)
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
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Six checksum lists of several large files each (sparse, so they cost no disk); a row's bar moves
# a step with each file checked, so the shot finds one set part-way, some done and others waiting.
mkdir -p "$work/dl" "$work/runtime" && chmod 0700 "$work/runtime"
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
CONF

# The server picks a free display number and tells it when it is ready.
Xvfb -displayfd 3 -screen 0 820x400x24 -nolisten tcp 3>"$work/display" &
server=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
cd "$work"
DISPLAY=$display XDG_RUNTIME_DIR="$work/runtime" QUILLET_CONFIG="$work/q.conf" "$build/src/cli/quillet" -go -m "$work/dl" &
program=$!
sleep "${QUILLET_SHOT_DELAY:-8}"
DISPLAY=$display xwd -root -silent > "$work/screen.xwd"
# The window's corner of the screen, from the X dump (24 or 32 bits a pixel) to a PNG.
python3 - "$work/screen.xwd" "$top/docs/main-window.png" 20 20 760 330 <<'PY'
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
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "wrote $top/docs/main-window.png"
