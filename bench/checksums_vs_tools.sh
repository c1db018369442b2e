#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times bench_checksums --file against md5sum (and cksfv when installed) on one large file in /tmp,
# read from the page cache, and prints each time as a ratio to the tool's.
#   bench/checksums_vs_tools.sh BUILD_DIR/bench/bench_checksums [SIZE_MIB]
set -euo pipefail

bench=${1:?usage: $0 path/to/bench_checksums [size in MiB, default 1024]}
size_mib=${2:-1024}
runs=3

file=$(mktemp /tmp/quillet-checksums-XXXXXX.bin)
trap 'rm -f "$file"' EXIT
head -c "${size_mib}M" /dev/urandom >"$file"
cat "$file" >/dev/null

# "wall cpu": the best wall time and the best user+system time in seconds of $runs runs, with
# hyperfine when installed, else bash's time. CPU time is the steadier figure on a busy machine.
best_of() {
  if command -v hyperfine >/dev/null; then
    local csv
    csv=$(mktemp)
    hyperfine --style none -N --warmup 1 --runs "$runs" --export-csv "$csv" "$*" >/dev/null
    awk -F, 'NR == 2 { print $7, $5 + $6 }' "$csv" # min; mean user + mean system
    rm -f "$csv"
    return
  fi
  local wall="" cpu="" r u s
  for ((i = 0; i < runs; i++)); do
    read -r r u s < <( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null; } 2>&1 )
    wall=$(awk -v a="$r" -v b="$wall" 'BEGIN { print (b == "" || a < b) ? a : b }')
    cpu=$(awk -v a="$u" -v s="$s" -v b="$cpu" 'BEGIN { c = a + s; print (b == "" || c < b) ? c : b }')
  done
  echo "$wall $cpu"
}

# One line of ratios (wall and CPU) from two "wall cpu" pairs: ours first, the tool's second.
ratio() {
  awk -v name="$1" -v tool="$4" -v a="$2" -v b="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%s: %.2fx %s time (wall %.3f s vs %.3f s), %.2fx its CPU time (%.3f s vs %.3f s)\n",
      name, x[1] / y[1], tool, x[1], y[1], x[2] / y[2], x[2], y[2] }'
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), file: ${size_mib} MiB in /tmp, best of $runs"

# Same answers first, so the times compare equal work.
ours=$("$bench" --file "$file" md5 | cut -d' ' -f1)
theirs=$(md5sum "$file" | cut -d' ' -f1)
[[ $ours == "$theirs" ]] || { echo "MD5 differs from md5sum: $ours vs $theirs" >&2; exit 1; }

t_md5sum=$(best_of md5sum "$file")
t_md5=$(best_of "$bench" --file "$file" md5)
t_crc=$(best_of "$bench" --file "$file" crc32)
t_both=$(best_of "$bench" --file "$file" both)
ratio "MD5" "$t_md5" "$t_md5sum" md5sum
ratio "CRC-32" "$t_crc" "$t_md5sum" md5sum
ratio "MD5+CRC-32 in one pass" "$t_both" "$t_md5sum" md5sum

# cksum computes the POSIX CRC (another polynomial, not reflected): the same kind of work, for scale.
t_cksum=$(best_of cksum "$file")
ratio "CRC-32" "$t_crc" "$t_cksum" "cksum (POSIX CRC)"

if command -v cksfv >/dev/null; then
  ours=$("$bench" --file "$file" crc32 | awk '{ print $NF }')
  theirs=$(cd "$(dirname "$file")" && cksfv -b "$(basename "$file")" | awk '!/^;/ { print toupper($NF) }')
  [[ $ours == "$theirs" ]] || { echo "CRC-32 differs from cksfv: $ours vs $theirs" >&2; exit 1; }
  t_cksfv=$(best_of cksfv -b "$file")
  ratio "CRC-32" "$t_crc" "$t_cksfv" cksfv
else
  echo "cksfv not installed: CRC-32 comparison with it skipped"
fi
