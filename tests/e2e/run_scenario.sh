#!/bin/sh
# One scenario of the simulated node under CTest: runs it and then checks
# that no process on the machine is still in any namespace of the run (its
# PID, network and mount namespaces, the node's, the switch's, the ISPs'),
# and that the run's timeline picture is well-formed SVG.
#   run_scenario.sh SIM_RUN BUILD SCENARIO [--timeout SECONDS] [--fault NAME]
#                   [--board NAME] [--isp-vlan ID] [--netd FLAVOUR]
#                   [--netifd PATH] [--expect-fail [REASON]]
# With --expect-fail the scenario must fail, and its FAIL line must hold
# REASON (a fixed text) when one is given. --fault runs the daemon broken on
# purpose by that fault.
# The scenario's time limit defaults to 400 s. Exit 77 (skipped) without
# root or unprivileged user namespaces.
set -u
sim_run=$1 build=$2 scenario=$3 expect="" reason="" limit=400 fault="" board=generic-4port
isp_vlan=10 netd=${PORTELECT_SIM_NETD:-platform} netifd=${PORTELECT_SIM_NETIFD:-}
shift 3
while [ $# -gt 0 ]; do
  case $1 in
    --timeout) limit=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --board) board=$2; shift 2 ;;
    --isp-vlan) isp_vlan=$2; shift 2 ;;
    --netd) netd=$2; shift 2 ;;
    --netifd) netifd=$2; shift 2 ;;
    --expect-fail)
      expect=$1
      shift
      case ${1:-} in --* | "") ;; *) reason=$1; shift ;; esac
      ;;
    *) echo "run_scenario.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" != 0 ] && ! unshare --user --map-root-user true 2>/dev/null; then
  echo "skipped: needs root or unprivileged user namespaces"
  exit 77
fi
report=$(mktemp "${TMPDIR:-/tmp}/portelect-e2e.XXXXXX")
out=$(mktemp "${TMPDIR:-/tmp}/portelect-e2e.XXXXXX")
trap 'rm -f "$report" "$out"' EXIT
# a run that keeps no files leaves its picture in the build folder, named
# as run.sh names the run
label=$scenario
[ "$board" = generic-4port ] || label=$label.$board
[ "$isp_vlan" = 10 ] || label=$label.vlan$isp_vlan
[ -n "$netifd" ] && netd=stock
[ "$netd" = platform ] || label=$label.$netd
[ -z "$netifd" ] || label=$label.netifd
picture=$build/sim-timelines/$label.svg
rm -f "$picture"
PORTELECT_SIM_NS_REPORT=$report "$sim_run" --build "$build" --timeout "$limit" \
  --board "$board" --isp-vlan "$isp_vlan" --netd "$netd" ${netifd:+--netifd "$netifd"} ${fault:+--fault "$fault"} "$scenario" >"$out" 2>&1
rc=$?
cat "$out"

if [ "$rc" -eq 77 ]; then
  exit 77
elif [ ! -s "$picture" ]; then
  echo "e2e: the run drew no timeline picture"
  rc=1
elif ! xmllint --noout "$picture"; then
  echo "e2e: the timeline picture is not well-formed XML"
  rc=1
elif [ "$(xmllint --xpath 'name(/*)' "$picture")" != svg ]; then
  echo "e2e: the timeline picture is not an SVG document"
  rc=1
fi

# The start of a process in clock ticks since boot.
started() {
  local stat
  stat=$(cat "$1/stat" 2>/dev/null) || return 1
  set -- ${stat##*) }
  echo "${20}"
}

# A namespace number is handed out again once the namespace is freed, and
# other runs on the machine make namespaces all the time: a process that
# started after the run reported its namespaces is in another one.
leftover=0
reported=$(sed -n 's/^reported at //p' "$report" 2>/dev/null | tail -n 1)
reported=$(awk -v s="${reported:-0}" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%d", s * hz }')
if [ -s "$report" ]; then
  for p in /proc/[0-9]*; do
    start=$(started "$p") || continue
    [ "$reported" -gt 0 ] && [ "$start" -gt "$reported" ] && continue
    for kind in pid net mnt; do
      ns=$(readlink "$p/ns/$kind" 2>/dev/null) || continue
      if grep -qxF "$ns" "$report"; then
        echo "left behind: process ${p#/proc/} ($(cat "$p/comm" 2>/dev/null)) in $ns"
        leftover=1
      fi
    done
  done
else
  echo "the run reported no namespaces"
  leftover=1
fi
[ "$leftover" = 0 ] && echo "e2e: nothing of the run is left on the machine"

if [ "$expect" = --expect-fail ]; then
  if [ "$rc" -ne 0 ] && grep "^FAIL: $scenario" "$out" | grep -qF -- "$reason"; then
    echo "e2e: the scenario failed as it must, and said so${reason:+ (\"$reason\")}"
    rc=0
  else
    echo "e2e: the scenario was expected to fail with a FAIL line${reason:+ saying \"$reason\"}"
    rc=1
  fi
fi
[ "$leftover" = 0 ] || rc=1
exit "$rc"
