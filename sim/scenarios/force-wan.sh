SCENARIO_DESC="force_wan over ubus: a port that never answered waits; the WAN's own holds it, connected while its port has link; removing it starts detection again"

scenario_run() {
  isp_create up dhcp
  isp_plug up 4
  sim_start_daemon || return 1
  expect 45 "uplink found on port 4 (its device is now eth0), connected" \
    all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 ";" result_is 0 ";" mode_is 1 || return 1
  # A port that never answered cannot be the WAN: the force waits.
  local never
  never=$(daemon_status | grep -o '"port":2,"device":"[^"]*"' | sed 's/.*"device":"//; s/"$//')
  node_ubus call portElect force_wan "{\"wan\":\"$never\"}" || return 1
  wait_cycle || { SIM_FAILED="no cycle ran after the force_wan call"; return 1; }
  hold 15 "forced to port 2 ($never), which never answered: the layout and the result stay, the force is pending" \
    all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 ";" result_is 0 ";" \
    daemon_says "\"forced_wan\":\"$never\",\"force_pending\":true" ";" \
    console_has "force_wan $never: no answer seen on it, the layout stays until it answers" || return 1
  node_ubus call portElect force_wan '{"wan":"eth0"}' || return 1
  # the next cycle takes the forced WAN
  wait_cycle || { SIM_FAILED="no cycle ran after the force_wan call"; return 1; }
  isp_unplug up
  expect 20 "forced, the uplink gone: the layout stays, not connected" \
    all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 ";" result_is 1 || return 1
  hold 15 "forced: the layout stays" all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 || return 1
  isp_plug up 4
  expect 30 "forced, the uplink back: connected again" \
    all_of port_in 4 br-wan ";" ports_in br-lan 1 2 3 ";" result_is 0 ";" mode_is 1 || return 1
  isp_unplug up
  node_ubus call portElect force_wan '{}' || return 1
  expect 20 "forced WAN removed: search again with every port in br-wan, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" result_is 1 ";" mode_is 0 || return 1
  isp_plug up 2
  expect 60 "detection: uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
}
