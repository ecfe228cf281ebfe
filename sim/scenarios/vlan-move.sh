SCENARIO_DESC="ISP VLAN $ISP_VLAN_ID with DHCP on port 2, moved to port 4 (the last port): back to the search (mode 3), then found on port 4 (mode 4)"
BOARD_ISP_VLAN=$ISP_VLAN_ID

scenario_run() {
  local port_a port_b
  port_a=$(board_port 2) port_b=$(board_last_port)
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  isp_plug up "$port_a"
  sim_start_daemon || return 1
  expect 60 "uplink found on port $port_a: VLAN $ISP_VLAN_ID on port $port_a (mode 4), connected" \
    vlan_uplink_on "$port_a" || return 1
  isp_unplug up
  expect 40 "uplink lost: the search in the ISP VLAN again (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug up "$port_b"
  expect 60 "uplink found on port $port_b: VLAN $ISP_VLAN_ID on port $port_b (mode 4), connected" \
    all_of vlan_uplink_on "$port_b" ";" dialed_port_from_arl "$port_b" || return 1
}
