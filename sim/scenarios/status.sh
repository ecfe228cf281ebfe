SCENARIO_DESC="portElect.status on the bus follows a DHCP uplink from port 2 to port 4, one event per change"

# The daemon's own account (daemon_says) is checked against the switch, the
# bridges and the result file, which stay the truth.
method_listed() { node_exec ubus -v list portElect.status 2>/dev/null | grep -q '"status":{}'; }

events() { cat "$RUN/status-events" 2>/dev/null; }
event_count() { events | grep -c '^{ "portElect.status": {'; }
# The events' changes have these rules, in this order, with nothing else
# between; an event that repeats the change before it (one that tells a dial
# restart) is no change of its own.
event_rules_are() {
  [ "$(events | sed -n 's/.*"change":{"uptime":\([0-9]*\),.*"rule":"\([^"]*\)".*/\1 \2/p' |
    uniq | sed 's/^[0-9]* //' | paste -sd '|')" = "$1" ]
}
dial_restart_told() { events | grep -q '"dial_restarts":{"count":[1-9]'; }
events_unchanged() { [ "$(event_count)" = "$1" ]; }

scenario_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: portElect.status says DOWN, no WAN port; every port in br-wan" \
    all_of daemon_says '"status":"DOWN"' '"wan":{"device":"","port":-1' '"detecting":true' \
    ";" ports_in br-wan $BOARD_PORTS ";" result_is 1 || return 1
  expect 10 "ubus -v list portElect.status shows the method status, without arguments" \
    method_listed || return 1

  sim_event "ubus listen portElect.status"
  node_exec ubus listen portElect.status >"$RUN/status-events" 2>&1 </dev/null &

  isp_plug up 2
  expect 45 "uplink on port 2: status UP on WAN port 2 by its probe answer; port 2 in br-wan" \
    all_of daemon_says '"status":"UP"' '"port":2,"proto":"dhcp","state":"connected"' \
    '"rule":"probe answer on port 2"' ";" port_in 2 br-wan ";" result_is 0 || return 1

  isp_unplug up
  expect 30 "uplink lost: status DOWN, no WAN port; every port in br-wan again" \
    all_of daemon_says '"status":"DOWN"' '"wan":{"device":"","port":-1' \
    ";" ports_in br-wan $BOARD_PORTS ";" result_is 1 || return 1

  isp_plug up 4
  expect 60 "uplink on port 4: status UP on WAN port 4 by its probe answer; port 4 in br-wan" \
    all_of daemon_says '"status":"UP"' '"rule":"probe answer on port 4"' \
    ";" port_in 4 br-wan ";" result_is 0 || return 1

  expect 10 "the listener heard each change once, in order" \
    event_rules_are "probe answer on port 2|link lost|link lost on port 2|probe answer on port 4" ||
    return 1
  step "the dial restart after the loss was told by an event" dial_restart_told || return 1
  local n
  n=$(event_count)
  hold 12 "steady cycles send no event" events_unchanged "$n" || return 1
  sim_note "portElect.status: $(daemon_status)"
}
