SCENARIO_DESC="the layout the node holds: a force across re-layouts, a force onto another port, a forced port's link, failover from a dead ISP, a change of protocol, no storm in a still world, not connected before the first layout (one case a run)"
SCENARIO_CASES="force-reload force-move force-link failover proto-static-dhcp proto-dhcp-pppoe still-static-vlan start-result"

# Each case plays one fault of the layout on its own node; the invariant
# watch checks the same faults on any run (forced-layout, forced-status,
# one-wan, down-with-uplink, switch-storm).
#   force-reload       a force in effect outlives a reload and a mesh
#                      neighbour that comes and goes
#   force-move         forcing the standby port while connected moves the
#                      WAN: it alone in br-wan, its table, its ISP's lease
#   force-link         a forced port that loses its cable is not connected,
#                      and is again once the cable is back
#   failover           the WAN's ISP dies with its link up: the port that
#                      answered the search too takes over, one re-layout
#   proto-static-dhcp  static, then DHCP: the gateway's cable goes, a DHCP
#                      uplink on another port is found
#   proto-dhcp-pppoe   DHCP, then PPPoE: a concentrator on another port is
#                      found
#   still-static-vlan  static, ISP VLAN on, no gateway: a still world loads
#                      no table and restarts no service
#   start-result       a respawned daemon finds the last life's "0": it is
#                      "1" before the first layout
case $SCENARIO_CASE in
  proto-static-dhcp) BOARD_WAN_TYPE=static ;;
  still-static-vlan)
    BOARD_WAN_TYPE=static
    BOARD_ISP_VLAN=$ISP_VLAN_ID
    ;;
esac

# The VLAN device of port $1 on the node (the one in a bridge).
port_device() { port_devices "$1" | awk '$2 != "-" { sub(/\(.*$/, "", $1); print $1; exit }'; }

force_port() {
  local dev
  dev=$(port_device "$1")
  [ -n "$dev" ] || { SIM_FAILED="no device of port $1 on the node"; return 1; }
  node_ubus call portElect force_wan "{\"wan\":\"$dev\"}" >/dev/null || return 1
  # the next cycle takes it
  wait_cycle || { SIM_FAILED="no cycle ran after the force_wan call"; return 1; }
}

# The WAN protocol set as the web interface does: the configuration, then
# the network service's reload.
set_wan_proto() {
  node_exec sh -c "uci set network_sync.wan.wan_type=$1 && uci set network.wan.proto=$1 &&
    uci commit network_sync && uci commit network" || return 1
  sim_event "WAN protocol set to $1"
  node_exec ubus -t 30 call network reload >/dev/null 2>&1
}

# The ISP's line is dead, its link stays up (a modem that lost its line):
# no DHCP server, no gateway.
isp_dies() {
  isp_stop_server "$1"
  ip -n "isp-$1" addr flush dev isp0
  touch "$(isp_dir "$1")/dead"
  sim_event "ISP '$1' is dead; its link stays up"
}

# Two DHCP ISPs plugged during the search, on the first and the last port:
# both answer, the lease's port is the WAN.
lease_port() {
  case $(wan_summary) in
    *" 192.0.2."*) isp_port one ;;
    *" 198.51.100."*) isp_port last ;;
  esac
}
lease_on() { [ "$(lease_port)" = "$1" ]; }
wan_follows_lease() {
  local p
  p=$(lease_port)
  [ -n "$p" ] && uplink_on "$p"
}
isp_of_port() { if [ "$1" = "$(isp_port one)" ]; then echo one; else echo last; fi; }
two_isps_answered() {
  isp_create one dhcp 192.0.2
  isp_create last dhcp 198.51.100
  start_searching || return 1
  isp_plug one "$P1"
  isp_plug last "$PN"
  expect 90 "both answer the search: the port whose ISP gave the lease is the WAN, the other in br-lan" \
    wan_follows_lease
}

relaid_since() { [ "$(layout_changes_since "$1")" -ge 1 ]; }
forced_uplink_on() { all_of uplink_on "$1" ";" daemon_says '"force_pending":false' ";" not daemon_says '"forced_wan":""'; }

case_force_reload() {
  local mark
  isp_create up dhcp
  isp_plug up "$PN"
  sim_start_daemon || return 1
  expect 45 "uplink found on port $PN, connected" uplink_on "$PN" || return 1
  force_port "$PN" || return 1
  expect 20 "the WAN forced: the same layout, the force in effect" forced_uplink_on "$PN" || return 1
  mark=$(run_mark)
  node_ubus call portElect reload || return 1
  expect 40 "the reload re-laid the node" relaid_since "$mark" || return 1
  expect 30 "after the reload: the forced port alone in br-wan, the others in br-lan, connected" \
    forced_uplink_on "$PN" || return 1
  hold 15 "the force holds" forced_uplink_on "$PN" || return 1
  set_eth_neighbour 1
  expect 30 "a mesh neighbour: no detection, every port in br-lan, mode 2" \
    all_of ports_in br-lan $BOARD_PORTS ";" mode_is 2 || return 1
  set_eth_neighbour 0
  expect 60 "the neighbour gone: the forced layout again, connected" forced_uplink_on "$PN" || return 1
}

