#!/bin/sh
# The simulated node (a board of sim/boards): runs the real portElect binary of the host
# backend, unchanged, on a node of network namespaces, real Linux bridges
# and stand-ins for the switch, the detection module and the board, and
# plays one scenario against it with a timeline and layout pictures.
#
#   sim/run.sh                  the DHCP scenario
#   sim/run.sh --list           the scenarios
#   sim/run.sh SCENARIO         one of them
#   sim/run.sh SCENARIO:CASE    a scenario that plays one of its cases
#                               (SCENARIO_CASES in its file)
#   sim/run.sh --boards         the boards
#   options: --build DIR (default: build), --keep DIR (copy the run's files
#            there), --timeout SECONDS (default 400), --daemon-build DIR
#            (the daemon and its preload library from that build instead,
#            e.g. build-mips of scripts/test.sh --target mips, run under
#            the emulator that build names; default PORTELECT_SIM_DAEMON_BUILD),
#            --fault NAME (the daemon broken on purpose by fault NAME,
#            fault-NAME/portElect of the build; see sim/CMakeLists.txt),
#            --board NAME (the node's board, sim/boards/NAME.board; default
#            PORTELECT_SIM_BOARD, else generic-4port), --isp-vlan ID (the id
#            of the ISP-VLAN scenarios; default PORTELECT_SIM_ISP_VLAN, else 10),
#            --netd FLAVOUR (the network manager stand-in as "stock" netifd
#            or as the "platform"'s variant; default PORTELECT_SIM_NETD,
#            else platform), --netifd PATH (a real netifd binary in place
#            of the stand-in, see docs/simulated-node.md; default
#            PORTELECT_SIM_NETIFD; exit 77 when PATH is no such program)
#
# Needs root, or unprivileged user namespaces. Exit status: 0 the scenario
# passed, 1 it failed, 2 bad usage, 77 it cannot run on this machine.
set -eu
SIM_HOME=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$SIM_HOME")
build=${PORTELECT_BUILD:-$top/build}
keep=""
daemon_build=${PORTELECT_SIM_DAEMON_BUILD:-}
limit=400
scenario=""
fault=""
board=${PORTELECT_SIM_BOARD:-generic-4port}
isp_vlan=${PORTELECT_SIM_ISP_VLAN:-10}
netd=${PORTELECT_SIM_NETD:-platform}
netifd=${PORTELECT_SIM_NETIFD:-}

