#!/bin/sh
# Builds and runs the benchmarks (Google Benchmark) in their own build folder.
# Arguments go to the benchmark binary, e.g. --benchmark_filter=Cycle.
# Not part of the tests.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PORTELECT_BENCH_BUILD:-$top/build-bench}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPORTELECT_BENCH=ON >/dev/null
cmake --build "$build" --target portelect_bench -j"${PORTELECT_JOBS:-$(nproc)}"
exec "$build/bench/portelect_bench" "$@"
