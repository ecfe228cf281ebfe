# The field events, as the player plays them on the node (bash, inside the
# sandbox; uses common.sh, isp.sh, field.sh and model.sh). Each ev_KIND
# ARGS plays one line of the list and returns 0 when played, 3 when the
# world at its turn made it meaningless (skipped), 1 when it failed.

port_free() { [ -z "$(isp_on "$1")" ]; }

ev_plug() {
  local n=$1 p=$2 delay=${3:-0}
  [ -z "${W_AT[$n]:-}" ] && port_free "$p" || return 3
  # a late first answer starts the server: a dead ISP's stays silent
  if [ "$delay" -gt 0 ] && [ -z "${W_DEAD[$n]:-}" ]; then
    isp_plug_late "$n" "$p" "$delay" >/dev/null
  else
    isp_plug "$n" "$p" >/dev/null
  fi
  W_AT[$n]=$p
  W_ANSWER[$n]=$(($(sim_uptime_cs) + delay * 100))
  world_changed "${W_ANSWER[$n]}"
}

ev_unplug() {
  local n=$1
  [ -n "${W_AT[$n]:-}" ] || return 3
  isp_unplug "$n" >/dev/null
  W_AT[$n]=""
  world_changed
}

# A cable moved to another port at once.
ev_move() {
  local n=$1 p=$2
  [ -n "${W_AT[$n]:-}" ] && port_free "$p" || return 3
  isp_unplug "$n" >/dev/null
  isp_plug "$n" "$p" >/dev/null
  W_AT[$n]=$p
  world_changed
}

# The same, right after a port poll, so that both fall between two polls.
ev_movepoll() {
  local n=$1 p=$2
  [ -n "${W_AT[$n]:-}" ] && port_free "$p" || return 3
  isp_move_between_polls "$n" "$p" >/dev/null || return 1
  W_AT[$n]=$p
  world_changed
}

ev_flap() {
  local n=$1 half=$2 secs=$3
  [ -n "${W_AT[$n]:-}" ] || return 3
  world_changed
  isp_flap "$n" "$half" "$secs" >/dev/null
  world_changed
}

