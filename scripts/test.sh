#!/bin/sh
# Builds and runs every test. With --sanitize: the unit and scenario tests in
# an ASan+UBSan build instead.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  "$top/scripts/setup.sh" "$top/build-asan" -DPORTELECT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir "$top/build-asan" -L unit --output-on-failure -j"$(nproc)"
else
  "$top/scripts/setup.sh" "$top/build"
  ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)"
fi
