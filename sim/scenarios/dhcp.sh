SCENARIO_DESC="DHCP uplink on port 2, moved to port 4 (the last port), and back to port 2"

# uplink_on follows the port through the switch to the bridge it reaches:
# with the WAN port chosen the switch writer gives the port's board device
# (eth0.2 for port 2) the WAN base device's name (eth0).
scenario_run() {
  local port_a port_b
  port_a=$(board_port 2) port_b=$(board_last_port)
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" searching || return 1

  isp_plug up "$port_a"
  expect 45 "uplink found on port $port_a: the port in br-wan, the others in br-lan, connected" \
    uplink_on "$port_a" || return 1

  isp_unplug up
  expect 30 "uplink lost: search again with every port in br-wan, not connected" searching || return 1
  isp_plug up "$port_b"
  expect 60 "uplink found on port $port_b: the port in br-wan, the others in br-lan, connected" \
    uplink_on "$port_b" || return 1

  isp_unplug up
  expect 30 "uplink lost again: every port in br-wan, not connected" searching || return 1
  isp_plug up "$port_a"
  expect 60 "back on port $port_a: the port in br-wan, the others in br-lan, connected" \
    uplink_on "$port_a" || return 1
  sim_note "on the node: /tmp/portElection holds '$(node_exec cat /tmp/portElection)'," \
    "br-wan holds $(bridge_members br-wan) (port $port_a), br-lan $(bridge_members br-lan)"
}
