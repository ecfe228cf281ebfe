SCENARIO_DESC="a WAN that stops working with its link up (one case a run): its gateway gone, a failover from it, a lease whose gateway never answers, protocol none, a static gateway whose ARP replies get lost"
SCENARIO_CASES="gateway-gone gateway-failover lease-dead proto-none static-loss"
case $SCENARIO_CASE in static-loss) BOARD_WAN_TYPE=static ;; esac

# The cases:
#   gateway-gone      the ISP on port 2 connected, then its gateway stops
#                     answering ARP (link and DHCP server up): not connected,
#                     a bounded number of dial restarts, then connected again
#                     once it answers
#   gateway-failover  ISPs on ports 1 and 4, the WAN's gateway stops
#                     answering: the other port becomes the WAN
#   lease-dead        an ISP whose lease names a gateway that never answers
#                     (port 1) beside a working one (port 4) whose offer
#                     comes 2 s later, plugged at once: the node's client
#                     takes the dead lease, yet port 4 becomes the WAN;
#                     alone, the restarts stop at the bound
#   proto-none        the WAN reported with protocol "none": not connected
#                     after a few cycles, connected again when it has one
#   static-loss       a static gateway that loses 30 % of its ARP replies
#                     stays connected; gone for good, not connected within
#                     two cycles

# The status object's change rule is $1.
rule_is() { daemon_says "\"rule\":\"$1\""; }
restarts_held() { daemon_says '"held":true'; }
# At most $2 dial restarts since mark $1.
restarts_at_most() { [ "$(dial_restarts_since "$1")" -le "$2" ]; }

# lossy_arp NAME SECONDS PERCENT: for SECONDS, the ISP's gateway leaves
# about PERCENT % of the ARP requests it gets unanswered: it ignores ARP in
# random tenths of a second, set by one shell in its namespace that writes
# the setting itself (a command per change would stretch a state under load
# and lose replies in bursts, not at random). It waits with read's timeout
# on a pipe that never speaks, not a sleep command: a fork per tick, slow on
# a loaded machine, held the ignoring state for seconds at a time.
lossy_arp() {
  sim_event "ISP '$1': its gateway loses $3 % of its ARP replies for $2 s"
  ip netns exec "isp-$1" bash -c '
    f=/proc/sys/net/ipv4/conf/isp0/arp_ignore end=$((SECONDS + $1))
    exec {quiet}<> <(:)
    while [ "$SECONDS" -lt "$end" ]; do
      if [ $((RANDOM % 100)) -lt "$2" ]; then echo 8 >"$f"; else echo 0 >"$f"; fi
      read -r -t 0.1 -u "$quiet" _ || true
    done
    echo 0 >"$f"' lossy "$2" "$3"
}

# ISP 'one' on port 1 (192.0.2.x), 'four' on port 4 (198.51.100.x): the
# port whose ISP gave the lease.
lease_port() {
  case $(wan_summary) in
    *" 192.0.2."*) isp_port one ;;
    *" 198.51.100."*) isp_port four ;;
  esac
}
isp_of_port() { if [ "$1" = 1 ]; then echo one; else echo four; fi; }
wan_follows_lease() {
  local p
  p=$(lease_port)
  [ -n "$p" ] && uplink_on "$p"
}

case_gateway_gone() {
  local mark
  isp_create one dhcp 192.0.2
  start_searching || return 1
  isp_plug one 2
  expect 60 "uplink on port 2: connected" uplink_on 2 || return 1
  mark=$(run_mark)
  isp_gateway_answers one off
  expect 60 "its gateway gone, the link up: not connected, and the status object says why" \
    all_of result_is 1 ";" rule_is "gateway unanswered" || return 1
  figure "gateway gone to not connected: $(result_settled_since "$mark" 1) s"
  expect 150 "a still world: the dial restarts stop at the bound (held, as the status object says)" \
    all_of result_is 1 ";" restarts_held || return 1
  step "no more than 3 dial restarts meanwhile" restarts_at_most "$mark" 3 || return 1
  figure "dial restarts after the gateway went: $(dial_restarts_since "$mark")"
  mark=$(run_mark)
  isp_gateway_answers one on
  expect 90 "the gateway answers again: port 2 the WAN, connected" uplink_on 2 || return 1
  figure "gateway back to connected: $(result_settled_since "$mark" 0) s"
}

