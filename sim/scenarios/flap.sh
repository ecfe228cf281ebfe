SCENARIO_DESC="the uplink's link on port 2 bounces every 2 s for 30 s, then stays up: the node ends on port 2"

# A cycle that sees the WAN port down reports not connected; the next one
# that finds it still down resets the layout (switch mode 0, services
# restarted) and the search finds port 2 again once it answers (mode 1,
# services restarted again). A cycle that sees the link back in time keeps
# the layout. The figures count what the stand-ins were asked.
scenario_run() {
  local mark settle
  isp_create up dhcp
  sim_start_daemon || return 1
  isp_plug up 2
  expect 90 "the uplink on port 2 is the WAN, connected" uplink_on 2 || return 1
  mark=$(run_mark)
  isp_flap up 2 30
  settle=$(run_mark)
  expect 90 "after the flapping the node is back on port 2, connected" uplink_on 2 || return 1
  figure "from the last bounce to result: $(result_settled_since "$settle" 0) s"
  figure "layout changes (switch table loads): $(layout_changes_since "$mark")," \
    "service restarts: $(service_restarts_since "$mark")," \
    "dial restarts: $(dial_restarts_since "$mark")"
  step "every layout change restarts the five services" \
    test "$(service_restarts_since "$mark")" = $((5 * $(layout_changes_since "$mark")))
}
