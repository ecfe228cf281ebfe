#!/bin/sh
# Board script: prints 1 when switch port $1 has link, else 0. On the
# simulated node the link is the carrier of the port's cable veth.
. "$PORTELECT_SIM_HOME/lib/standin.sh"
port=${1:-}
case $port in
  ''|*[!0-9]*) link=0 ;;
  *) link=$(sim_switch carrier "$port") ;;
esac
sim_journal "port_detect.sh: $port -> $link"
echo "$link"
