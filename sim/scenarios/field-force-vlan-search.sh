SCENARIO_DESC="field sequence 'force-vlan-search': a front port forced, then the ISP VLAN switched on with no ISP on it: the VLAN's device must never join br-lan while the switch holds the search's table"

# the long field run on this round's daemon (seed 5005, node 5, generic-4port):
# truth-vlan-device-lan after event 27: eth1.835, the ISP VLAN's device (no
# front port), is in br-lan: the ISP's VLAN reaches the LAN
# cut by hand from its 27 events to the three that make it: a DHCP uplink
# on port 3, forced, and the ISP VLAN on. The force is laid again on the
# VLAN's tables; mode 4 finds no peer of the VLAN and the switch keeps the
# search's table (mode 3), which tags the VLAN to the LAN CPU port too, so
# the VLAN's device must be in no bridge, not in br-lan.
FIELD_LIST_TEXT='20 plug up 3
300 force wan 0
200 vlan 835
300 quiet'

. "$SIM_HOME/field/player.sh"
