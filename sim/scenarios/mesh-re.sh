SCENARIO_DESC="bound mesh node, role RE: no detection, every port in br-lan"
BOARD_BOUND=1
BOARD_ROLE=RE

# The guest VLAN is on both CPU ports: frames must not circle between its
# two devices through br-lan (fewer than 2000 frames in 3 s on eth1.100).
rx_frames() { node_exec cat "/sys/class/net/$1/statistics/rx_packets" 2>/dev/null || echo 0; }
no_loop_through() {
  local before
  before=$(rx_frames "$1")
  sleep 3
  [ $(($(rx_frames "$1") - before)) -lt 2000 ]
}

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 30 "range extender: every port in br-lan, switch mode 2, RE port members" \
    all_of ports_in br-lan 1 2 3 4 ";" mode_is 2 ";" journal_has "portVlanMemberUpdate.sh: RE" || return 1
  expect 30 "the guest VLAN reaches br-lan once, without a loop through the switch" \
    all_of dev_in "eth1.$BOARD_GUEST_VLAN" br-lan ";" no_loop_through "eth1.$BOARD_GUEST_VLAN" || return 1
  hold 12 "no detection while bound as RE" all_of ports_in br-lan 1 2 3 4 ";" result_is 1 || return 1
  expect 10 "portElect.status says why: its mesh role" \
    daemon_says '"detecting":false,"not_detecting":"mesh role"' || return 1
}
