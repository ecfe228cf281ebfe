SCENARIO_DESC="a LAN host's own DHCP server on port 3 beside the ISP on port 2: harmless after, the WAN before"

# ISP first: the LAN port sits in br-lan and nothing on the node asks it
# for a lease, so nothing changes. LAN host first: while searching every
# port is in br-wan, the WAN's DHCP client takes the LAN host's offer, its
# port answers and becomes the WAN; the real ISP plugged later lands in
# br-lan and is ignored for as long as port 3 keeps its link.
scenario_run() {
  local mark
  isp_create up dhcp
  isp_create rogue dhcp 192.168.8
  start_searching || return 1

  sim_note "first order: the ISP, then the LAN host"
  isp_plug up 2
  expect 90 "the ISP on port 2 is the WAN, connected" uplink_on 2 || return 1
  mark=$(run_mark)
  isp_plug rogue 3
  hold 15 "the LAN host's DHCP server on port 3 changes nothing: port 2 stays the WAN" uplink_on 2 || return 1
  step "no re-layout with the LAN host plugged in" test "$(layout_changes_since "$mark")" = 0 || return 1

  sim_note "second order: the LAN host, then the ISP"
  isp_unplug rogue
  isp_unplug up
  expect 60 "both unplugged: searching again, not connected" searching || return 1
  mark=$(run_mark)
  isp_plug rogue 3
  expect 90 "the LAN host on port 3 answers the search and becomes the WAN" uplink_on 3 || return 1
  figure "LAN host plugged to result (LAN host as WAN): $(result_settled_since "$mark" 0) s"
  figure "WAN: $(wan_summary)"
  isp_plug up 2
  hold 15 "the ISP plugged into port 2 afterwards stays in br-lan: port 3 remains the WAN" uplink_on 3 || return 1
  mark=$(run_mark)
  isp_unplug rogue
  expect 90 "only when the LAN host goes does the search find the ISP on port 2" uplink_on 2 || return 1
  figure "LAN host unplugged to result (ISP as WAN): $(result_settled_since "$mark" 0) s"
}
