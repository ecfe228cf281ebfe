SCENARIO_DESC="ISP VLAN $ISP_VLAN_ID with PPPoE: the access concentrator's address found behind port 3 in the switch's address table (modes 3 and 4)"
BOARD_ISP_VLAN=$ISP_VLAN_ID
BOARD_WAN_TYPE=pppoe
SCENARIO_NEEDS="pppoe pppoe-server"

scenario_run() {
  local port_ac
  port_ac=$(board_port 3)
  isp_create ac pppoe
  isp_tag ac "$ISP_VLAN_ID"
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN: every port tagged in VLAN $ISP_VLAN_ID (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug ac "$port_ac"
  expect 60 "uplink found on port $port_ac by the access concentrator's address: VLAN $ISP_VLAN_ID on port $port_ac (mode 4), connected" \
    vlan_uplink_on "$port_ac" || return 1
  expect 10 "the dialed port came from the switch's address table, by the access concentrator's address" \
    all_of dialed_port_from_arl "$port_ac" ";" not console_has "fopen /proc/net/pppoe failed" || return 1
  expect 10 "the ISP VLAN's priority was set on $BOARD_WAN_ETH" \
    journal_has "vlan_set_prio $BOARD_WAN_ETH $ISP_VLAN_ID 3" || return 1
}
