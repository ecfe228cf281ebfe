#!/bin/sh
# Builds and runs every test. With --sanitize: the unit and scenario tests in
# an ASan+UBSan build instead. With --target CPU (mips, mipsel, aarch64): the
# unit and scenario tests cross-built for that CPU and run under qemu-user.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  --sanitize)
    "$top/scripts/setup.sh" "$top/build-asan" -DPORTELECT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir "$top/build-asan" -L unit --output-on-failure -j"$(nproc)"
    ;;
  --target)
    target=${2:?"--target needs a CPU: mips, mipsel or aarch64"}
    "$top/scripts/setup.sh" --target "$target" "$top/build-$target"
    ctest --test-dir "$top/build-$target" -L unit --output-on-failure -j"$(nproc)"
    ;;
  *)
    "$top/scripts/setup.sh" "$top/build"
    ctest --test-dir "$top/build" -LE e2e --output-on-failure -j"$(nproc)"
    # A simulated node waits on its events far more than it computes (about
    # a quarter of a CPU each), so the node runs share the CPUs three to
    # one, up to 16 at a time.
    cpus=$(nproc)
    nodes=$((cpus * 3))
    [ "$nodes" -le 16 ] || nodes=16
    ctest --test-dir "$top/build" -L e2e --output-on-failure -j"$nodes"
    ;;
esac
