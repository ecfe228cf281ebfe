SCENARIO_DESC="DHCP uplink on port 2, then moved to port 4"

scenario_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1

  isp_plug up 2
  expect 45 "uplink found on port 2: eth0.2's port in br-wan, the others in br-lan, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1

  isp_unplug up
  expect 30 "uplink lost: search again with every port in br-wan, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" result_is 1 ";" mode_is 0 || return 1

  isp_plug up 4
  expect 60 "uplink found on port 4: eth0.4's port in br-wan, the others in br-lan, connected" \
    all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 ";" result_is 0 ";" mode_is 1 || return 1
}
