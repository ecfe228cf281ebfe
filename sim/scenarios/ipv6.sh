SCENARIO_DESC="IPv6 only (dslite): router advertisements and DHCPv6 on port 3"
BOARD_WAN_TYPE=dslite
BOARD_IPV6=on

scenario_run() {
  isp_create v6 ipv6
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1
  isp_plug v6 3
  expect 50 "uplink found on port 3 by its IPv6 answers: the port in br-wan, the others in br-lan, connected" \
    all_of port_in 3 br-wan ";" ports_in br-lan 1 2 4 ";" result_is 0 ";" mode_is 1 || return 1
}
