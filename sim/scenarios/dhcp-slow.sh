SCENARIO_DESC="the ISP's DHCP server answers only 20 s after link-up on port 2: found once it answers"

# The link alone proves nothing: the node keeps searching (result 1, every
# port in br-wan) without re-laying anything or restarting the dial, since
# the WAN is still connecting; the first DHCP reply marks port 2 and the
# next cycle makes it the WAN.
scenario_run() {
  local plug answer
  isp_create up dhcp
  start_searching || return 1
  plug=$(run_mark)
  isp_plug_late up 2 20
  hold 15 "link up, no DHCP answer yet: still searching, not connected" searching || return 1
  answer=$(run_mark)
  expect 90 "the first DHCP reply makes port 2 the WAN: connected" uplink_on 2 || return 1
  figure "plug to result: $(result_settled_since "$plug" 0) s (the server answers after 20 s)"
  step "no dial restart and a single re-layout while the answer was late" \
    all_of test "$(dial_restarts_since "$plug")" = 0 ";" test "$(layout_changes_since "$plug")" = 1
}
