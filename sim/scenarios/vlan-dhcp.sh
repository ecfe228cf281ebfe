SCENARIO_DESC="ISP VLAN 10 with DHCP: the search on every port (mode 3), the uplink on port 2 found by the switch's address table (mode 4)"
BOARD_ISP_VLAN=$ISP_VLAN_ID

scenario_run() {
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN: every port tagged in VLAN $ISP_VLAN_ID (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug up 2
  expect 60 "uplink found on port 2 through the switch's address table: VLAN $ISP_VLAN_ID on port 2 (mode 4), connected" \
    vlan_uplink_on 2 || return 1
  expect 10 "the dialed port came from the switch's address table (VLAN $ISP_VLAN_ID behind port 2)" \
    dialed_port_from_arl 2 || return 1
  expect 10 "the ISP VLAN's priority was set on eth0" journal_has "vlan_set_prio eth0 $ISP_VLAN_ID 3" || return 1
}