list() {
  for f in "$SIM_HOME"/scenarios/*.sh; do
    name=$(basename "$f" .sh)
    desc=$(sed -n 's/^SCENARIO_DESC="\(.*\)"$/\1/p' "$f" | sed 's/\\"/"/g; s/\$ISP_VLAN_ID/10/g')
    printf '  %-16s %s\n' "$name" "$desc"
    cases=$(sed -n 's/^SCENARIO_CASES="\(.*\)"$/\1/p' "$f")
    [ -z "$cases" ] || printf '  %-16s as %s:CASE, CASE one of: %s\n' "" "$name" "$cases"
  done
}

boards() {
  for f in "$SIM_HOME"/boards/*.board; do
    printf '  %-16s %s\n' "$(basename "$f" .board)" "$(sed -n '1s/^# //p' "$f")"
  done
}

while [ $# -gt 0 ]; do
  case $1 in
    --list) echo "Scenarios (default: dhcp):"; list; exit 0 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --daemon-build) daemon_build=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --board) board=$2; shift 2 ;;
    --isp-vlan) isp_vlan=$2; shift 2 ;;
    --netd) netd=$2; shift 2 ;;
    --netifd) netifd=$2; shift 2 ;;
    --boards) echo "Boards (default: generic-4port):"; boards; exit 0 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) scenario=$1; shift ;;
  esac
done
scenario=${scenario:-dhcp}
file=$SIM_HOME/scenarios/${scenario%%:*}.sh
if [ ! -f "$file" ]; then
  echo "run.sh: no scenario '$scenario'. Scenarios:" >&2
  list >&2
  exit 2
fi
if [ ! -f "$SIM_HOME/boards/$board.board" ]; then
  echo "run.sh: no board '$board'. Boards:" >&2
  boards >&2
  exit 2
fi
case $isp_vlan in
  '' | *[!0-9]*) echo "run.sh: --isp-vlan takes a VLAN id (1 to 4094)" >&2; exit 2 ;;
esac
if [ "$isp_vlan" -lt 1 ] || [ "$isp_vlan" -gt 4094 ]; then
  echo "run.sh: --isp-vlan takes a VLAN id (1 to 4094)" >&2
  exit 2
fi
case $netd in
  stock | platform) ;;
  *) echo "run.sh: --netd takes stock or platform" >&2; exit 2 ;;
esac
if [ -n "$netifd" ]; then
  if [ ! -x "$netifd" ] || [ -d "$netifd" ]; then
    echo "run.sh: no netifd program at $netifd: skipped" >&2
    exit 77
  fi
  netifd=$(cd "$(dirname "$netifd")" && pwd)/$(basename "$netifd")
  # a real netifd is stock netifd
  netd=stock
fi
export PORTELECT_SIM_BOARD=$board PORTELECT_SIM_ISP_VLAN=$isp_vlan
export PORTELECT_SIM_NETD=$netd PORTELECT_SIM_NETIFD=$netifd
# The run's name, for its picture: the scenario, then the board and the ISP
# VLAN id where they are not the defaults.
label=$scenario
[ "$board" = generic-4port ] || label=$label.$board
[ "$isp_vlan" = 10 ] || label=$label.vlan$isp_vlan
[ "$netd" = platform ] || label=$label.$netd
[ -z "$netifd" ] || label=$label.netifd
export PORTELECT_SIM_LABEL=$label
# the package's init script, whose respawn values a field run's procd plays
export PORTELECT_SIM_INIT=$top/packaging/portelect/files/portElect.init
build=$(cd "$build" 2>/dev/null && pwd) || { echo "run.sh: no build folder; run scripts/setup.sh first" >&2; exit 2; }
for f in portElect sim/libportelect_sim_privflags.so sim/portelect-sim-module sim/portelect-sim-flags; do
  if [ ! -e "$build/$f" ]; then
    echo "run.sh: $build/$f is missing; build first: cmake --build $build" >&2
    exit 2
  fi
done
if [ -n "$fault" ]; then
  [ -x "$build/fault-$fault/portElect" ] || { echo "run.sh: $build/fault-$fault/portElect is missing (a fault the build does not make?)" >&2; exit 2; }
  export PORTELECT_SIM_FAULT=$fault
fi
if [ -n "$daemon_build" ]; then
  daemon_build=$(cd "$daemon_build" 2>/dev/null && pwd) || { echo "run.sh: no daemon build folder" >&2; exit 2; }
  for f in portElect sim/libportelect_sim_privflags.so; do
    if [ ! -e "$daemon_build/$f" ]; then
      echo "run.sh: $daemon_build/$f is missing; build first: cmake --build $daemon_build" >&2
      exit 2
    fi
  done
  if [ -f "$daemon_build/sim/emulator" ]; then
    emulator=$(head -n 1 "$daemon_build/sim/emulator" | cut -d' ' -f1)
    command -v "$emulator" >/dev/null 2>&1 || { echo "run.sh: $emulator is missing" >&2; exit 77; }
  fi
  export PORTELECT_SIM_DAEMON_BUILD=$daemon_build
fi
PATH=$PATH:/usr/sbin:/sbin
cases=$(sed -n 's/^SCENARIO_CASES="\(.*\)"$/\1/p' "$file")
case $scenario in
  *:*)
    case " $cases " in
      *" ${scenario#*:} "*) ;;
      *) echo "run.sh: ${scenario%%:*} has no case '${scenario#*:}' (cases: ${cases:-none})" >&2; exit 2 ;;
    esac
    ;;
  *) [ -z "$cases" ] || { echo "run.sh: ${scenario} plays one of its cases: $scenario:CASE, CASE one of $cases" >&2; exit 2; } ;;
esac
needs=$(sed -n 's/^SCENARIO_NEEDS="\(.*\)"$/\1/p' "$file")
for tool in unshare nsenter ip bridge brctl ifconfig arping dnsmasq dhclient timeout $needs; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ -e "/usr/sbin/$tool" ]; then
      echo "run.sh: $tool is not executable for this user; run the scenario as root" >&2
    else
      echo "run.sh: $tool is missing; scripts/setup.sh installs the node's packages" >&2
    fi
    exit 77
  fi
done

userns=0
sandbox="unshare --pid --fork --kill-child --mount-proc --net --mount"
if [ "$(id -u)" != 0 ]; then
  if ! unshare --user --map-root-user true 2>/dev/null; then
    echo "run.sh: needs root or unprivileged user namespaces" >&2
    exit 77
  fi
  userns=1
  # dnsmasq drops its groups and the PPPoE client is set-uid for a group:
  # neither works in an unprivileged user namespace
  if grep -Eq 'isp_create [a-z0-9]+ (dhcp|ipv6|vlan|pppoe)' "$file"; then
    echo "run.sh: $scenario needs root (its ISP's DHCP or PPPoE server cannot run in an unprivileged user namespace)" >&2
    exit 77
  fi
  sandbox="unshare --user --map-root-user --pid --fork --kill-child --mount-proc --net --mount"
fi

set +e
timeout --kill-after=10 "$limit" $sandbox bash "$SIM_HOME/lib/sandbox.sh" \
  "$SIM_HOME" "$build" "$scenario" "$keep" "$userns"
rc=$?
set -e
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "FAIL: $scenario: did not finish within ${limit}s" >&2
  rc=1
fi
exit "$rc"
