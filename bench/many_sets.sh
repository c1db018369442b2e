#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Per-set overhead: one headless pass over N small SFV sets (each in its own folder), then a second
# pass over the same sets, which their markers answer "Already Verified". Side by side, on the same
# cores: `find -exec cat` over the same tree (the least any checker must do: list and read every
# file) and `md5sum` of every file.
#
#   bench/many_sets.sh [--sets N] [--cores LIST] [--quillet PATH] [--runs N]
#
# Prints each pass's wall time, its time per set and its ratio to the tools.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sets=3000
cores=0,1
runs=3
quillet=$top/build/release/src/cli/quillet
while [ $# -gt 0 ]; do
  case $1 in
    --sets) sets=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --quillet) quillet=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$quillet" ] || { echo "no program at $quillet (build a Release tree or pass --quillet)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-many-sets.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUILLET_CONFIG=$work/Quillet.conf
# Markers instead of deletion, so that the second pass has verified sets to answer from.
printf '[General]\nDeleteWhenDone=false\nRecurseMonitorDir=true\nNotify=false\n' > "$QUILLET_CONFIG"

make_sets() {
  rm -rf "$work/mon"
  mkdir "$work/mon"
  python3 - "$work/mon" "$sets" <<'EOF'
import os, sys, zlib
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, f"set{i:05d}")
    os.mkdir(d)
    data = (f"line {i}\n" * 20).encode()
    with open(os.path.join(d, f"file{i}.txt"), "wb") as f:
        f.write(data)
    with open(os.path.join(d, f"list{i}.sfv"), "w") as f:
        f.write(f"file{i}.txt {zlib.crc32(data):08X}\n")
EOF
  find "$work/mon" -type f -exec cat {} + > /dev/null
}

# seconds COMMAND...: the wall time of one run, pinned to the cores.
seconds() {
  /usr/bin/time -f '%e' -o "$work/time" taskset -c "$cores" "$@" > "$work/out" 2>&1 ||
    { echo "failed: $*" >&2; tail -5 "$work/out" >&2; exit 1; }
  cat "$work/time"
}
best() { sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0) ? a / b : 0 }'; }
per_set() { awk -v t="$1" -v n="$sets" 'BEGIN { printf "%.3f ms", 1000 * t / n }'; }

new_times=(); verified_times=(); cat_times=(); md5_times=()
for _ in $(seq 1 "$runs"); do
  make_sets
  new_times+=("$(seconds "$quillet" --headless --once -m "$work/mon")")
  grep -q "done: Done" "$work/out" || { echo "the first pass did not finish its sets" >&2; exit 1; }
  verified_times+=("$(seconds "$quillet" --headless --once -m "$work/mon")")
  [ "$(grep -c 'done: Already Verified' "$work/out")" = "$sets" ] ||
    { echo "the second pass did not answer every set from its marker" >&2; exit 1; }
  cat_times+=("$(seconds find "$work/mon" -type f -exec cat {} +)")
  md5_times+=("$(seconds find "$work/mon" -type f -name '*.txt' -exec md5sum {} +)")
done
new=$(printf '%s\n' "${new_times[@]}" | best)
verified=$(printf '%s\n' "${verified_times[@]}" | best)
cat_s=$(printf '%s\n' "${cat_times[@]}" | best)
md5_s=$(printf '%s\n' "${md5_times[@]}" | best)

echo "$sets sets, cores $cores, best of $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %8s s  %10s a set  %8s find+cat  %8s find+md5sum\n' "new SFV sets" "$new" \
  "$(per_set "$new")" "$(ratio "$new" "$cat_s")" "$(ratio "$new" "$md5_s")"
printf '%-28s %8s s  %10s a set  %8s find+cat  %8s find+md5sum\n' "already verified (markers)" \
  "$verified" "$(per_set "$verified")" "$(ratio "$verified" "$cat_s")" "$(ratio "$verified" "$md5_s")"
printf '%-28s %8s s\n%-28s %8s s\n' "find -exec cat" "$cat_s" "find -exec md5sum" "$md5_s"
