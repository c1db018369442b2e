#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Verification, repair and SFV checking by `quillet --check` beside md5sum, cksfv and cat over the
# same files, in one run: a 1 GiB set of 4 files (8 GiB with --big) with 1 MiB slices and 20
# recovery blocks, from the page cache. Prints the median wall time of each command over the runs,
# the ratios, and each command's peak memory (largest maximum resident set size of its runs).
#
#   bench/compare.sh [--big | --mib N] [--runs N] [--avx2] [--one-core | --pin CPUS] [--cold] [--keep] [--quillet PATH] [--no-build]
#
# --avx2 runs quillet with the setting ForceKernel=avx2 (a private settings file through
# QUILLET_CONFIG), which holds the field kernel and the many-buffer MD5 to AVX2 as on a processor
# without AVX-512; --one-core runs every command, the tools included, under `taskset -c 0`, and
# --pin CPUS under `taskset -c CPUS` (--pin 0,1 for two cores).
# --cold empties the page cache before every run (as root) and measures only reading: `cat`,
# `md5sum` and the verification.
#
# Builds `quillet` and `bench_makeset` in build/compare (Release); --quillet measures another
# build of the program instead (an older one, for a before-and-after); --no-build takes what
# build/compare holds. The set is written once below
# ${TMPDIR:-/tmp} and reused by later runs; --keep leaves the repair's work directory behind.
# Set QUILLET_CHECK_OPTIONS to pass options to every `quillet --check`. Run as root it installs
# `cksfv` with apt when it is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=1024
runs=3
keep=0
quillet=
no_build=0
avx2=0
one_core=0
cold=0
cpus=
while [ $# -gt 0 ]; do
  case "$1" in
    --big) mib=8192 ;;
    --mib) mib=$2; shift ;;
    --no-build) no_build=1 ;;
    --avx2) avx2=1 ;;
    --one-core) one_core=1 ;;
    --pin) cpus=$2; shift ;;
    --cold) cold=1 ;;
    --runs) runs=$2; shift ;;
    --keep) keep=1 ;;
    --quillet) quillet=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--big | --mib N] [--runs N] [--avx2] [--one-core | --pin CPUS] [--cold] [--keep] [--quillet PATH] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 1; }
if [ "$cold" = 1 ] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "--cold empties the page cache through /proc/sys/vm/drop_caches: run it as root" >&2; exit 1
fi
# The SFV peer: installed when missing and this runs as root with apt, else its row is skipped.
if ! command -v cksfv > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  echo "installing cksfv for the SFV comparison"
  apt-get install -y -q cksfv > /dev/null 2>&1 ||
    { apt-get update -q > /dev/null 2>&1 && apt-get install -y -q cksfv > /dev/null 2>&1; } || true
fi

build=$root/build/compare
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ "$no_build" = 0 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" > /dev/null
  cmake --build "$build" -j2 --target quillet bench_makeset > /dev/null
fi
[ -n "$quillet" ] || quillet=$build/src/cli/quillet

set_dir=${TMPDIR:-/tmp}/quillet-compare-$mib
if [ ! -e "$set_dir/complete" ]; then
  rm -rf "$set_dir"
  mkdir -p "$set_dir"
  echo "writing the $mib MiB set to $set_dir"
  "$build/bench/bench_makeset" "$set_dir" "$mib"
  touch "$set_dir/complete"
fi
files=("$set_dir"/file0.bin "$set_dir"/file1.bin "$set_dir"/file2.bin "$set_dir"/file3.bin)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-compare-work.XXXXXX")
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# A settings file of its own, so that the user's settings never change what is measured.
export QUILLET_CONFIG=$work/Quillet.conf
if [ "$avx2" = 1 ]; then
  printf '[General]\nForceKernel=avx2\n' > "$QUILLET_CONFIG"
fi
pin=()
[ "$one_core" = 0 ] || pin=(taskset -c 0)
[ -z "$cpus" ] || pin=(taskset -c "$cpus")

# measure NAME COMMAND...: runs the command $runs times after one warm-up, appends the wall times
# (bash's microsecond clock around the run: `time`'s own has 10 ms steps, and `cat` of the 1 GiB
# set from the page cache takes a few of them) to $work/NAME.wall, the CPU times (user + system) to $work/NAME.cpu and the peak RSS (KiB) to
# $work/NAME.rss. PREPARE, when set, runs untimed
# before each run.
measure() {
  local name=$1; shift
  : > "$work/$name.wall"; : > "$work/$name.cpu"; : > "$work/$name.rss"
  local run
  for run in $(seq 0 "$runs"); do
    [ -z "${PREPARE:-}" ] || $PREPARE
    local started=$EPOCHREALTIME
    if ! "${pin[@]}" /usr/bin/time -f '%e %M %U %S' -o "$work/time.out" "$@" > "$work/$name.out" 2>&1; then
      echo "$name failed:" >&2; cat "$work/$name.out" >&2; exit 1
    fi
    local ended=$EPOCHREALTIME
    [ "$run" = 0 ] && continue # the warm-up
    read -r wall rss user sys < "$work/time.out"
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.4f\n", b - a }' >> "$work/$name.wall"
    awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >> "$work/$name.cpu"
    echo "$rss" >> "$work/$name.rss"
  done
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_mib() { sort -g "$1" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0) ? a / b : 0 }'; }

