# The daemon on the node (bash, inside the sandbox): starting it, signals,
# stopping a stand-in's process, and the detection cycles as the journal
# shows them.

sim_start_daemon() {
  sim_event "start portElect"
  rm -f "$RUN/daemon.exit"
  local build=${DAEMON_BUILD:-$BUILD} emulator="" extra=()
  # A build for another CPU names the emulator that runs its programs: the
  # daemon runs under it (same process, same pid), the preload library
  # inside it, the daemon's commands natively again.
  if [ -f "$build/sim/emulator" ]; then
    emulator=$(head -n 1 "$build/sim/emulator")
    sim_note "the daemon runs under $emulator"
    # the emulator does not pass ARP requests on: the preload answers them
    extra=(PORTELECT_SIM_ARP_TABLE=/proc/net/arp)
  fi
  (
    # the preload library takes itself out of the environment of the
    # process it is loaded into, so it is set on the daemon's exec only
    # shellcheck disable=SC2086
    node_exec PORTELECT_CONSOLE="$RUN/console.log" "${extra[@]}" \
      sh -c 'p=$PORTELECT_SIM_RUN/daemon.pid; echo $$ >"$p.new" && mv "$p.new" "$p"
        lib=$1; shift; exec env LD_PRELOAD="$lib" "$@"' \
      sh "$build/sim/libportelect_sim_privflags.so" $emulator "$build/${SIM_DAEMON:-portElect}" \
      </dev/null >>"$RUN/daemon.out" 2>&1
    echo $? >"$RUN/daemon.exit"
  ) &
  # the pid file is renamed into place: once it is there, it holds the pid
  wait_file "$RUN/daemon.pid" 30
}

daemon_running() { [ -f "$RUN/daemon.pid" ] && [ ! -f "$RUN/daemon.exit" ]; }

# Sends a signal to the daemon and waits (up to 60 s: it may be in the
# middle of a long cycle) for it to end.
daemon_signal() {
  local sig=$1
  daemon_running || return 1
  sim_event "send SIG$sig to portElect"
  kill -s "$sig" "$(cat "$RUN/daemon.pid")"
  wait_file "$RUN/daemon.exit" 60
  [ -f "$RUN/daemon.exit" ] && sim_note "portElect exited with status $(cat "$RUN/daemon.exit")"
}

# Ends a stand-in's process: SIGTERM, then SIGKILL after 5 s.
stop_pid() {
  local i
  kill "$1" 2>/dev/null
  for i in $(seq 1 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
}

# Port polls so far, of every port or of port $1 only: every cycle polls
# each port of the table once.
poll_count() { grep -c " port_detect.sh: ${1:+$1 -> }" "$RUN/journal"; }
# polls_past N [PORT]: more than N such polls.
polls_past() { [ "$(poll_count "${2:-}")" -gt "$1" ]; }

# A method call is answered only between two cycles.
daemon_between_cycles() {
  node_exec ubus -t 30 call portElect vlan_conflict '{}' >/dev/null 2>&1
}

# Waits (up to $1 seconds, default 60) until a whole detection cycle has run
# from now on: an answered call, a poll of a cycle begun after it, and a
# second answered call enclose one.
wait_cycle() {
  local secs=${1:-60} deadline c
  deadline=$(($(sim_uptime_cs) + secs * 100))
  wait_for "$secs" daemon_between_cycles || return 1
  c=$(poll_count)
  wait_for $(((deadline - $(sim_uptime_cs)) / 100 + 1)) polls_past "$c" || return 1
  wait_for $(((deadline - $(sim_uptime_cs)) / 100 + 1)) daemon_between_cycles
}

