SCENARIO_DESC="DHCP uplink on port 2, moved to port 4, and back to port 2"

# uplink_on follows the port through the switch to the bridge it reaches:
# with the WAN port chosen the switch writer gives port 2's board device
# (eth0.2) the WAN base device's name (eth0).
scenario_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" searching || return 1

  isp_plug up 2
  expect 45 "uplink found on port 2: the port in br-wan, the others in br-lan, connected" \
    uplink_on 2 || return 1

  isp_unplug up
  expect 30 "uplink lost: search again with every port in br-wan, not connected" searching || return 1
  isp_plug up 4
  expect 60 "uplink found on port 4: the port in br-wan, the others in br-lan, connected" \
    uplink_on 4 || return 1

  isp_unplug up
  expect 30 "uplink lost again: every port in br-wan, not connected" searching || return 1
  isp_plug up 2
  expect 60 "back on port 2: the port in br-wan, the others in br-lan, connected" \
    uplink_on 2 || return 1
  sim_note "on the node: /tmp/portElection holds '$(node_exec cat /tmp/portElection)'," \
    "br-wan holds $(bridge_members br-wan) (port 2), br-lan $(bridge_members br-lan)"
}
