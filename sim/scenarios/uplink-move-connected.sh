SCENARIO_DESC="a connected uplink's cable moved from port 2 to port 3 within one cycle: found on port 3"

# The poll after the move sees port 2 without link (not connected, no
# action) and port 3 with link in br-lan; the next cycle resets the layout
# for a search, the dial is restarted and port 3 answers. Meanwhile the
# ISP's cable sits in br-lan.
scenario_run() {
  local mark in_lan
  isp_create up dhcp
  sim_start_daemon || return 1
  isp_plug up 2
  expect 90 "the uplink on port 2 is the WAN, connected" uplink_on 2 || return 1
  sim_note "move the cable right after a port poll"
  mark=$(run_mark)
  isp_move_between_polls up 3 || return 1
  expect 90 "the uplink on port 3 is the WAN, connected" uplink_on 3 || return 1
  figure "move to result: $(result_settled_since "$mark" 0) s"
  in_lan=$(seconds_in_since "$mark" 3 br-lan)
  figure "the ISP's cable reached br-lan for $in_lan s"
  figure "layout changes: $(layout_changes_since "$mark"), service restarts: $(service_restarts_since "$mark")," \
    "dial restarts: $(dial_restarts_since "$mark")"
  step "the ISP's cable reached br-lan until the reset" awk -v s="$in_lan" 'BEGIN { exit !(s > 0) }'
}
