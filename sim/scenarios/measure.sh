SCENARIO_DESC="whole-process figures of portElect in steady state (bench/measure-node.sh runs it)"
SCENARIO_NEEDS="strace"
. "$SIM_HOME/lib/hostile.sh"  # fd_idle_count

# First a traced window (strace -f: spawns, waits, files, bus connections;
# bench/trace-cycles.awk turns it into figures and the commands of one
# cycle), then untraced windows in which the floor program
# (bench/cycle_floor.c: those commands and the reads the cycle must make)
# runs interleaved with the daemon, cycle by cycle, and writes the CPU time
# of each cycle of both.
# Settings from the environment (bench/measure-node.sh sets them):
#   MEASURE_SECONDS        each untraced window: CPU time and RSS series
#   MEASURE_WINDOWS        how many untraced windows, one after the other
#   MEASURE_TRACE_SECONDS  the strace window: spawns, wake-ups, files, bus
#   MEASURE_OUT            a file outside the sandbox for the figures
#   MEASURE_TRACE          where the strace output goes
#   MEASURE_AWK            bench/trace-cycles.awk (the sandbox mounts sim/ alone)
MEASURE_SECONDS=${MEASURE_SECONDS:-60}
MEASURE_WINDOWS=${MEASURE_WINDOWS:-1}
MEASURE_TRACE_SECONDS=${MEASURE_TRACE_SECONDS:-30}
MEASURE_OUT=${MEASURE_OUT:-$RUN/measure.out}
MEASURE_TRACE=${MEASURE_TRACE:-$RUN/strace.out}
MEASURE_AWK=${MEASURE_AWK:-}

m_put() { echo "$1=$2" >>"$MEASURE_OUT"; }

# "utime stime cutime cstime" in clock ticks.
m_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12, $13, $14, $15 }'; }

# The process's own run time in milliseconds (scheduler accounting, ns exact).
m_runtime_ms() { awk '$1 == "se.sum_exec_runtime" { print $3 }' "/proc/$1/sched"; }

m_status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# Detection cycles so far: every cycle polls switch port 1 once.
m_cycles() { grep -c ' port_detect.sh: 1 ' "$RUN/journal"; }

