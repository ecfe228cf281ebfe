# The scenario runner's helpers (bash), used inside the sandbox that run.sh
# made, one library per concern: the timeline and waits, the node, the
# daemon, what the node holds, and the scenario's checks. Board helpers are
# in board.sh, ISPs in isp.sh, the switch stand-in in switch.sh.

. "$SIM_HOME/lib/lines.sh"
. "$SIM_HOME/lib/node.sh"
. "$SIM_HOME/lib/daemon.sh"
. "$SIM_HOME/lib/query.sh"
. "$SIM_HOME/lib/expect.sh"
