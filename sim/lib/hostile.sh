# Helpers of the hostile-input scenarios (bash, sourced by them): canaries,
# the checks that the daemon keeps working, and writers of broken inputs.
#
# A canary is a command hidden in a value: "canary-N" is a program on the
# daemon's PATH that records that it ran, "touch /tmp/canary-N" leaves a
# file in the node's /tmp. Either trace means a value reached a shell as
# code.

HOSTILE_PORT_DETECT=$RUN/node/usr/lib/portElect/port_detect.sh

hostile_setup() {
  local i
  for i in $(seq 1 40); do
    printf '#!/bin/sh\necho "canary-%s ran: $*" >>"%s/canaries"\n' "$i" "$RUN" >"$RUN/bin/canary-$i"
    chmod +x "$RUN/bin/canary-$i"
  done
  : >"$RUN/canaries"
  cp "$RUN/node/etc/config/network" "$RUN/network.orig"
  cp "$RUN/node/etc/config/portElection" "$RUN/portElection.orig"
  cp "$RUN/node/etc/profile.d/profile" "$RUN/profile.orig"
  cp "$RUN/node/etc/config/network_sync" "$RUN/network_sync.orig"
  cp "$RUN/node/etc/config/portElect" "$RUN/portElect.orig"
  cp "$HOSTILE_PORT_DETECT" "$RUN/port_detect.orig"
}

canaries_ran() {
  cat "$RUN/canaries" 2>/dev/null
  ls "$RUN/node/tmp" 2>/dev/null | grep '^canary' | sed 's/^/file \/tmp\//'
}
no_canary_ran() { [ -z "$(canaries_ran)" ]; }

# Polls of $2 cycles of the 4 ports (a port whose switch port is unknown
# as -1) since poll count $1.
cycles_past() { [ "$(poll_count)" -ge $(($1 + $2 * 4)) ]; }

daemon_pid_now() { cat "$RUN/daemon.pid" 2>/dev/null; }
daemon_alive() { daemon_running && kill -0 "$(daemon_pid_now)" 2>/dev/null; }
fd_count() { ls "/proc/$(daemon_pid_now)/fd" 2>/dev/null | wc -l; }

# The daemon's objects answer: "log" twice (debug logging back as it was),
# "vlan_conflict", and the status (whose answer the daemon's bus side only
# sends when it is valid JSON), each within 30 seconds (a call waits while a
# cycle runs).
ubus_answers() {
  node_exec ubus -t 30 call portElect log >/dev/null 2>&1 &&
    node_exec ubus -t 30 call portElect log >/dev/null 2>&1 &&
    node_exec ubus -t 30 call portElect vlan_conflict '{}' >/dev/null 2>&1 &&
    node_exec ubus -t 30 call portElect.status status >/dev/null 2>&1
}

# The status answer (one line of JSON) holds each of these texts.
status_holds() {
  local s t
  s=$(node_exec ubus -S -t 30 call portElect.status status 2>/dev/null) || return 1
  for t in "$@"; do
    case $s in *"$t"*) ;; *) sim_note "status answer without $t: $s"; return 1 ;; esac
  done
}

# The daemon is alive, still cycling and answering, and ran no canary.
keeps_working() {
  local c
  daemon_alive || { sim_note "portElect is not running (exit $(cat "$RUN/daemon.exit" 2>/dev/null))"; return 1; }
  # a daemon just started answers once its first cycle is done
  wait_for 60 ubus_answers || { sim_note "portElect did not answer on the bus"; return 1; }
  c=$(poll_count)
  wait_for 60 cycles_past "$c" 1 || { sim_note "no cycle for 60 s"; return 1; }
  daemon_alive || { sim_note "portElect ended"; return 1; }
  no_canary_ran || { sim_note "canaries ran: $(canaries_ran | tr '\n' ' ')"; return 1; }
}

# Starts the daemon anew (after a SIGTERM to the running one).
restart_daemon() {
  if daemon_running; then daemon_signal TERM >/dev/null; fi
  rm -f "$RUN/daemon.pid"
  sim_start_daemon
}

# A value in UCI's double quotes: backslash and double quote escaped,
# everything else (newlines too) as it is.
uci_dq() {
  local v=${1//\\/\\\\}
  printf '"%s"' "${v//\"/\\\"}"
}

# /etc/config/network with device sections of the given names before the
# board's own sections (its devices left out).
write_network_devices() {
  local n
  {
    for n in "$@"; do printf 'config device\n\toption name %s\n\n' "$(uci_dq "$n")"; done
    awk '/^config / { keep = $2 != "device" } keep' "$RUN/network.orig"
  } >"$RUN/node/etc/config/network"
}

write_module_path() {
  printf 'config path\n\toption detect_mod %s\n' "$(uci_dq "$1")" >"$RUN/node/etc/config/portElection"
}

# The board profile with other WAN and LAN CPU device names.
write_profile_names() {
  H_WAN=$(uci_dq "$1") H_LAN=$(uci_dq "$2") awk '
    $1 == "option" && $2 == "wan_eth" { print "\toption wan_eth " ENVIRON["H_WAN"]; next }
    $1 == "option" && $2 == "lan_eth" { print "\toption lan_eth " ENVIRON["H_LAN"]; next }
    { print }' "$RUN/profile.orig" >"$RUN/node/etc/profile.d/profile"
}

restore_inputs() {
  cp "$RUN/network.orig" "$RUN/node/etc/config/network"
  cp "$RUN/portElection.orig" "$RUN/node/etc/config/portElection"
  cp "$RUN/profile.orig" "$RUN/node/etc/profile.d/profile"
  cp "$RUN/network_sync.orig" "$RUN/node/etc/config/network_sync"
  cp "$RUN/portElect.orig" "$RUN/node/etc/config/portElect"
  cp "$RUN/port_detect.orig" "$HOSTILE_PORT_DETECT"
}

# Holds an input for a whole cycle.
hold_cycle() { wait_cycle 90 || sim_note "no whole cycle within 90 s"; }

# The descriptors the daemon holds between cycles: the least of samples
# 0.25 s apart ($1 of them, 16 when not given), so that a pipe of a command
# running just then does not count. 40 span two cycle periods: some fall in
# an idle gap even when a cycle runs long.
fd_idle_count() {
  local i n min=100000
  for i in $(seq 1 "${1:-16}"); do
    n=$(fd_count)
    [ "$n" -gt 0 ] && [ "$n" -lt "$min" ] && min=$n
    sleep 0.25
  done
  echo "$min"
}

fds_not_above() {
  local now
  now=$(fd_idle_count)
  [ "$now" -le "$1" ] && return 0
  sim_note "descriptors: $1 before, $now after:"
  ls -l "/proc/$(daemon_pid_now)/fd" | sed 's/^/           /'
  return 1
}
