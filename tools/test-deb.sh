#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package and installs it on a bare Debian 12 (a debootstrap chroot made by
# ../shared/tools/fresh-debian.sh, or $FRESH_DEBIAN), then runs `quillet --version` and a headless
# pass over a small checksum list there. Slow (a minute or more the first time) and needs root:
# not part of ctest.
# usage: [JOBS=N] tools/test-deb.sh [BUILD_DIR]   (default: build/package, configured Release when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/package}
fresh=${FRESH_DEBIAN:-$top/../shared/tools/fresh-debian.sh}
[[ -x $fresh ]] || { echo "test-deb: no $fresh (set FRESH_DEBIAN)" >&2; exit 2; }

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLET_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
(cd "$build" && rm -f quillet_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quillet_*.deb)
echo "test-deb: built $(basename "$deb")"

# fresh-debian.sh clones a repository into the chroot: this one holds the package, a set to
# finish and the steps.
stage=$(mktemp -d /tmp/quillet-deb.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "$deb" "$stage/"
mkdir "$stage/set"
printf 'a small file\n' > "$stage/set/notes.txt"
python3 - "$stage/set" <<'PY'
import pathlib, sys, zlib
d = pathlib.Path(sys.argv[1])
crc = zlib.crc32((d / "notes.txt").read_bytes())
(d / "notes.sfv").write_text(f"notes.txt {crc:08X}\n")
PY
cat > "$stage/steps.sh" <<'STEPS'
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq ./quillet_*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
version=$(quillet --version)
echo "steps: --version printed: $version"
[ "$version" = "Quillet $(dpkg-query -W -f='${Version}' quillet)" ]
mkdir -p /tmp/in && cp set/* /tmp/in/
quillet --headless --once -m /tmp/in > /tmp/pass.log 2>&1 || { cat /tmp/pass.log; exit 1; }
cat /tmp/pass.log
grep -q 'notes.sfv \[Done\]' /tmp/pass.log
[ -f /tmp/in/notes.txt ]
echo "steps: installed, printed its version and finished a headless pass"
STEPS
git -C "$stage" init -q
git -C "$stage" add -A
git -C "$stage" -c user.name=test -c user.email=test@localhost commit -qm package
"$fresh" "$stage" bash steps.sh
