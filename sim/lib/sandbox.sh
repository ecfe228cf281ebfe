# The scenario run, inside the sandbox that run.sh made: a PID, network and
# mount namespace of its own, so that every namespace, process and mount of
# the run goes away with it, whatever happens. Usage (bash):
#   sandbox.sh SIM_HOME BUILD SCENARIO KEEP_DIR USERNS
set -uo pipefail
SIM_HOME=$1 BUILD=$2 SCENARIO=$3 SIM_KEEP=$4 SIM_USERNS=$5
RUN=/run/portelect-sim
# where the timeline picture stays, in the build folder, when the run's
# files are not kept
SIM_PICTURE=sim-timelines/${PORTELECT_SIM_LABEL:-$SCENARIO}.svg

. "$SIM_HOME/lib/common.sh"
. "$SIM_HOME/lib/board.sh"
. "$SIM_HOME/lib/isp.sh"
. "$SIM_HOME/lib/timeline.sh"
. "$SIM_HOME/lib/field.sh"
. "$SIM_HOME/lib/watch.sh"
. "$SIM_HOME/lib/netd.sh"
. "$SIM_HOME/lib/netifd.sh"

# The board (run.sh --board): its ports, CPU ports and switch.
SIM_BOARD=${PORTELECT_SIM_BOARD:-generic-4port}
. "$SIM_HOME/boards/$SIM_BOARD.board"
# The node's other settings; a scenario changes what it needs.
BOARD_WAN_TYPE=dhcp
BOARD_WANV6_TYPE=dhcpv6
BOARD_IPV6=off
BOARD_MODE=""
BOARD_ISP_VLAN=""
BOARD_FAULT=""
BOARD_BOUND=0
BOARD_ROLE=AP
BOARD_GUEST_VLAN=100
BOARD_STATIC_IP=192.0.2.2
BOARD_STATIC_GW=192.0.2.1
ISP_VLAN_ID=${PORTELECT_SIM_ISP_VLAN:-10}
# The network manager (run.sh --netd, --netifd): the stand-in as stock
# netifd or as the platform's variant, or a real netifd binary.
SIM_NETD=${PORTELECT_SIM_NETD:-platform}
SIM_NETIFD=${PORTELECT_SIM_NETIFD:-}
SCENARIO_DESC=""
SCENARIO_SERVICES=1  # 0: the harness alone, no bus, network service or daemon

# SCENARIO:CASE plays one case of a scenario (SCENARIO_CASE)
SCENARIO_CASE=""
case $SCENARIO in *:*) SCENARIO_CASE=${SCENARIO#*:} ;; esac
. "$SIM_HOME/scenarios/${SCENARIO%%:*}.sh"

# No process but this shell (PID 1) is left; no command is spawned to look,
# as it would be counted itself.
only_this_shell_left() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = 1 ] || [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] || return 1
  done
}

teardown() {
  local rc=$? p left=0
  trap - EXIT
  stop_followers
  if [ -n "$SIM_KEEP" ]; then
    # the run's own files; build, daemon-build and sim are the host's
    # folders mounted in
    mkdir -p "$SIM_KEEP"
    for f in "$RUN"/* "$RUN"/.[!.]*; do
      case ${f##*/} in build | daemon-build | sim | '.[!.]*') continue ;; esac
      cp -a "$f" "$SIM_KEEP/" 2>/dev/null
    done
    echo "run files kept in $SIM_KEEP"
  fi
  # Every process of the run is in this PID namespace; this shell is 1.
  for sig in TERM KILL; do
    for p in /proc/[0-9]*; do
      p=${p#/proc/}
      [ "$p" = 1 ] || [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] && continue
      kill -s "$sig" "$p" 2>/dev/null
    done
    # a few seconds to end on TERM, more to be reaped after KILL
    wait_for $([ "$sig" = TERM ] && echo 5 || echo 20) only_this_shell_left
  done
  for ns in $(ip netns list 2>/dev/null | awk '{ print $1 }'); do ip netns del "$ns"; done
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = 1 ] || [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] || left=$((left + 1))
  done
  if [ "$left" -eq 0 ] && [ -z "$(ip netns list 2>/dev/null)" ] && ! grep -q ' /etc/config ' /proc/mounts; then
    echo "cleanup: no process, namespace or mount of the run is left"
  else
    echo "cleanup: $left processes left, namespaces: $(ip netns list | tr '\n' ' ')" >&2
  fi
  exit "$rc"
}

# What a failed run leaves to read.
show_logs() {
  local f
  for f in daemon.out netd.log module.log ubusd.log isp-*/dnsmasq.log isp-*/pppoe-server.log; do
    [ -s "$RUN/$f" ] || continue
    echo "--- $f (last lines)"
    tail -n 15 "$RUN/$f"
  done
}

