SCENARIO_DESC="ISP VLAN 16 with DHCP on port 2 and a busy LAN of 40 hosts on port 4: the driver lists only the first 33 addresses, not the ISP's; the search fails cleanly, never takes the LAN's port 4 (whose PORTMAP word is 0x10), and connects once the LAN's addresses aged out"
# 16 is 0x10, the PORTMAP word of port 4, where the LAN is
ISP_VLAN_ID=16
BOARD_ISP_VLAN=$ISP_VLAN_ID
. "$SIM_HOME/lib/lan.sh"

scenario_run() {
  local port_up port_lan
  port_up=$(board_port 2)
  port_lan=$(board_port 4)
  # the switch forgets an address 30 s after it was last seen (300 s on
  # the hardware's default), to keep the run short
  echo "arl_ageing 30" >>"$RUN/switch/counts"
  isp_create up dhcp
  isp_tag up "$ISP_VLAN_ID"
  lan_hosts_plug lan "$port_lan" 40
  expect 20 "the LAN's 40 hosts learnt behind port $port_lan: the address table's text stops after 33" \
    arl_cut_before 33 "$ISP_VLAN_ID" "$port_up" || return 1
  sim_start_daemon || return 1
  expect 30 "searching in the ISP VLAN (mode 3): the LAN's untagged frames are in no VLAN" \
    vlan_searching || return 1
  isp_plug up "$port_up"
  expect 60 "the ISP's address is past the driver's cut: the dialed-port search fails cleanly and goes on" \
    console_has "the peer of VLAN $ISP_VLAN_ID is not in the switch's address table: searching again" ||
    return 1
  expect 120 "the LAN's addresses aged out: uplink found on port $port_up (mode 4), connected" \
    vlan_uplink_on "$port_up" || return 1
  step "never a LAN host's port: the dialed port was never $port_lan" \
    not console_has "ret is $port_lan" || return 1
  hold 10 "the LAN learnt again: still the uplink on port $port_up" vlan_uplink_on "$port_up" || return 1
  isp_unplug up
  expect 60 "the uplink pulled: searching in the ISP VLAN again" vlan_searching || return 1
  lan_hosts_stop lan
}
