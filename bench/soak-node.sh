#!/bin/sh
# The soak of the simulated node: random plugs and unplugs of ISPs across
# the ports, bus calls (force_wan, reload, log) and broker restarts, with
# the daemon respawned as procd would, for SECONDS (default 600), checking
# the layout, the result file, the descriptors and the daemon's life
# throughout (sim/scenarios/soak.sh says what exactly). Not part of the
# CTest run: it takes as long as it is told.
#
#   bench/soak-node.sh [SECONDS] [--seed N] [--build DIR] [--keep DIR]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
seconds=600
seed=""
keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) seconds=$1; shift ;;
  esac
done
cmake --build "$build" -j2 --target portElect sim uci ubus ubusd >/dev/null
export SOAK_SECONDS=$seconds
[ -n "$seed" ] && export SOAK_SEED=$seed
exec "$top/sim/run.sh" --build "$build" --timeout $((seconds + 300)) ${keep:+--keep "$keep"} soak
