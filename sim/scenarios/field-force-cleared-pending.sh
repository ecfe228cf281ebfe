SCENARIO_DESC="field sequence 'force-cleared-pending': a force held, another named while detection is off, detection back, the force cleared, the uplink moved: the search finds it"
SCENARIO_NEEDS="pppoe pppoe-server"

# a long field run (seed 3025, generic-4port): truth-object-switch-mode after
# event 32, its cause cut out by hand: a force in effect, then another name
# that had no answer yet (pending) while the first one's layout stayed held;
# force_wan cleared only the pending name and the first force went on being
# held with the object naming none. Without the mend the node stays on
# port 1 after the uplink leaves it (convergence-layout, down-with-uplink).
FIELD_LIST_TEXT='20 plug up 1
300 force answered 0
100 neigh 1
100 unforce
50 force answered 0
100 neigh 0
150 unforce
100 move up 3
50 quiet'

. "$SIM_HOME/field/player.sh"
