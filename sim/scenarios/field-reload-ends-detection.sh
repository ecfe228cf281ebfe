SCENARIO_DESC="field sequence 'reload-ends-detection': a reload, then a mesh neighbour seen within its settle time: every port in br-lan"
SCENARIO_NEEDS="pppoe pppoe-server"

# seed 2 (ctest's field run, node 2): convergence after event 13: expected no detection: every port in br-lan, mode 2 within 90s of quiet;  port 1: down br-lan; port 2: up br-lan; port 3: up br-lan; port 4: up br-wan; mode 1, result 0, br-wan: eth0
# board: generic-4port (sim/run.sh --board generic-4port field-reload-ends-detection)
# shrunk by sim/field-run.sh --shrink from 13 events; the node must now hold every invariant.
FIELD_LIST_TEXT='121 reload
53 neigh 4'

. "$SIM_HOME/field/player.sh"
