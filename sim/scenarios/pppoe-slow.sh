SCENARIO_DESC="the PPPoE access concentrator on port 3 stays silent 5 s after link-up, then answers"
BOARD_WAN_TYPE=pppoe
SCENARIO_NEEDS="pppoe pppoe-server"

# PADIs of the first 5 s go unanswered; the first PADO marks port 3 and the
# cycle after it makes port 3 the WAN. Nothing is restarted meanwhile.
scenario_run() {
  local plug
  isp_create ac pppoe
  start_searching || return 1
  plug=$(run_mark)
  isp_plug_late ac 3 5
  expect 90 "the late PADO makes port 3 the WAN: connected" uplink_on 3 || return 1
  figure "plug to result: $(result_settled_since "$plug" 0) s (the first PADO after 5 s)"
  step "no dial restart while the access concentrator was silent" \
    test "$(dial_restarts_since "$plug")" = 0
}
