SCENARIO_DESC="field sequence 'force-vlan-off': the ISP VLAN's device forced, then the VLAN switched off: the force ends and the search goes on, no UP held on no WAN port"

# the long field run on the mended daemon (seed 3008, node 8, generic-5port):
# truth-forced-layout after event 146: eth0.10 forced, but no WAN port is
# laid out (switch mode 0) (for 15 s, 3 cycles)
# cut by hand from its 146 events to the four that make it: the VLAN on,
# its uplink plugged and found (mode 4, the WAN the VLAN's device eth0.10),
# that device forced, the VLAN off (the reload's table is cut to the
# board's ports); the node must now hold every invariant.
FIELD_LIST_TEXT='20 vlan 10
20 plug vl 1
300 force answered 0
200 vlan off'

. "$SIM_HOME/field/player.sh"
