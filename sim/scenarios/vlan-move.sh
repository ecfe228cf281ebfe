SCENARIO_DESC="ISP VLAN 10 with DHCP on port 2, moved to port 4: back to the search (mode 3), then found on port 4 (mode 4)"
BOARD_ISP_VLAN=$ISP_VLAN_ID

scenario_run() {
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  isp_plug up 2
  sim_start_daemon || return 1
  expect 60 "uplink found on port 2: VLAN $ISP_VLAN_ID on port 2 (mode 4), connected" \
    vlan_uplink_on 2 || return 1
  isp_unplug up
  expect 40 "uplink lost: the search in the ISP VLAN again (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug up 4
  expect 60 "uplink found on port 4: VLAN $ISP_VLAN_ID on port 4 (mode 4), connected" \
    all_of vlan_uplink_on 4 ";" dialed_port_from_arl 4 || return 1
}
