SCENARIO_DESC="ISP VLAN $ISP_VLAN_ID with DHCP on port 2 and a LAN host on port 4: the search and the dialed port clash with no port's VLAN nor the guest VLAN, the port read by its VID field; the uplink pulled is noticed"
BOARD_ISP_VLAN=$ISP_VLAN_ID
. "$SIM_HOME/lib/lan.sh"

# Run for each id of a table (tests/e2e/CMakeLists.txt): ids equal to a
# port's own VLAN (1, 2, 3), to the guest VLAN (100), past the table (835),
# and ids whose hexadecimal form is a PORTMAP word of the address table
# (16 = 0x10, port 4's, where the LAN host is; 64 = 0x40, port 6's).
scenario_run() {
  local port_up port_lan
  port_up=$(board_port 2)
  port_lan=$(board_port 4)
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  lan_hosts_plug lan "$port_lan" 1
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN: every port tagged in VLAN $ISP_VLAN_ID (mode 3), not connected" \
    vlan_searching || return 1
  isp_plug up "$port_up"
  expect 60 "uplink found on port $port_up: VLAN $ISP_VLAN_ID on port $port_up (mode 4), connected" \
    vlan_uplink_on "$port_up" || return 1
  expect 10 "the dialed port came from the switch's address table (VLAN $ISP_VLAN_ID behind port $port_up)" \
    dialed_port_from_arl "$port_up" || return 1
  hold 12 "with the LAN host on port $port_lan, still the uplink on port $port_up" \
    vlan_uplink_on "$port_up" || return 1
  isp_unplug up
  expect 60 "the uplink pulled: searching in the ISP VLAN again" vlan_searching || return 1
  lan_hosts_stop lan
}
