SCENARIO_DESC="ISP VLAN $ISP_VLAN_ID with DHCP: the search on every port (mode 3), the uplink on port 2 found by the switch's address table (mode 4)"
BOARD_ISP_VLAN=$ISP_VLAN_ID

scenario_run() {
  local port_up
  port_up=$(board_port 2)
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN: every port tagged in VLAN $ISP_VLAN_ID (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug up "$port_up"
  expect 60 "uplink found on port $port_up through the switch's address table: VLAN $ISP_VLAN_ID on port $port_up (mode 4), connected" \
    vlan_uplink_on "$port_up" || return 1
  expect 10 "the dialed port came from the switch's address table (VLAN $ISP_VLAN_ID behind port $port_up)" \
    dialed_port_from_arl "$port_up" || return 1
  expect 10 "the ISP VLAN's priority was set on $BOARD_WAN_ETH" \
    journal_has "vlan_set_prio $BOARD_WAN_ETH $ISP_VLAN_ID 3" || return 1
}
