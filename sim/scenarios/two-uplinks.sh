SCENARIO_DESC="two ISPs plugged into ports 1 and 4 at once: port 1 wins and stays; port 4 takes over when it goes"

# Both answer the search; the first port in table order with an answer
# (port 1) becomes the WAN and port 4 goes to br-lan. The choice stays
# while port 1 has link, even when the WAN's lease came from port 4's ISP
# (see lease_owner). When port 1 goes, the reset and the dial restart find
# port 4; port 1 coming back later stays in br-lan.
# Whose lease the WAN holds: both ISPs answer the same discover, and the
# DHCP client takes the offer that comes first, whichever port wins.
lease_owner() {
  case $(wan_summary) in
    *" 192.0.2."*) echo "ISP 'one' on port $(isp_port one)" ;;
    *" 198.51.100."*) echo "ISP 'four' on port $(isp_port four)" ;;
    *) echo "none ($(wan_summary))" ;;
  esac
}

scenario_run() {
  local mark
  isp_create one dhcp 192.0.2
  isp_create four dhcp 198.51.100
  start_searching || return 1
  mark=$(run_mark)
  isp_plug one 1
  isp_plug four 4
  expect 90 "port 1 (first in table order) is the WAN, port 4 in br-lan, connected" uplink_on 1 || return 1
  figure "plug to result: $(result_settled_since "$mark" 0) s"
  figure "WAN address after the choice: $(lease_owner)"
  mark=$(run_mark)
  hold 20 "port 1 stays the WAN" uplink_on 1 || return 1
  step "no re-layout while both stay" test "$(layout_changes_since "$mark")" = 0 || return 1
  mark=$(run_mark)
  isp_unplug one
  expect 90 "port 1 gone: port 4 becomes the WAN, connected" uplink_on 4 || return 1
  figure "port 1 unplugged to result on port 4: $(result_settled_since "$mark" 0) s"
  figure "WAN address after the change: $(lease_owner)"
  isp_plug one 1
  hold 15 "port 1 back: it stays in br-lan, port 4 remains the WAN" uplink_on 4 || return 1
}
