SCENARIO_DESC="access point mode: no detection, every port in br-lan, even with an uplink plugged in"
BOARD_MODE=apmode

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 30 "bridged: every port in br-lan, switch mode 2, module loaded for br-lan" \
    all_of ports_in br-lan 1 2 3 4 ";" mode_is 2 ";" journal_has "insmod: .* br_name=br-lan" || return 1
  hold 12 "no detection: the uplink on port 2 stays in br-lan, result not connected" \
    all_of ports_in br-lan 1 2 3 4 ";" mode_is 2 ";" result_is 1 || return 1
  expect 10 "portElect.status says why: AP mode" \
    daemon_says '"detecting":false,"not_detecting":"AP mode"' || return 1
}