# force_wan naming the device of a port whose ISP answers (answered), of
# such a port that reaches br-wan (wan: the port the node is connected
# through, or one the search sees answer; answered when there is none), or
# of a port with no ISP (unanswered); K picks among them. A force on an
# answering port in br-lan may stay pending: nothing sees its answer there.
ev_force() {
  local which=$1 k=$2 p c=() dev
  for p in $BOARD_PORTS; do
    n=$(isp_on "$p")
    case $which in
      answered) [ -n "$n" ] && isp_matches "$n" && c+=("$p") ;;
      wan) [ -n "$n" ] && isp_matches "$n" && [ "$(port_bridge "$p")" = br-wan ] && c+=("$p") ;;
      *) [ -z "$n" ] && c+=("$p") ;;
    esac
  done
  [ "$which" != wan ] || [ ${#c[@]} -gt 0 ] || { ev_force answered "$k"; return; }
  [ ${#c[@]} -gt 0 ] || return 3
  p=${c[$((k % ${#c[@]}))]}
  dev=$(port_devices "$p" | awk '{ sub(/\(-\)$/, "", $1); print $1 }')
  [ -n "$dev" ] || return 3
  node_exec ubus -t 30 call portElect force_wan "{\"wan\":\"$dev\"}" >/dev/null 2>&1 || return 1
  sim_event "force_wan $dev (port $p, $which)"
  W_FORCE=$dev
  world_changed
}

ev_unforce() {
  node_exec ubus -t 30 call portElect force_wan '{"wan":""}' >/dev/null 2>&1 || return 1
  sim_event "force_wan cleared"
  W_FORCE=""
  world_changed
}

ev_reload() {
  node_exec ubus -t 30 call portElect reload >/dev/null 2>&1 || return 1
  sim_event "ubus call portElect reload"
  world_changed
}

# The WAN protocol changed, as the web interface does: the configuration,
# then the network service's reload.
ev_proto() {
  local p=$1
  [ "$p" != "$W_PROTO" ] || return 3
  node_exec sh -c "uci set network_sync.wan.wan_type=$p && uci set network.wan.proto=$p &&
    uci commit network_sync && uci commit network" || return 1
  node_exec ubus -t 30 call network reload >/dev/null 2>&1
  sim_event "WAN protocol set to $p"
  W_PROTO=$p
  world_changed
}

# The ISP VLAN switched on with an id, or off; the network service and the
# daemon reload.
ev_vlan() {
  local v=$1
  [ "$v" = off ] && v=""
  [ "$v" != "$W_VLAN" ] || return 3
  if [ -n "$v" ]; then
    node_exec sh -c "uci set network.vlan.enable=1 && uci set network.vlan.id=$v &&
      uci set network.ispvlan=device && uci set network.ispvlan.type=8021q &&
      uci set network.ispvlan.ifname=$BOARD_LAN_ETH && uci set network.ispvlan.vid=$v &&
      uci set network.ispvlan.name=$BOARD_LAN_ETH.$v && uci commit network" || return 1
  else
    node_exec sh -c "uci set network.vlan.enable=0 && uci commit network" || return 1
  fi
  node_exec ubus -t 30 call network reload >/dev/null 2>&1
  node_exec ubus -t 30 call portElect reload >/dev/null 2>&1
  sim_event "ISP VLAN ${v:-off}"
  # the VLAN's own device leaves the daemon's table with it, and a force
  # on it ends
  [ -n "$v" ] || case $W_FORCE in *".$W_VLAN") W_FORCE="" ;; esac
  W_VLAN=$v
  world_changed
}

ev_neigh() {
  [ "$1" != "$W_NEIGH" ] || return 3
  set_eth_neighbour "$1" >/dev/null
  W_NEIGH=$1
  world_changed
}

# The mesh binding: none (not bound), or bound in role AP or RE.
ev_role() {
  [ "$1" != "$W_ROLE" ] || return 3
  if [ "$1" = none ]; then
    rm -f "$RUN/node/tmp/is_binded" "$RUN/node/tmp/group-info"
  else
    printf '{ "role": "%s", "group": "sim-mesh" }\n' "$1" >"$RUN/node/tmp/group-info"
    echo 1 >"$RUN/node/tmp/is_binded"
  fi
  sim_event "mesh binding: $1"
  W_ROLE=$1
  world_changed
}

# The broker goes and procd starts it again at once. The daemon ends with
# 255 (and is respawned by procd's rules); the network service reconnects
# by itself, as netifd does, keeping its interfaces and leases.
netd_on_bus() { node_exec ubus -t 5 call network.interface.wan status >/dev/null 2>&1; }
ev_broker() {
  sim_event "broker restart"
  daemon_alive && DAEMON_EXPECT_EXIT=255
  stop_pid "$(cat "$RUN/ubusd.pid")"
  node_exec rm -f /var/run/ubus/ubus.sock
  BUS_GONE_CS=$(sim_uptime_cs)
  sim_start_bus || return 1
  wait_for 60 netd_on_bus || return 1
  status_listener_start
  BUS_GONE_CS=$(sim_uptime_cs)
  world_changed
}

ev_kill() {
  daemon_alive || return 3
  sim_event "portElect killed (SIGKILL)"
  DAEMON_EXPECT_EXIT=137
  kill -KILL "$(daemon_pid_now)"
  wait_file "$RUN/daemon.exit" 30
  world_changed
}

ev_term() {
  local devs
  daemon_alive || return 3
  devs=$(table_devices)
  DAEMON_EXPECT_EXIT=0
  daemon_signal TERM >/dev/null
  check_stop_flags "$devs"
  world_changed
}

# ---------------------------------------------------------------- the ISP's side
# The gateway of ISP $1 answers (1) or not (0). A dead ISP or a gateway
# that stopped stays silent whatever else asks. The node's helper where it
# has one (the gateway's address gone, the DHCP server going on from
# another), else ARP and ping ignored.
field_gateway_answers() {
  local n=$1 on=$2 v=0
  [ "$on" = 1 ] && [ -z "${W_DEAD[$n]:-}" ] && [ -z "${W_GWOFF[$n]:-}" ] || v=8
  case $(isp_kind "$n") in dhcp | vlan | static) ;; *) return 0 ;; esac
  if declare -F isp_gateway_answers >/dev/null; then
    isp_gateway_answers "$n" "$([ "$v" = 0 ] && echo on || echo off)" >/dev/null
    return 0
  fi
  ip netns exec "isp-$n" sh -c "echo $v >/proc/sys/net/ipv4/conf/isp0/arp_ignore &&
    echo $([ "$v" = 8 ] && echo 1 || echo 0) >/proc/sys/net/ipv4/icmp_echo_ignore_all" 2>/dev/null
  if [ "$v" = 8 ]; then : >"$(isp_dir "$n")/gateway_gone"; else rm -f "$(isp_dir "$n")/gateway_gone"; fi
  return 0
}

# The line behind ISP $1 dies: its link stays up, its server and gateway go
# silent; it revives with both.
ev_die() {
  local n=$1
  [ -n "${W_AT[$n]:-}" ] && [ -z "${W_DEAD[$n]:-}" ] || return 3
  W_DEAD[$n]=1
  isp_late_cancel "$n"
  isp_stop_server "$n"
  lossy_stop "$n"
  field_gateway_answers "$n" 0
  sim_event "ISP '$n' dies: link up, nothing answers"
  world_changed
}

ev_revive() {
  local n=$1
  [ -n "${W_DEAD[$n]:-}" ] || return 3
  unset "W_DEAD[$n]"
  isp_start_server "$n"
  field_gateway_answers "$n" 1
  W_ANSWER[$n]=$(sim_uptime_cs)
  sim_event "ISP '$n' revives"
  world_changed
}

# The gateway stops answering while the ISP's server still hands out
# leases, and answers again.
ev_gwdown() {
  local n=$1
  [ -n "${W_AT[$n]:-}" ] && [ -z "${W_GWOFF[$n]:-}" ] && [ -z "${W_DEAD[$n]:-}" ] || return 3
  W_GWOFF[$n]=1
  lossy_stop "$n"
  field_gateway_answers "$n" 0
  sim_event "ISP '$n': its gateway stops answering"
  world_changed
}

ev_gwup() {
  local n=$1
  [ -n "${W_GWOFF[$n]:-}" ] || return 3
  unset "W_GWOFF[$n]"
  field_gateway_answers "$n" 1
  sim_event "ISP '$n': its gateway answers again"
  world_changed
}

# Lossy ARP on ISP $1's gateway: in each 0.2 s slot its ARP replies are
# lost with PCT % chance (the kernel here has no queueing disciplines to drop
# single frames); 0 ends it.
lossy_stop() {
  local pid
  pid=$(cat "$(isp_dir "$1")/lossy.pid" 2>/dev/null) || return 0
  rm -f "$(isp_dir "$1")/lossy.pid"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  ip netns exec "isp-$1" sh -c 'echo 0 >/proc/sys/net/ipv4/conf/isp0/arp_ignore' 2>/dev/null
  field_gateway_answers "$1" 1
}

ev_lossy() {
  local n=$1 pct=$2
  [ -n "${W_AT[$n]:-}" ] && [ -z "${W_DEAD[$n]:-}" ] && [ -z "${W_GWOFF[$n]:-}" ] || return 3
  lossy_stop "$n"
  if [ "$pct" -gt 0 ]; then
    ip netns exec "isp-$n" bash -c 'f=/proc/sys/net/ipv4/conf/isp0/arp_ignore; exec {z}<> <(:)
      while :; do if [ $((RANDOM % 100)) -lt '"$pct"' ]; then echo 8 >$f; else echo 0 >$f; fi
        read -t 0.2 -u $z _; done' </dev/null >/dev/null 2>&1 &
    echo $! >"$(isp_dir "$n")/lossy.pid"
  fi
  W_LOSSY[$n]=$pct
  sim_event "ISP '$n': ${pct}% of its gateway's ARP replies lost"
  world_changed
}

# ---------------------------------------------------------------- the network manager
# A settings save in the web interface: the network's (the network service
# reloads), the daemon's own (procd's reload trigger reloads the daemon), or
# both. The network manager's own helpers where the node has them.
ev_websave() {
  local what=${1:-network}
  case $what in
    network | both)
      if declare -F netd_lan_save >/dev/null; then
        netd_lan_save || return 1
      else
        node_exec sh -c "uci commit network" >/dev/null 2>&1
        node_exec ubus -t 30 call network reload >/dev/null 2>&1
      fi
      ;;
  esac
  case $what in portelect | both) node_exec ubus -t 30 call portElect reload >/dev/null 2>&1 ;; esac
  sim_event "web interface: settings saved ($what)"
  world_changed
}

# The network manager restarts the WAN interface.
ev_ifrestart() {
  if declare -F netd_restart_wan >/dev/null; then
    netd_restart_wan || return 1
  else
    node_exec ubus -t 30 call network.interface.wan down >/dev/null 2>&1 || return 1
    node_exec ubus -t 30 call network.interface.wan up >/dev/null 2>&1 || return 1
  fi
  sim_event "network manager: interface wan restarted"
  world_changed
}