case_force_move() {
  local wan other mark
  two_isps_answered || return 1
  wan=$(lease_port)
  if [ "$wan" = "$P1" ]; then other=$PN; else other=$P1; fi
  mark=$(run_mark)
  force_port "$other" || return 1
  expect 60 "forced onto port $other: it alone in br-wan, port $wan in br-lan, the switch table for it, the lease from its ISP, the object names it" \
    all_of uplink_on "$other" ";" lease_on "$other" ";" \
    daemon_says "\"wan\":{\"device\":\"$BOARD_WAN_ETH\",\"port\":$other," || return 1
  figure "force to result on port $other: $(result_settled_since "$mark" 0) s;" \
    "table loads $(layout_changes_since "$mark"), dial restarts $(dial_restarts_since "$mark")"
  hold 15 "the force holds" uplink_on "$other" || return 1
}

case_force_link() {
  isp_create up dhcp
  isp_plug up "$P2"
  sim_start_daemon || return 1
  expect 45 "uplink found on port $P2, connected" uplink_on "$P2" || return 1
  force_port "$P2" || return 1
  expect 20 "the WAN forced: the same layout, the force in effect" forced_uplink_on "$P2" || return 1
  isp_unplug up
  expect 20 "the forced port's cable gone: not connected, the forced layout stays" \
    all_of port_in "$P2" br-wan ";" ports_in br-lan $(board_ports_but "$P2") ";" result_is 1 ";" \
    daemon_says '"status":"DOWN"' || return 1
  isp_plug up "$P2"
  expect 45 "the cable back: connected again" forced_uplink_on "$P2" || return 1
}

case_failover() {
  local wan other mark settle
  two_isps_answered || return 1
  wan=$(lease_port)
  if [ "$wan" = "$P1" ]; then other=$PN; else other=$P1; fi
  mark=$(run_mark)
  isp_dies "$(isp_of_port "$wan")"
  # The network service dials again (a settings save, a lease that ran out).
  node_exec ubus -t 30 call network reload >/dev/null 2>&1
  expect 90 "port $wan's ISP dead, its link up: port $other takes over, connected" \
    uplink_on "$other" || return 1
  figure "death to result on port $other: $(result_settled_since "$mark" 0) s;" \
    "table loads $(layout_changes_since "$mark"), dial restarts $(dial_restarts_since "$mark")"
  step "one re-layout to get there (a search and the choice: two table loads)" \
    test "$(layout_changes_since "$mark")" -le 2 || return 1
  settle=$(run_mark)
  hold 30 "a still world: port $other stays the WAN" uplink_on "$other" || return 1
  step "no re-layout in the still world" test "$(layout_changes_since "$settle")" = 0
}

case_proto_static_dhcp() {
  isp_create gw static
  isp_plug gw "$P1"
  sim_start_daemon || return 1
  expect 45 "static gateway found behind port $P1, connected" uplink_on "$P1" || return 1
  set_wan_proto dhcp || return 1
  isp_unplug gw
  isp_create up dhcp
  isp_plug up "$P3"
  expect 90 "DHCP now: the uplink on port $P3 is found, connected" uplink_on "$P3" || return 1
}

case_proto_dhcp_pppoe() {
  isp_create up dhcp
  isp_plug up "$P2"
  sim_start_daemon || return 1
  expect 45 "uplink found on port $P2, connected" uplink_on "$P2" || return 1
  set_wan_proto pppoe || return 1
  isp_create ac pppoe
  isp_plug ac "$PN"
  expect 90 "PPPoE now: the concentrator on port $PN is found, connected" uplink_on "$PN" || return 1
}

case_still_static_vlan() {
  local mark
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN, no gateway: not connected" vlan_searching || return 1
  mark=$(run_mark)
  # Long enough for the watch's still world and its minute.
  hold 150 "a still world: still searching" vlan_searching || return 1
  figure "in 150 s of a still world: table loads $(layout_changes_since "$mark"), service restarts $(service_restarts_since "$mark")"
  step "no table load and no service restart in the still world" \
    test "$(layout_changes_since "$mark")" = 0 -a "$(service_restarts_since "$mark")" = 0
}

case_start_result() {
  echo 0 | tr -d '\n' >"$RUN/node/tmp/portElection"
  sim_start_daemon || return 1
  expect 30 "the first layout: every port in br-wan, not connected" searching || return 1
  step "the result file read \"1\" when the first layout unloaded the module" \
    journal_has "rmmod: the result file holds 1"
}

scenario_run() {
  P1=$(board_port 1)
  P2=$(board_port 2)
  P3=$(board_port 3)
  PN=${BOARD_PORTS##* }
  "case_${SCENARIO_CASE//-/_}"
}
