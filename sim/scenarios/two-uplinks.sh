SCENARIO_DESC="two ISPs plugged into ports 1 and 4 at once, six times: the port whose ISP gave the lease is the WAN; the other takes over when it goes"

# Both answer the search, and the node's one DHCP client takes the offer that
# comes first. The WAN is the port behind which br-wan learnt the gateway of
# that lease, so the address is always one the WAN port can use; the other
# port goes to br-lan. When the WAN's ISP goes, the reset and the dial
# restart find the other port; the first one coming back stays in br-lan.

# The switch port of the ISP whose address the WAN holds; "" when none.
lease_port() {
  case $(wan_summary) in
    *" 192.0.2."*) isp_port one ;;
    *" 198.51.100."*) isp_port four ;;
  esac
}
# Connected on the port whose ISP gave the lease, the other in br-lan.
wan_follows_lease() {
  local p
  p=$(lease_port)
  [ -n "$p" ] && uplink_on "$p"
}
# ISP 'one' is plugged into port 1, 'four' into port 4.
isp_of_port() { if [ "$1" = 1 ]; then echo one; else echo four; fi; }

scenario_run() {
  local mark round won1=0 won4=0 wan other
  isp_create one dhcp 192.0.2
  isp_create four dhcp 198.51.100
  start_searching || return 1
  for round in 1 2 3 4 5 6; do
    if [ "$round" -gt 1 ]; then
      isp_unplug one
      isp_unplug four
      expect 60 "round $round: both unplugged: searching again" searching || return 1
    fi
    mark=$(run_mark)
    isp_plug one 1
    isp_plug four 4
    expect 90 "round $round: both plugged at once: the port whose ISP gave the lease is the WAN, the other in br-lan, connected" \
      wan_follows_lease || return 1
    figure "round $round: port $(lease_port) is the WAN, plug to result $(result_settled_since "$mark" 0) s"
    if [ "$(lease_port)" = 1 ]; then won1=$((won1 + 1)); else won4=$((won4 + 1)); fi
  done
  figure "rounds won by the lease's port: port 1 $won1, port 4 $won4"

  wan=$(lease_port)
  other=$((5 - wan))
  mark=$(run_mark)
  hold 20 "port $wan stays the WAN" uplink_on "$wan" || return 1
  step "no re-layout while both stay" test "$(layout_changes_since "$mark")" = 0 || return 1
  mark=$(run_mark)
  isp_unplug "$(isp_of_port "$wan")"
  expect 90 "port $wan gone: port $other becomes the WAN, connected" uplink_on "$other" || return 1
  figure "port $wan unplugged to result on port $other: $(result_settled_since "$mark" 0) s"
  isp_plug "$(isp_of_port "$wan")" "$wan"
  hold 15 "port $wan back: it stays in br-lan, port $other remains the WAN" uplink_on "$other" || return 1
}
