SCENARIO_DESC="field sequence 'vlan-dialed-bridge': the ISP VLAN on, its uplink on port 1, more cables: the status object places no port where it is not"
SCENARIO_NEEDS="pppoe pppoe-server"

# a long field run (seed 1008, node 9, generic-8port): truth-object-bridges after event 21:
# eth1.1 is in no bridge, the object says br-lan (for 16 s, 3 cycles)
# board: generic-8port, since dropped (no chip of the vendor driver has 11
# ports); ctest plays the sequence on the default board
# shrunk by sim/field-run.sh --shrink from 21 events; the node must now hold every invariant.
FIELD_LIST_TEXT='9 vlan 10
133 plug vl 1
91 move two 4
113 plug v6 5'

. "$SIM_HOME/field/player.sh"
