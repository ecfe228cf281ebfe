SCENARIO_DESC="field sequence 'respawn-stale-module': the daemon killed just after a mesh neighbour went, then the uplink plugged: the respawned daemon detects it"
SCENARIO_NEEDS="pppoe pppoe-server"

# a long field run (seed 1000, node 1, generic-4port): convergence after event 86: expected
# uplink on one of ports: 4 within 90s of quiet; every port in br-wan, mode 0/2, result 1 (the
# respawned daemon's load of the detection module for br-wan failed over the last life's load
# for br-lan, so no answer was ever seen). Cut by hand to the events that matter (the
# shrinker's passes over 86 events did not fit the time left); replayed with the daemon
# before the mend, it breaks the same invariant.
FIELD_LIST_TEXT='20 neigh 1
10 quiet
5 neigh 0
1 kill
20 plug up 2
10 quiet'

. "$SIM_HOME/field/player.sh"
