SCENARIO_DESC="a field run: random events from a seed (or a list), invariants all the time, convergence against the model (sim/field-run.sh runs many)"
SCENARIO_NEEDS="pppoe pppoe-server"

. "$SIM_HOME/field/player.sh"
