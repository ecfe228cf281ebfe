SCENARIO_DESC="\"reload\" over ubus: the node is laid out anew and finds its uplink again"

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 45 "uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
  node_ubus call portElect reload || return 1
  expect 20 "reload taken: interface set-up repeated (boot[1]), every port in br-wan" \
    all_of console_has "boot\[1\]" ";" ports_in br-wan 1 2 3 4 || return 1
  expect 60 "uplink found on port 2 again, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
}
