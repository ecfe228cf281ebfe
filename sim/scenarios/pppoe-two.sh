SCENARIO_DESC="two PPPoE access concentrators on ports 2 and 3 plugged at once, four rounds with the cables swapped every other: the WAN is the port of the concentrator the session is with"
BOARD_WAN_TYPE=pppoe
SCENARIO_NEEDS="pppoe pppoe-server"

# Both answer the discovery, but the node's client keeps one session, with
# the concentrator whose offer it took: the WAN must be the port behind
# which that concentrator is (its address is the session's peer in the
# kernel's session list), whatever the table order. One concentrator tends
# to answer first: the cables swap every other round, so that the session's
# port is sometimes the later one in table order.

# The switch port of the ISP the session is with; "" when there is none.
session_port() {
  local peer d
  peer=$(awk 'NR == 2 { print tolower($2) }' "$RUN/netd/pppoe" 2>/dev/null)
  [ -n "$peer" ] || return 0
  for d in "$RUN"/isp-*; do
    [ "$(cat "$d/mac" 2>/dev/null)" = "$peer" ] && isp_port "${d##*/isp-}"
  done
}
wan_follows_session() {
  local p
  p=$(session_port)
  [ -n "$p" ] && uplink_on "$p"
}

scenario_run() {
  local mark round won2=0 won3=0
  isp_create two pppoe
  isp_create three pppoe
  start_searching || return 1
  for round in 1 2 3 4; do
    if [ "$round" -gt 1 ]; then
      isp_unplug two
      isp_unplug three
      expect 60 "round $round: both unplugged: searching again" searching || return 1
    fi
    mark=$(run_mark)
    if [ $((round % 2)) = 1 ]; then
      isp_plug two 2
      isp_plug three 3
    else
      isp_plug three 2
      isp_plug two 3
    fi
    expect 90 "round $round: both plugged at once: the port of the session's concentrator is the WAN, the other in br-lan, connected" \
      wan_follows_session || return 1
    figure "round $round: port $(session_port) is the WAN, plug to result $(result_settled_since "$mark" 0) s"
    if [ "$(session_port)" = 2 ]; then won2=$((won2 + 1)); else won3=$((won3 + 1)); fi
  done
  figure "rounds won by the session's port: port 2 $won2, port 3 $won3"
  mark=$(run_mark)
  hold 25 "the session stays with its concentrator: port $(session_port) stays the WAN" \
    wan_follows_session || return 1
  step "no re-layout while both stay" test "$(layout_changes_since "$mark")" = 0 || return 1
}