summary() {
  local rc=$1 el
  el=$((($(sim_uptime_cs) - SIM_START_CS) / 100))
  stop_followers
  local picture="$SIM_KEEP/timeline.svg" copy=""
  [ -n "$SIM_KEEP" ] || picture=$BUILD_OUTSIDE/$SIM_PICTURE copy=$BUILD/$SIM_PICTURE
  timeline_finish "$SCENARIO: $SCENARIO_DESC" "$copy" || picture="could not be drawn"
  echo
  echo "== summary: $SCENARIO: $SCENARIO_DESC"
  local e
  for e in "${SIM_PASSED[@]}"; do echo "   ok    $e"; done
  for e in "${SIM_FIGURES[@]}"; do echo "   figure $e"; done
  if [ "$rc" -eq 0 ]; then
    echo "PASS: $SCENARIO (${el}s)"
  else
    echo "   FAIL  ${SIM_FAILED:-the scenario could not run}"
    show_logs
    echo "FAIL: $SCENARIO (${el}s): ${SIM_FAILED:-the scenario could not run}"
  fi
  echo "timeline picture: $picture"
}

trap teardown EXIT
trap 'SIM_FAILED="interrupted"; exit 130' INT TERM

mount -t tmpfs -o mode=0755 sim-run /run || exit 1
mkdir -p "$RUN/build" "$RUN/sim" /run/ubus
# The node lays its own /tmp (and more) over the host's: the build and the
# harness are reached through paths of the run, wherever they live.
BUILD_OUTSIDE=$BUILD
mount --bind "$BUILD" "$RUN/build" && BUILD=$RUN/build || exit 1
# The daemon may come from another build (one for another CPU).
DAEMON_BUILD=$BUILD
if [ -n "${PORTELECT_SIM_DAEMON_BUILD:-}" ]; then
  mkdir -p "$RUN/daemon-build"
  mount --bind "$PORTELECT_SIM_DAEMON_BUILD" "$RUN/daemon-build" && DAEMON_BUILD=$RUN/daemon-build || exit 1
fi
mount --bind "$SIM_HOME" "$RUN/sim" && SIM_HOME=$RUN/sim || exit 1
# A daemon broken on purpose, from the build's own folder (run.sh --fault).
[ -z "${PORTELECT_SIM_FAULT:-}" ] || SIM_DAEMON=fault-$PORTELECT_SIM_FAULT/portElect
# the stand-ins' environment, also for the helpers that run here
export PORTELECT_SIM_HOME=$SIM_HOME PORTELECT_SIM_RUN=$RUN
export PORTELECT_SIM_JOURNAL=$RUN/journal PORTELECT_SIM_FLAGS=$RUN/flags
ip link set lo up
SIM_START_CS=$(sim_uptime_cs)
echo "== scenario $SCENARIO: $SCENARIO_DESC"
start_followers
timeline_start

# The namespaces of the run, for a caller that checks that none outlives it
# (PORTELECT_SIM_NS_REPORT names a file outside the sandbox).
report_namespaces() {
  [ -n "${PORTELECT_SIM_NS_REPORT:-}" ] || return 0
  local ns
  {
    readlink /proc/self/ns/pid /proc/self/ns/net /proc/self/ns/mnt
    [ -f "$RUN/node.pid" ] && readlink "/proc/$(node_pid)/ns/mnt"
    for ns in $(ip netns list 2>/dev/null | awk '{ print $1 }'); do
      ip netns exec "$ns" readlink /proc/self/ns/net
    done
    # every namespace above is alive now; once freed, its number may be
    # given to a namespace of another run
    echo "reported at $(cut -d' ' -f1 /proc/uptime)"
  } >>"$PORTELECT_SIM_NS_REPORT" 2>/dev/null
}

rc=0
if ! sim_boot_node; then
  SIM_FAILED="the node did not boot"
  rc=1
elif [ "$SCENARIO_SERVICES" = 1 ] && { ! sim_start_bus || ! sim_start_netd; }; then
  SIM_FAILED="the node's services did not start"
  rc=1
else
  # the invariants hold throughout, whatever the scenario checks at its steps
  watch_start
  scenario_run || rc=1
  watch_stop
  if ! broken=$(watch_verdict); then
    rc=1
    SIM_FAILED="${SIM_FAILED:+$SIM_FAILED; }$broken"
  fi
fi
# SIM_SHELL=1: a shell inside the sandbox before it is torn down
if [ "${SIM_SHELL:-0}" = 1 ]; then
  while IFS= read -r -e -p "sim# " line; do eval "$line"; done
fi
report_namespaces
summary "$rc"
exit "$rc"
