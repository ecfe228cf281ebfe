SCENARIO_DESC="a slow switch (0.5 s an operation, a load takes longer than a cycle) and the uplink's link on port 2 bouncing for 30 s: no table load starts while another runs, and the node ends on port 2"

# The switch layer locks per operation, so two loads that overlap would
# interleave on the hardware; the stand-in records every overlap.
scenario_run() {
  echo "op_delay 0.5" >>"$RUN/switch/counts"
  isp_create up dhcp
  sim_start_daemon || return 1
  isp_plug up 2
  expect 120 "the uplink on port 2 is the WAN, connected" uplink_on 2 || return 1
  isp_flap up 2 30
  expect 120 "after the flapping the node is back on port 2, connected" uplink_on 2 || return 1
  figure "table loads: $(grep -ac 'swconfig: dev [^ ]* load ' "$RUN/journal")"
  step "no two loads of the switch table overlapped" no_load_overlaps
}

no_load_overlaps() {
  if [ -s "$RUN/switch/overlaps" ]; then
    echo "switch: $(wc -l <"$RUN/switch/overlaps") load(s) started while another ran" >&2
    return 1
  fi
}
