#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up what is missing, builds and runs every test, then once more under ASan + UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$top/tools/setup.sh"

run_suite() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

echo "== build and test (RelWithDebInfo)"
run_suite "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite "$top/build/asan" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_BENCH=OFF

echo "== fuzz targets, a short run (Clang + libFuzzer)"
cmake -S "$top/tests/fuzz" -B "$top/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$top/build/fuzz" -j"$jobs"
(cd "$top/build/fuzz" && ctest --output-on-failure)