case_gateway_failover() {
  local mark wan other
  isp_create one dhcp 192.0.2
  isp_create four dhcp 198.51.100
  start_searching || return 1
  isp_plug one 1
  isp_plug four 4
  expect 90 "both plugged: the port whose ISP gave the lease is the WAN" \
    wan_follows_lease || return 1
  wan=$(lease_port)
  other=$((5 - wan))
  mark=$(run_mark)
  isp_gateway_answers "$(isp_of_port "$wan")" off
  expect 180 "the WAN's gateway gone, its link up: port $other becomes the WAN, connected" \
    uplink_on "$other" || return 1
  figure "gateway on port $wan gone to connected on port $other: $(result_settled_since "$mark" 0) s, $(dial_restarts_since "$mark") dial restarts"
}

case_lease_dead() {
  local mark round
  isp_create dead dhcp 192.0.2
  isp_create good dhcp 198.51.100
  isp_gateway_answers dead off
  # the dead one's offer comes first: the node's client takes its lease
  isp_reply_delay good 2
  start_searching || return 1
  for round in 1 2; do
    mark=$(run_mark)
    isp_plug dead 1
    isp_plug good 4
    expect 150 "round $round: both plugged at once: port 4, whose gateway answers, is the WAN" \
      uplink_on 4 || return 1
    figure "round $round: plug to connected on port 4: $(result_settled_since "$mark" 0) s, $(dial_restarts_since "$mark") dial restarts"
    isp_unplug dead
    isp_unplug good
    expect 60 "round $round: both unplugged: searching again" searching || return 1
  done
  mark=$(run_mark)
  isp_plug dead 1
  expect 150 "the dead-gateway ISP alone: not connected, the restarts stop at the bound" \
    all_of result_is 1 ";" restarts_held || return 1
  figure "dial restarts before holding: $(dial_restarts_since "$mark")"
  mark=$(run_mark)
  hold 30 "held: not connected, no dial restart" all_of result_is 1 ";" restarts_at_most "$mark" 0 || return 1
}

case_proto_none() {
  local mark
  isp_create one dhcp 192.0.2
  start_searching || return 1
  isp_plug one 2
  expect 60 "uplink on port 2: connected" uplink_on 2 || return 1
  mark=$(run_mark)
  sim_event "the network service reports the WAN with protocol none"
  echo '{"up":true,"pending":false,"proto":"none","state":"connected","route":[]}' \
    >"$RUN/netd/status.internet.json"
  expect 30 "protocol none beyond a few cycles: not connected, the status object says why" \
    all_of result_is 1 ";" rule_is "no protocol" || return 1
  figure "protocol none to not connected: $(result_settled_since "$mark" 1) s"
  mark=$(run_mark)
  sim_event "the network service reports the WAN's protocol again"
  rm -f "$RUN/netd/status.internet.json"
  expect 60 "a protocol again: port 2 the WAN, connected" uplink_on 2 || return 1
  figure "protocol back to connected: $(result_settled_since "$mark" 0) s"
}

case_static_loss() {
  local mark port_gw lossy
  port_gw=$(board_port 1)
  isp_create gw static
  sim_start_daemon || return 1
  isp_plug gw "$port_gw"
  expect 45 "gateway found behind port $port_gw: connected" uplink_on "$port_gw" || return 1
  mark=$(run_mark)
  lossy_arp gw 120 30 &
  lossy=$!
  hold 120 "30 % of the gateway's ARP replies lost for 120 s: connected all along" result_is 0 || return 1
  wait "$lossy"
  figure "cycles whose probe and retries all missed, held over: $(grep -a -c 'held until the next cycle' "$RUN/console.log")"
  mark=$(run_mark)
  isp_gateway_answers gw off
  expect 30 "the gateway gone for good: not connected" result_is 1 || return 1
  figure "gateway gone to not connected: $(result_settled_since "$mark" 1) s"
}

scenario_run() {
  "case_${SCENARIO_CASE//-/_}"
}