# A fresh copy of the set with 4 bytes inverted in 10 slices of each of the first two files. After
# a repair the damaged files are back under their names (the repair keeps them as NAME.1) instead
# of a new copy: writing and freeing a gibibyte before each run changes how fast the kernel hands
# out memory for the repair's new files on a virtual machine (see README), which is not the
# program's doing.
repair_dir=$work/repair
prepare_repair() {
  if [ -f "$repair_dir/file0.bin.1" ] && [ -f "$repair_dir/file1.bin.1" ] &&
     [ "$(ls "$repair_dir" | wc -l)" = 12 ]; then
    rm "$repair_dir/file0.bin" "$repair_dir/file1.bin"
    mv "$repair_dir/file0.bin.1" "$repair_dir/file0.bin"
    mv "$repair_dir/file1.bin.1" "$repair_dir/file1.bin"
    cat "$repair_dir"/* > /dev/null
    sync
    return
  fi
  rm -rf "$repair_dir"
  mkdir "$repair_dir"
  cp "$set_dir"/file*.bin "$set_dir"/set*.par2 "$repair_dir"/
  local f b offset
  for f in file0.bin file1.bin; do
    for b in $(seq 0 9); do
      offset=$(( (3 + 17 * b) * 1048576 + 4096 ))
      printf '\xde\xad\xbe\xef' | dd of="$repair_dir/$f" bs=1 seek="$offset" conv=notrunc status=none
    done
  done
  cat "$repair_dir"/* > /dev/null
  # The copy's dirty pages are written back now, not while the next command runs.
  sync
}

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

cat "${files[@]}" "$set_dir"/set* > /dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; $runs runs after a warm-up each"
[ "$avx2" = 0 ] || echo "ForceKernel=avx2: the field kernel and the many-buffer MD5 held to AVX2"
[ "$one_core" = 0 ] || echo "every command on one core (taskset -c 0)"
[ -z "$cpus" ] || echo "every command held to cores $cpus (taskset -c $cpus)"

opts=(${QUILLET_CHECK_OPTIONS:-})
if [ "$cold" = 1 ]; then
  echo "page cache emptied before every run"
  PREPARE=drop_caches measure cat sh -c 'cat "$@" > /dev/null' cat "${files[@]}" "$set_dir"/set*
  PREPARE=drop_caches measure md5sum md5sum "${files[@]}"
  PREPARE=drop_caches measure verify "$quillet" --check --verify-only "${opts[@]}" "$set_dir/set.par2"
  grep -q '^Result: ' "$work/verify.out" || { echo "verification printed no result" >&2; exit 1; }
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "verification: $(grep '^Result: ' "$work/verify.out")"
  echo
  printf '%-10s %10s %12s %12s\n' command "median s" "median CPU s" "peak MiB"
  for n in cat md5sum verify; do
    printf '%-10s %10s %12s %12s\n' "$n" "$(median "$work/$n.wall")" "$(median "$work/$n.cpu")" "$(peak_mib "$work/$n.rss")"
  done
  echo
  echo "cold intact verification / md5sum: $(ratio "$(median "$work/verify.wall")" "$(median "$work/md5sum.wall")")"
  echo "cold intact verification / cat:    $(ratio "$(median "$work/verify.wall")" "$(median "$work/cat.wall")")"
  exit 0
fi
measure cat sh -c 'cat "$@" > /dev/null' cat "${files[@]}"
measure md5sum md5sum "${files[@]}"
measure verify "$quillet" --check --verify-only "${opts[@]}" "$set_dir/set.par2"
grep -q '^Result: ' "$work/verify.out" || { echo "verification printed no result" >&2; exit 1; }
PREPARE=prepare_repair measure repair "$quillet" --check "${opts[@]}" "$repair_dir/set.par2"
measure sfv "$quillet" --check --verify-only "${opts[@]}" "$set_dir/set.sfv"
have_cksfv=0
if command -v cksfv > /dev/null; then
  have_cksfv=1
  measure cksfv cksfv -q -g "$set_dir/set.sfv"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "verification: $(grep '^Result: ' "$work/verify.out"); repair: $(grep '^Result: ' "$work/repair.out")"
echo "SFV: $(grep '^Result: ' "$work/sfv.out")"
echo

printf '%-10s %10s %12s %12s\n' command "median s" "median CPU s" "peak MiB"
names=(cat md5sum verify repair sfv)
[ "$have_cksfv" = 0 ] || names+=(cksfv)
for n in "${names[@]}"; do
  printf '%-10s %10s %12s %12s\n' "$n" "$(median "$work/$n.wall")" "$(median "$work/$n.cpu")" "$(peak_mib "$work/$n.rss")"
done
echo
m_cat=$(median "$work/cat.wall"); m_md5=$(median "$work/md5sum.wall")
m_verify=$(median "$work/verify.wall"); m_repair=$(median "$work/repair.wall"); m_sfv=$(median "$work/sfv.wall")
echo "intact verification / md5sum: $(ratio "$m_verify" "$m_md5")"
echo "intact verification / cat:    $(ratio "$m_verify" "$m_cat")"
echo "repair of 20 slices / md5sum: $(ratio "$m_repair" "$m_md5")"
echo "CPU time: verification / md5sum $(ratio "$(median "$work/verify.cpu")" "$(median "$work/md5sum.cpu")"), repair / md5sum $(ratio "$(median "$work/repair.cpu")" "$(median "$work/md5sum.cpu")")"
if [ "$have_cksfv" = 1 ]; then
  echo "SFV check / cksfv:            $(ratio "$m_sfv" "$(median "$work/cksfv.wall")")"
else
  echo "SFV check / cksfv:            skipped, cksfv is not installed"
fi
echo "SFV check / cat:              $(ratio "$m_sfv" "$m_cat")"
