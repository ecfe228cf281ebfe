SCENARIO_DESC="\"reload\" over ubus: the node is laid out anew and finds its uplink again"

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 45 "uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
  node_ubus call portElect reload || return 1
  # the new search layout lasts only until the uplink answers again, so the
  # step is the daemon's own word that it re-laid the node
  expect 20 "reload taken: the interface set-up is repeated (boot[1])" \
    console_has "changing role now, reload network config boot\[1\]" || return 1
  expect 60 "uplink found on port 2 again, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
}
