# LAN hosts behind a switch port: a cable whose far end sends, twice a
# second, one broadcast frame from each of N addresses (00:00:00:00:00:01
# and up, before the ISPs' in the switch's listing), so that the switch learns and keeps them (sim/src/lan_hosts.c).
# Sourced by the scenarios that use them.

# lan_hosts_plug NAME PORT COUNT
lan_hosts_plug() {
  isp_create "$1" silent
  isp_plug "$1" "$2"
  ip netns exec "isp-$1" "$BUILD/sim/portelect-sim-lan-hosts" isp0 "$3" 500 \
    >"$RUN/lan-hosts.$1.log" 2>&1 &
  echo $! >"$RUN/lan-hosts.$1.pid"
  sim_event "$3 LAN host(s) '$1' on port $2"
}

lan_hosts_stop() {
  [ -f "$RUN/lan-hosts.$1.pid" ] || return 0
  stop_pid "$(cat "$RUN/lan-hosts.$1.pid")"
  rm -f "$RUN/lan-hosts.$1.pid"
}

# The switch's address table as its driver prints it (get dump_arl).
arl_text() { node_exec swconfig dev "$BOARD_SWITCH" get dump_arl; }
# It lists at least $1 addresses, none of them VLAN $2's behind port $3.
arl_cut_before() {
  local text
  text=$(arl_text)
  [ "$(printf '%s\n' "$text" | grep -c '^MAC: ')" -ge "$1" ] &&
    ! printf '%s\n' "$text" | grep -q "PORTMAP: $(printf '0x%02x' $((1 << $3))) VID: $(printf '0x%x' "$2") "
}
