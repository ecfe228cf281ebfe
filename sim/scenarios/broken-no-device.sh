SCENARIO_DESC="made to fail: the board's VLAN table has no device option in port 3's section"
BOARD_FAULT=no-device
SIM_SLOW=1  # made to miss its bound: no need to stretch it

scenario_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1
}
