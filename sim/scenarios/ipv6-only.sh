SCENARIO_DESC="IPv6-only line (RA and DHCPv6) on a node set for DHCP: never connected, dial restarted every cycle"
BOARD_IPV6=on

# With the WAN protocol "dhcp" only a DHCPv4 reply marks a WAN port, while
# the IPv6 connection counts as the dial being up: each cycle finds no WAN
# port with the dial up and restarts the dial (layout reset and network
# reload), forever. Set to dslite, the same line is found at once.

# At least $2 dial restarts since mark $1.
dial_restarts_past() { [ "$(dial_restarts_since "$1")" -ge "$2" ]; }

scenario_run() {
  local mark
  isp_create v6 ipv6
  start_searching || return 1
  mark=$(run_mark)
  isp_plug v6 2
  hold 30 "an IPv6-only line on a DHCP node: every port stays in br-wan, not connected" searching || return 1
  figure "dial restarts (network reload) in the 30 s after the plug: $(dial_restarts_since "$mark")"
  # a busy machine stretches the cycles: the count, not the time, is the point
  expect 60 "the dial is restarted again and again (3 or more times since the plug)" \
    all_of searching ";" dial_restarts_past "$mark" 3 || return 1

  mark=$(run_mark)
  netd_wan_proto_save dslite
  expect 90 "set for dslite, the same line makes port 2 the WAN: connected" uplink_on 2 || return 1
  figure "dslite set to result: $(result_settled_since "$mark" 0) s"
}
