SCENARIO_DESC="static WAN: the gateway answers ARP behind port 1 and is kept there"
BOARD_WAN_TYPE=static

scenario_run() {
  local port_gw
  port_gw=$(board_port 1)
  isp_create gw static
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, not connected" \
    all_of ports_in br-wan $BOARD_PORTS ";" result_is 1 || return 1
  isp_plug gw "$port_gw"
  expect 45 "gateway found behind port $port_gw: the port in br-wan, the others in br-lan, connected" \
    all_of port_in "$port_gw" br-wan ";" ports_in br-lan $(board_ports_but "$port_gw") ";" result_is 0 ";" mode_is 1 || return 1
  expect 5 "the WAN port is recorded for the acceleration engine" \
    all_of test -s "$RUN/node/tmp/switch_wan_port" ";" test -s "$RUN/node/tmp/switch_wan_name" || return 1
}
