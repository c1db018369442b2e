#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The licence line of every source file: C and C++ files carry
#   // SPDX-License-Identifier: GPL-3.0-or-later
# and CMake, shell and Python files the same after "#", as their first line (after a "#!" line).
#
# usage: tools/spdx.sh           add the line where it is missing (running it again changes nothing)
#        tools/spdx.sh --check   list the files without it; exit status 1 when there is one, 77
#                                (skipped) while the tree has not been given the lines at all (the
#                                top-level CMakeLists.txt is the sign)
# Sources are the files git tracks (every file below the project root without git); test fixtures
# under tests/data keep their bytes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
TAG="SPDX-License-Identifier: GPL-3.0-or-later"

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files
  else
    find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
  fi | grep -v '^tests/data/' | sort
}

# The comment that starts a line of the file's language, or nothing for a file that is no source.
comment_of() {
  case "$1" in
    *.c|*.cc|*.cpp|*.h|*.hpp) echo "//" ;;
    CMakeLists.txt|*/CMakeLists.txt|*.cmake|*.sh|*.py) echo "#" ;;
  esac
}

has_tag() {
  head -n 3 "$1" | grep -q "$TAG"
}

check=0
[[ ${1:-} == --check ]] && check=1
if (( check )) && ! has_tag CMakeLists.txt; then
  echo "the tree has not been given its licence lines yet; tools/spdx.sh adds them"
  exit 77
fi
missing=0
while IFS= read -r file; do
  [[ -f $file ]] || continue
  comment=$(comment_of "$file")
  [[ -n $comment ]] || continue
  has_tag "$file" && continue
  if (( check )); then
    echo "$file: no \"$comment $TAG\" line at the top"
    missing=$((missing + 1))
    continue
  fi
  line="$comment $TAG"
  tmp="$file.spdx-tmp"
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } > "$tmp"
  else
    { echo "$line"; cat "$file"; } > "$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(sources)

if (( check && missing )); then
  echo "$missing source file(s) lack the licence line; tools/spdx.sh adds it" >&2
  exit 1
fi
exit 0
