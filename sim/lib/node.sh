# The node (bash, inside the sandbox): running commands on it, booting it,
# the bus and the network service on it, and the events that other services
# of the node cause.

node_pid() { cat "$RUN/node.pid"; }

# Runs a command on the node: its network and mount namespaces, the
# stand-ins first in PATH.
node_exec() {
  nsenter -t "$(node_pid)" -n -m -- env -i \
    PATH="$SIM_HOME/bin:$RUN/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME=/root \
    PORTELECT_SIM_HOME="$SIM_HOME" PORTELECT_SIM_RUN="$RUN" \
    PORTELECT_SIM_JOURNAL="$RUN/journal" PORTELECT_SIM_FLAGS="$RUN/flags" \
    "$@"
}

sw_apply() { node_exec sh "$SIM_HOME/lib/switch.sh" apply; }

sim_boot_node() {
  local p dev
  mkdir -p "$RUN/switch" "$RUN/bin" "$RUN/netd"
  ln -s "$BUILD/sim/portelect-sim-module" "$BUILD/sim/portelect-sim-flags" "$RUN/bin/"
  for t in uci ubus ubusd; do
    [ -x "$BUILD/tools/$t/$t" ] && ln -s "$BUILD/tools/$t/$t" "$RUN/bin/$t"
  done
  [ -x "$BUILD/sim/portelect-sim-netd" ] && ln -s "$BUILD/sim/portelect-sim-netd" "$RUN/bin/"

  ip netns add sw
  ip netns add cab
  ip netns add node
  for ns in sw cab node; do ip -n "$ns" link set lo up; done

  # The switch: its ports, each with a cable whose far end waits in the
  # drawer until an ISP is plugged into it.
  : >"$RUN/switch/phys_ports"
  for p in $BOARD_PORTS; do
    ip link add "port$p" netns sw type veth peer name "plug$p" netns cab
    ip -n sw link set "port$p" up
    echo "$p" >>"$RUN/switch/phys_ports"
  done
  printf '%s %s wan\n%s %s lan\n' "$BOARD_WAN_ETH" "$BOARD_CPU_PORT_WAN" "$BOARD_LAN_ETH" \
    "$BOARD_CPU_PORT_LAN" >"$RUN/switch/cpu_ports"
  echo "$BOARD_SWITCH" >"$RUN/switch/device"
  echo "$BOARD_GUEST_VLAN" >"$RUN/switch/guest_vid"
  : >"$RUN/switch/cpu_devs"
  : >"$RUN/switch/table"
  printf 'vlans %s\nports %s\n' "$BOARD_SWITCH_VLANS" "$BOARD_SWITCH_PORTS" >"$RUN/switch/counts"
  echo 0 >"$RUN/switch/next_cpu"

  # The node's files and mounts.
  board_write_files "$RUN/node"
  # a scenario may change the board's files before the node boots
  if declare -F scenario_board_files >/dev/null; then scenario_board_files "$RUN/node"; fi
  ip netns exec node bash "$SIM_HOME/lib/node-root.sh" "$RUN" </dev/null >"$RUN/node-root.log" 2>&1 &
  echo $! >"$RUN/node.pid"
  wait_file "$RUN/node.ready" 30 || { cat "$RUN/node-root.log" >&2; return 1; }

  # The CPU ports and the port VLAN devices. The network service makes
  # br-lan and br-wan from the configuration's device sections; without
  # one the harness lays them out as it would (every port in br-lan).
  local port_devs
  port_devs=$(for p in $BOARD_PORTS; do board_port_dev "$p"; done)
  for dev in $BOARD_WAN_ETH $BOARD_LAN_ETH $port_devs; do node_exec sh "$SIM_HOME/lib/switch.sh" add-cpu-dev "$dev"; done
  local bridges="br-iptv"
  [ "$SCENARIO_SERVICES" = 1 ] || bridges="br-wan br-lan br-iptv"
  for br in $bridges; do
    case $br in br-wan) mac=1 ;; br-lan) mac=2 ;; *) mac=3 ;; esac
    node_exec ip link add "$br" address "02:00:00:00:00:0$mac" type bridge
    node_exec ip link set "$br" up
  done
  for dev in $BOARD_WAN_ETH $BOARD_LAN_ETH $port_devs; do node_exec ip link set "$dev" up; done
  if [ "$SCENARIO_SERVICES" != 1 ]; then
    for dev in $port_devs; do node_exec ip link set "$dev" master br-lan; done
    node_exec ip addr add 192.168.1.1/24 dev br-lan
  fi
  node_exec swconfig dev "$BOARD_SWITCH" load /etc/vlan.d/vlan || sim_note "the board's VLAN table did not load"
  sim_note "node up: board $SIM_BOARD, $(echo $BOARD_PORTS | wc -w) ports behind the switch stand-in ($BOARD_SWITCH), wan_type $BOARD_WAN_TYPE${BOARD_MODE:+, mode $BOARD_MODE}${BOARD_ISP_VLAN:+, ISP VLAN $BOARD_ISP_VLAN}${BOARD_FAULT:+, board fault: $BOARD_FAULT}"
}

sim_start_bus() {
  if [ ! -x "$RUN/bin/ubusd" ]; then
    sim_note "tools/ubusd is not built: no bus on the node"
    return 1
  fi
  # The pid file is written by the process that then becomes ubusd: $! would
  # be the pid of the subshell that runs node_exec.
  node_exec setsid sh -c 'echo $$ >"$PORTELECT_SIM_RUN/ubusd.pid"; exec "$0" "$@"' \
    ubusd -s /var/run/ubus/ubus.sock </dev/null >"$RUN/ubusd.log" 2>&1 &
  wait_file /run/ubus/ubus.sock 30 || { sim_note "ubusd did not start"; return 1; }
}

# The network service: the stand-in in the run's flavour (SIM_NETD: stock
# netifd or the platform's variant), or a real netifd (SIM_NETIFD, see
# netifd.sh).
sim_start_netd() {
  if [ -n "${SIM_NETIFD:-}" ]; then
    netifd_start
    return
  fi
  if [ ! -x "$RUN/bin/portelect-sim-netd" ]; then
    sim_note "the network service stand-in is not built"
    return 1
  fi
  node_exec setsid sh -c 'echo $$ >"$PORTELECT_SIM_RUN/netd.pid"; exec "$0" "$@"' \
    portelect-sim-netd "$SIM_NETD" </dev/null >>"$RUN/netd.log" 2>&1 &
  wait_file "$RUN/netd/ready" 30 || { sim_note "the network service stand-in did not start"; return 1; }
}

# A bus call on the node, shown in the timeline.
node_ubus() {
  sim_event "ubus $*"
  node_exec ubus "$@"
}

# The mesh neighbour state another service of the node keeps at run time
# (repacd.repacd.eth_HasNeigh under /var/state, as "uci -P /var/state"
# saves it): a bit mask of the Ethernet ports that see a mesh neighbour.
set_eth_neighbour() {
  sim_event "mesh neighbour mask on Ethernet: $1"
  printf "repacd.repacd.eth_HasNeigh='%s'\n" "$1" >"$RUN/node/var/state/repacd"
}

