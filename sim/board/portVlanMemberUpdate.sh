#!/bin/sh
# Board script told the node's role for the port VLAN members (AP or RE);
# recorded only.
. "$PORTELECT_SIM_HOME/lib/standin.sh"
sim_journal "portVlanMemberUpdate.sh: $*"
exit 0
