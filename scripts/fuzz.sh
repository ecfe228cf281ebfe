#!/bin/sh
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang and runs
# each for SECONDS (default 600). Two run at a time (PORTELECT_FUZZ_PARALLEL
# changes that). Corpora grow in build-fuzz/corpus/TARGET, seeded from
# tests/fuzz/corpus/TARGET; a fault leaves its input in build-fuzz/artifacts.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
build=${PORTELECT_FUZZ_BUILD:-$top/build-fuzz}
parallel=${PORTELECT_FUZZ_PARALLEL:-2}

targets="$*"
if [ -z "$targets" ]; then
  for src in "$top"/tests/fuzz/*_fuzz.cpp; do targets="$targets $(basename "$src" .cpp)"; done
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DPORTELECT_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${PORTELECT_JOBS:-$(nproc)}"

# The node doubles keep their files in a temporary root; keep those in memory.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
mkdir -p "$build/artifacts" "$build/logs"
export top build seconds
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$parallel" -I{} sh -c '
  t={}
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  [ -d "$top/tests/fuzz/corpus/$t" ] && cp -n "$top/tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null
  dict=""
  [ -f "$top/tests/fuzz/$t.dict" ] && dict="-dict=$top/tests/fuzz/$t.dict"
  if "$build/tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" $dict "$corpus" >"$build/logs/$t.log" 2>&1; then
    echo "$t: clean for ${seconds}s ($(grep -m1 "stat::number_of_executed_units" "$build/logs/$t.log" | awk "{print \$2}") runs)"
  else
    echo "$t: FAILED, see $build/logs/$t.log and $build/artifacts/$t-*"
    exit 1
  fi'
