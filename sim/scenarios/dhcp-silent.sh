SCENARIO_DESC="made to fail: the uplink on port 2 has link but never answers"
SIM_SLOW=1  # made to miss its bound: no need to stretch it

scenario_run() {
  isp_create dead silent
  sim_start_daemon || return 1
  isp_plug dead 2
  expect 30 "uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 || return 1
}
