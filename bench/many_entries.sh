#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Per-entry cost of extraction: one headless pass over a tar.xz of N empty files in one folder (the
# worst case for per-file overhead: no data, one large directory). Beside it, on the same cores,
# `tar -xJf` of the same archive and the least any safe extractor must do for N files: create each
# under a temporary name and rename it.
#
#   bench/many_entries.sh [--entries N] [--cores LIST] [--quillet PATH] [--runs N] [--for-good]
#
# --for-good: the archive is deleted for good when done (no trash), so every output is flushed to
# the disk before it counts.
#
# Prints the pass's wall time, its peak memory, its time per entry and its ratio to the others.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
entries=500000
cores=0,1
runs=1
for_good=false
quillet=$top/build/release/src/cli/quillet
while [ $# -gt 0 ]; do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --quillet) quillet=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --for-good) for_good=true; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$quillet" ] || { echo "no program at $quillet (build a Release tree or pass --quillet)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-many-entries.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUILLET_CONFIG=$work/Quillet.conf
printf '[General]\nNotify=false\n' > "$QUILLET_CONFIG"
if $for_good; then
  printf 'DeleteWhenDone=true\nUseRecycleBin=false\n' >> "$QUILLET_CONFIG"
fi

python3 - "$work/many.tar.xz" "$entries" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:xz") as archive:
    for i in range(int(sys.argv[2])):
        info = tarfile.TarInfo(f"f{i:07d}")
        info.mtime = 1700000000
        archive.addfile(info, io.BytesIO(b""))
PY

# measure COMMAND...: "seconds peak-KiB" of one run, pinned to the cores.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cores" "$@" > "$work/out" 2>&1 ||
    { echo "failed: $*" >&2; tail -5 "$work/out" >&2; exit 1; }
  cat "$work/time"
}
fresh() { rm -rf "$work/mon" "$work/Trash"; mkdir "$work/mon"; }
best() { sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0) ? a / b : 0 }'; }

export XDG_DATA_HOME=$work
pass_times=(); pass_peaks=(); tar_times=(); floor_times=()
for _ in $(seq 1 "$runs"); do
  fresh
  cp "$work/many.tar.xz" "$work/mon/"
  read -r seconds peak < <(measure "$quillet" --headless --once -m "$work/mon")
  grep -q "done: Done" "$work/out" || { echo "the pass did not finish the archive" >&2; tail -5 "$work/out" >&2; exit 1; }
  [ "$(find "$work/mon" -maxdepth 1 -type f -name 'f*' | wc -l)" = "$entries" ] ||
    { echo "the pass did not extract every entry" >&2; exit 1; }
  pass_times+=("$seconds"); pass_peaks+=("$peak")
  fresh
  read -r seconds _ < <(measure tar -C "$work/mon" -xJf "$work/many.tar.xz")
  tar_times+=("$seconds")
  fresh
  read -r seconds _ < <(measure python3 -c '
import os, sys
os.chdir(sys.argv[1])
for i in range(int(sys.argv[2])):
    name = f"f{i:07d}"
    os.close(os.open("." + name + ".part", os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    os.rename("." + name + ".part", name)
' "$work/mon" "$entries")
  floor_times+=("$seconds")
done
pass=$(printf '%s\n' "${pass_times[@]}" | best)
peak=$(printf '%s\n' "${pass_peaks[@]}" | sort -g | tail -1)
tar_s=$(printf '%s\n' "${tar_times[@]}" | best)
floor_s=$(printf '%s\n' "${floor_times[@]}" | best)

echo "$entries empty files$($for_good && echo ', deleted for good'), cores $cores, best of $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %8s s  %8s MB peak  %8s us an entry  %8s tar -xJf  %8s create+rename\n' "extraction pass" "$pass" \
  "$(awk -v k="$peak" 'BEGIN { printf "%.0f", k / 1024 }')" \
  "$(awk -v t="$pass" -v n="$entries" 'BEGIN { printf "%.1f", 1e6 * t / n }')" \
  "$(ratio "$pass" "$tar_s")" "$(ratio "$pass" "$floor_s")"
printf '%-24s %8s s\n%-24s %8s s\n' "tar -xJf" "$tar_s" "create+rename" "$floor_s"
