SCENARIO_DESC="a mesh neighbour seen on Ethernet stops detection; when it goes, detection resumes"

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 45 "stand-alone router: uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
  set_eth_neighbour 1
  expect 30 "neighbour seen: every port in br-lan, switch mode 2, module for br-lan; portElect.status says why" \
    all_of ports_in br-lan 1 2 3 4 ";" mode_is 2 ";" journal_has "insmod: .* br_name=br-lan" ";" \
    daemon_says '"not_detecting":"mesh neighbour"' || return 1
  set_eth_neighbour 0
  expect 60 "neighbour gone: detection again, uplink found on port 2, connected" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
}
