SCENARIO_DESC="bound mesh node, role RE: no detection, every port in br-lan"
BOARD_BOUND=1
BOARD_ROLE=RE

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 30 "range extender: every port in br-lan, switch mode 2, RE port members" \
    all_of ports_in br-lan 1 2 3 4 ";" mode_is 2 ";" journal_has "portVlanMemberUpdate.sh: RE" || return 1
  hold 12 "no detection while bound as RE" all_of ports_in br-lan 1 2 3 4 ";" result_is 1 || return 1
}
