SCENARIO_DESC="field sequence 'wan-link-lost': the uplink plugged, then unplugged: the search again (a fault build kept the lost layout)"
SCENARIO_NEEDS="pppoe pppoe-server"

# seed 102: convergence after event 5: expected searching within 90s of quiet;  port 1: down br-lan; port 2: down br-lan; port 3: down br-wan; port 4: down br-lan; mode 1, result 1, br-wan: eth0
# found with the daemon of build-fault (-DPORTELECT_FAULT_NO_RESET_ON_LINK_LOSS)
# shrunk by sim/field-run.sh --shrink; the node must now hold every invariant.
FIELD_LIST_TEXT='124 plug up 3
284 unplug up'

. "$SIM_HOME/field/player.sh"
