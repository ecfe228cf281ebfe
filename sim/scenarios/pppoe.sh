SCENARIO_DESC="PPPoE uplink on port 3 (the access concentrator's PADO marks the port)"
BOARD_WAN_TYPE=pppoe
SCENARIO_NEEDS="pppoe pppoe-server"

scenario_run() {
  isp_create ac pppoe
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1
  isp_plug ac 3
  expect 45 "uplink found on port 3: the port in br-wan, the others in br-lan, connected" \
    all_of port_in 3 br-wan ";" ports_in br-lan 1 2 4 ";" result_is 0 ";" mode_is 1 || return 1
}
