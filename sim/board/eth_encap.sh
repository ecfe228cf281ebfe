# Board library /usr/lib/eth-encap/eth_encap.sh, sourced by the daemon's
# commands: its functions record what they were asked.
. "$PORTELECT_SIM_HOME/lib/standin.sh"

up_all_qca_ports() {
  sim_journal "eth_encap.sh: up_all_qca_ports"
  for d in /sys/class/net/eth*; do
    [ -e "$d" ] && ip link set dev "${d##*/}" up
  done
  return 0
}

vlan_set_prio() {
  sim_journal "eth_encap.sh: vlan_set_prio $*"
  return 0
}
