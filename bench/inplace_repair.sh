#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a headless pass writes and how much free space it needs to repair 20 damaged slices (10 in
# each of the first two files) of a PAR2 set with 1 MiB slices: with "DeleteWhenDone" on (the
# damaged blocks are rewritten in the files themselves under a journal) and off (each damaged file
# is rebuilt whole beside its kept original), in one run, on the same copy of the set.
#
#   bench/inplace_repair.sh [--mib N] [--pin CPUS] [--quillet PATH] [--no-build]
#
# --mib N: the set's size (default 1536: four files of about 384 MiB). --pin: the cores every run
# is held to (default 0,1). Builds `quillet` and `bench_makeset` in build/compare (Release) unless
# --no-build or --quillet; the set is written once below ${TMPDIR:-/tmp} (shared with compare.sh
# --mib N). Bytes written are the pass's write calls (`wchar`) and what it sent towards the disk
# (`write_bytes`, dirtied pages), both from /proc (a shell's counts include its reaped children);
# free space needed is the largest growth of the monitor directory's allocated size, sampled every
# 20 ms while the pass runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=1536
pin=0,1
quillet=
no_build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --mib) mib=$2; shift ;;
    --pin) pin=$2; shift ;;
    --quillet) quillet=$(realpath "$2"); shift ;;
    --no-build) no_build=1 ;;
    *) echo "usage: $0 [--mib N] [--pin CPUS] [--quillet PATH] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

build=$root/build/compare
if [ -z "$quillet" ]; then
  if [ "$no_build" = 0 ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$build" -j2 --target quillet bench_makeset > /dev/null
  fi
  quillet=$build/src/cli/quillet
fi

set_dir=${TMPDIR:-/tmp}/quillet-compare-$mib
if [ ! -e "$set_dir/complete" ]; then
  rm -rf "$set_dir"
  mkdir -p "$set_dir"
  echo "writing the $mib MiB set to $set_dir"
  "$build/bench/bench_makeset" "$set_dir" "$mib"
  touch "$set_dir/complete"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-inplace-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
monitor=$work/dl

# A fresh copy of the set (no SFV: one set per pass) with 4 bytes inverted in 10 slices of each of
# the first two files, as compare.sh damages its copy.
prepare() {
  rm -rf "$monitor"
  mkdir "$monitor"
  cp "$set_dir"/file*.bin "$set_dir"/set*.par2 "$monitor"/
  local f b
  for f in file0.bin file1.bin; do
    for b in $(seq 0 9); do
      printf '\xde\xad\xbe\xef' |
        dd of="$monitor/$f" bs=1 seek=$(( (3 + 17 * b) * 1048576 + 4096 )) conv=notrunc status=none
    done
  done
  sync
}

allocated() { du -s --block-size=1 "$work" | cut -f1; }

# pass DELETE: one headless pass with DeleteWhenDone=DELETE; prints "wchar write_bytes peak seconds".
pass() {
  printf '[General]\nDeleteWhenDone=%s\nUseRecycleBin=false\nMoveNonRar=false\n' "$1" > "$work/q.conf"
  prepare
  local before peak now start end
  before=$(allocated)
  peak=$before
  start=$(date +%s.%N)
  QUILLET_CONFIG=$work/q.conf bash -c 'taskset -c "$1" "$2" --headless --once -m "$3" > "$4" 2>&1; grep -E "^(wchar|write_bytes):" /proc/$$/io' \
    sh "$pin" "$quillet" "$monitor" "$work/pass.out" > "$work/io.txt" &
  local job=$!
  while kill -0 "$job" 2> /dev/null; do
    now=$(allocated)
    [ "$now" -le "$peak" ] || peak=$now
    sleep 0.02
  done
  wait "$job"
  end=$(date +%s.%N)
  grep -q 'Repair complete.' "$work/pass.out" || { echo "the pass did not repair:" >&2; tail -20 "$work/pass.out" >&2; exit 1; }
  echo "$(awk '/^wchar/ { print $2 }' "$work/io.txt") $(awk '/^write_bytes/ { print $2 }' "$work/io.txt") $((peak - before)) $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
}

mibs() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

damaged=$((20 * 1048576))
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; held to cores $pin"
read -r on_wchar on_bytes on_peak on_time < <(pass true)
read -r off_wchar off_bytes off_peak off_time < <(pass false)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "damaged slices: 20 x 1 MiB = $(mibs "$damaged") MiB"
echo
printf '%-28s %12s %14s %16s %8s\n' "headless pass" "written MiB" "to disk MiB" "free space MiB" "s"
printf '%-28s %12s %14s %16s %8s\n' "DeleteWhenDone on (in place)" "$(mibs "$on_wchar")" "$(mibs "$on_bytes")" "$(mibs "$on_peak")" "$on_time"
printf '%-28s %12s %14s %16s %8s\n' "DeleteWhenDone off (whole)" "$(mibs "$off_wchar")" "$(mibs "$off_bytes")" "$(mibs "$off_peak")" "$off_time"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
echo "in place, written / damaged slices:     $(ratio "$on_wchar" "$damaged")"
echo "in place, free space / damaged slices:  $(ratio "$on_peak" "$damaged")"
echo "in place / whole, written:              $(ratio "$on_wchar" "$off_wchar")"