# The reads a steady cycle of this node (a stand-alone router, WAN up by
# DHCP, IPv6 off) must make besides its commands, as floor steps: the own
# mode option (the test-mode check, every cycle), the layout check (each
# managed port's bridge, a link in sysfs, and its flags by ioctl), the binding file
# and the neighbour option in the run-time state (the detection decision),
# the ISP VLAN switch (the status machine), the WAN type and the two status
# queries on connections of their own (the WAN status record and the IPv6
# state), and the gateway's liveness while UP (the kernel's ARP table).
# The managed ports are those the traced cycle polls (its "mkdir -p
# /tmp/net/DEV"), in its order. The mode and the layout come first in the
# cycle, the rest before the command that the IPv6 reply asks for, the ARP
# table after it, as in the daemon.
m_floor_steps() {
  awk -v sock=/var/run/ubus/ubus.sock -v q="'" '
    FNR == NR {
      if ($0 ~ /^run mkdir -p \/tmp\/net\//) { dev = $4; gsub(q, "", dev); sub(/^\/tmp\/net\//, "", dev); ports[++np] = dev }
      next
    }
    FNR == 1 {
      print "uci portElect.@portElection[0].mode"
      for (i = 1; i <= np; i++) print "link /sys/class/net/" ports[i] "/master"
      if (np) { printf "ifflags"; for (i = 1; i <= np; i++) printf " %s", ports[i]; print "" }
    }
    function reads() {
      print "file 15 /tmp/is_binded"
      print "uci repacd.repacd.eth_HasNeigh /var/state"
      print "uci network.vlan.enable"
      print "uci network_sync.wan.wan_type"
      print "status " sock " state,proto,route network.interface.internet network.interface.wan"
      print "status " sock " state network.interface.wanv6"
      done = 1
    }
    $0 == "run ubus call network.interface.lanv6 down" { reads(); print; print "file 4096 /proc/net/arp"; next }
    { print }
    END { if (!done) { reads(); print "file 4096 /proc/net/arp" } }
  ' "$1" "$1"
}

# Starts the floor program on the node (in the background; its pid in
# $RUN/floor.pid once it runs), interleaved with the daemon (pid $2): the
# steps of one cycle, the daemon's period, the daemon's build and emulator,
# a journal of its own, so that its port polls are not counted as the
# daemon's cycles, and the cycles' CPU times in $RUN/floor.records.
m_start_floor() {
  local build=${DAEMON_BUILD:-$BUILD} emulator=""
  [ -f "$build/sim/emulator" ] && emulator=$(head -n 1 "$build/sim/emulator")
  (
    # shellcheck disable=SC2086
    node_exec PORTELECT_CONSOLE="$RUN/console.log" PORTELECT_SIM_JOURNAL="$RUN/floor.journal" \
      sh -c 'p=$PORTELECT_SIM_RUN/floor.pid; echo $$ >"$p.new" && mv "$p.new" "$p"; exec "$@"' \
      sh $emulator "$build/sim/portelect-cycle-floor" -p 5000 -d "$2" -o "$RUN/floor.records" "$1" \
      </dev/null >>"$RUN/floor.out" 2>&1
  ) &
  wait_file "$RUN/floor.pid" 30
}

m_records() { cat "$RUN/floor.records" 2>/dev/null | wc -l; }
# a period with the daemon's cycle measured has been written
m_floor_cycled() { [ "$(m_records)" -gt 1 ]; }

scenario_run() {
  local pid fpid c0 c1 k0 k1 r0 r1 rss now_c end trace w marks
  : >"$MEASURE_OUT"
  [ -f "$MEASURE_AWK" ] || { SIM_FAILED="MEASURE_AWK names no trace reader (bench/measure-node.sh sets it)"; return 1; }
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 60 "uplink on port 2, connected: the steady state to measure" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
  # The services the layout change restarted in the background settle.
  sleep 12
  # The invariant watch asks the daemon for its status every second: that
  # would be measured as the daemon's work and its wake-ups. It has watched
  # the way to the steady state; the windows go without it.
  watch_stop
  pid=$(cat "$RUN/daemon.pid")
  m_put pid "$pid"
  m_put ports "$(echo $BOARD_PORTS | wc -w)"
  m_put fds_start "$(fd_idle_count 40)"

  # Traced window first: every spawn, wait, file open and bus connection,
  # and from them the commands of one cycle for the floor program.
  sim_note "traced window of ${MEASURE_TRACE_SECONDS}s: strace -f of spawns, waits, files and bus"
  trace=$MEASURE_TRACE
  strace -f -tt -s 200 -o "$trace" \
    -e trace=process,poll,ppoll,epoll_wait,epoll_pwait,select,pselect6,nanosleep,clock_nanosleep,pipe,pipe2,open,openat,connect \
    -p "$pid" 2>"$RUN/strace.err" &
  local tracer=$!
  sleep "$MEASURE_TRACE_SECONDS"
  kill -INT "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  [ -s "$trace" ] || { SIM_FAILED="strace recorded nothing: $(cat "$RUN/strace.err")"; return 1; }
  daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
  awk -v D="$pid" -v STEPS="$RUN/cycle.commands" -f "$MEASURE_AWK" "$trace" \
    >"$RUN/trace.figures"
  [ -s "$RUN/cycle.commands" ] || { SIM_FAILED="the trace held no complete cycle"; return 1; }
  m_floor_steps "$RUN/cycle.commands" >"$RUN/floor.steps"
  m_put floor_steps "$(tr '\n' '|' <"$RUN/floor.steps")"

  # The floor program interleaved with the daemon, cycle by cycle.
  m_start_floor "$RUN/floor.steps" "$pid" || { SIM_FAILED="the floor program did not start"; return 1; }
  fpid=$(cat "$RUN/floor.pid")
  # its first measured period has run: from then on it follows the daemon
  wait_for 60 m_floor_cycled || { SIM_FAILED="the floor program runs no cycle: $(cat "$RUN/floor.out")"; return 1; }

  sim_note "$MEASURE_WINDOWS untraced window(s) of ${MEASURE_SECONDS}s: CPU time of the daemon and the floor, cycle by cycle; resident size"
  c0=$(m_cycles) k0=$(m_ticks "$pid") r0=$(m_runtime_ms "$pid")
  : >"$RUN/rss.series"
  # the floor's record count where each window begins and where the last ends
  marks=$(m_records)
  for w in $(seq 1 "$MEASURE_WINDOWS"); do
    end=$(($(sim_uptime_cs) + MEASURE_SECONDS * 100))
    while [ "$(sim_uptime_cs)" -lt "$end" ]; do
      now_c=$(m_cycles)
      rss=$(m_status_kib "$pid" VmRSS)
      echo "$((now_c - c0)) $rss" >>"$RUN/rss.series"
      daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
      kill -0 "$fpid" 2>/dev/null || { SIM_FAILED="the floor program ended: $(cat "$RUN/floor.out")"; return 1; }
      sleep 5
    done
    marks="$marks $(m_records)"
  done
  c1=$(m_cycles) k1=$(m_ticks "$pid") r1=$(m_runtime_ms "$pid")
  kill "$fpid" 2>/dev/null
  m_put cycles "$((c1 - c0))"
  m_put ticks_start "$k0"
  m_put ticks_end "$k1"
  m_put runtime_ms_start "$r0"
  m_put runtime_ms_end "$r1"
  m_put window_marks "$marks"
  m_put floor_records "$(tr '\n' ',' <"$RUN/floor.records")"
  m_put rss_series "$(tr '\n' ',' <"$RUN/rss.series")"
  m_put vmhwm_kib "$(m_status_kib "$pid" VmHWM)"
  m_put vmrss_kib "$(m_status_kib "$pid" VmRSS)"
  m_put fds_end "$(fd_idle_count 40)"
  cat "$RUN/trace.figures" >>"$MEASURE_OUT"
  daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
  SIM_PASSED+=("figures written to $MEASURE_OUT")
}
