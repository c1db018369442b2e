#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How intact verification by `quillet --check --verify-only` scales with the size of a set: sparse
# PAR2 sets (bench_makesparseset: 4 files, 1 MiB slices, 4 KiB of data and a hole in each) of
# 1 GiB and of the sizes given, each verified with the page cache emptied before every run (a set
# larger than memory cannot be verified warm), beside `cat` of the same files. Prints the median
# wall time of each, the time per GiB against the smallest set's (1.00x is linear) and the peak
# memory (largest maximum resident set size). Run as root, under `taskset -c 0,1` for two cores.
#
#   bench/scaling.sh [--runs N] [--no-build] [GIB...]     (default: 8 32)
#
# The sets are written once below ${TMPDIR:-/tmp} and reused; they take 4 MiB of disk per GiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
no_build=0
sizes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --no-build) no_build=1 ;;
    [0-9]*) sizes+=("$1") ;;
    *) echo "usage: $0 [--runs N] [--no-build] [GIB...]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(8 32)
sizes=(1 "${sizes[@]}")
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
[ -w /proc/sys/vm/drop_caches ] || { echo "empties the page cache: run it as root" >&2; exit 1; }

build=$root/build/compare
if [ "$no_build" = 0 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j2 --target quillet bench_makesparseset > /dev/null
fi
quillet=$build/src/cli/quillet
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-scaling-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUILLET_CONFIG=$work/Quillet.conf

# measure NAME COMMAND...: $runs runs, the page cache emptied before each; wall times (bash's
# microsecond clock) to $work/NAME.wall, peak RSS (KiB) to $work/NAME.rss.
measure() {
  local name=$1; shift
  : > "$work/$name.wall"; : > "$work/$name.rss"
  local run
  for run in $(seq "$runs"); do
    sync; echo 3 > /proc/sys/vm/drop_caches
    local started=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/time.out" "$@" > "$work/$name.out" 2>&1 ||
      { echo "$name failed:" >&2; cat "$work/$name.out" >&2; exit 1; }
    local ended=$EPOCHREALTIME
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.4f\n", b - a }' >> "$work/$name.wall"
    cat "$work/time.out" >> "$work/$name.rss"
  done
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; $runs runs each, page cache emptied before every run"
for gib in "${sizes[@]}"; do
  set_dir=${TMPDIR:-/tmp}/quillet-sparse-$gib
  if [ ! -e "$set_dir/complete" ]; then
    rm -rf "$set_dir"; mkdir -p "$set_dir"
    echo "writing the sparse $gib GiB set to $set_dir"
    "$build/bench/bench_makesparseset" "$set_dir" "$gib"
    touch "$set_dir/complete"
  fi
  measure "cat$gib" sh -c 'cat "$@" > /dev/null' cat "$set_dir"/file*.bin "$set_dir"/set.par2
  measure "verify$gib" "$quillet" --check --verify-only "$set_dir/set.par2"
  grep -q '^Result: Success' "$work/verify$gib.out" || { echo "the $gib GiB set did not verify" >&2; exit 1; }
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%6s %12s %12s %14s %14s %12s\n' GiB "cat s" "verify s" "verify / cat" "per GiB vs 1" "peak MiB"
base=$(median "$work/verify1.wall")
for gib in "${sizes[@]}"; do
  c=$(median "$work/cat$gib.wall"); v=$(median "$work/verify$gib.wall")
  peak=$(sort -g "$work/verify$gib.rss" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')
  awk -v g="$gib" -v c="$c" -v v="$v" -v b="$base" -v p="$peak" \
    'BEGIN { printf "%6s %12.3f %12.3f %13.2fx %13.2fx %12s\n", g, c, v, v / c, (v / g) / b, p }'
done
