SCENARIO_DESC="bound mesh node, role AP: detects its uplink like a router (port 2)"
BOARD_BOUND=1
BOARD_ROLE=AP

scenario_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "mesh AP detecting: every port in br-wan, switch mode 0" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1
  isp_plug up 2
  expect 45 "uplink found on port 2: the port in br-wan, the others in br-lan, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
}
