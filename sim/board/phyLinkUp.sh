#!/bin/sh
# Board script run once when the daemon starts: brings the port devices up.
. "$PORTELECT_SIM_HOME/lib/standin.sh"
sim_journal "phyLinkUp.sh: $*"
for d in /sys/class/net/eth*; do
  [ -e "$d" ] && ip link set dev "${d##*/}" up
done
exit 0
