SCENARIO_DESC="whole-process figures of portElect in steady state (bench/measure-node.sh runs it)"
SCENARIO_NEEDS="strace"
. "$SIM_HOME/lib/hostile.sh"  # fd_idle_count

# First a traced window (strace -f: spawns, waits, files, bus connections;
# bench/trace-cycles.awk turns it into figures and the steps of one cycle),
# then an untraced window in which the daemon and the floor program
# (bench/cycle_floor.c, the same steps with the same period) run side by
# side and both have their CPU time taken.
# Settings from the environment (bench/measure-node.sh sets them):
#   MEASURE_SECONDS        the untraced window: CPU time and RSS series
#   MEASURE_TRACE_SECONDS  the strace window: spawns, wake-ups, files, bus
#   MEASURE_OUT            a file outside the sandbox for the figures
#   MEASURE_TRACE          where the strace output goes
#   MEASURE_AWK            bench/trace-cycles.awk (the sandbox mounts sim/ alone)
MEASURE_SECONDS=${MEASURE_SECONDS:-60}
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

# Starts the floor program on the node (in the background; its pid in
# $RUN/floor.pid once it runs): the steps of one cycle, the daemon's period,
# the daemon's build and emulator, and a journal of its own, so that its port
# polls are not counted as the daemon's cycles.
m_start_floor() {
  local build=${DAEMON_BUILD:-$BUILD} emulator=""
  [ -f "$build/sim/emulator" ] && emulator=$(head -n 1 "$build/sim/emulator")
  (
    # shellcheck disable=SC2086
    node_exec PORTELECT_CONSOLE="$RUN/console.log" PORTELECT_SIM_JOURNAL="$RUN/floor.journal" \
      sh -c 'p=$PORTELECT_SIM_RUN/floor.pid; echo $$ >"$p.new" && mv "$p.new" "$p"; exec "$@"' \
      sh $emulator "$build/sim/portelect-cycle-floor" -p 5000 "$1" \
      </dev/null >>"$RUN/floor.out" 2>&1
  ) &
  wait_file "$RUN/floor.pid" 30
}

m_floor_cycles() { cat "$RUN/floor.journal" 2>/dev/null | grep -c ' port_detect.sh: 1 ' || true; }
m_floor_cycled() { [ "$(m_floor_cycles)" -gt 0 ]; }

scenario_run() {
  local pid fpid c0 c1 f0 f1 r0 r1 q0 q1 k0 k1 rss now_c end trace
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
  # and from them the steps of one cycle for the floor program.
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
  awk -v D="$pid" -v STEPS="$RUN/floor.steps" -f "$MEASURE_AWK" "$trace" \
    >"$RUN/trace.figures"
  [ -s "$RUN/floor.steps" ] || { SIM_FAILED="the trace held no complete cycle"; return 1; }
  m_put floor_steps "$(tr '\n' '|' <"$RUN/floor.steps")"

  # The floor program beside the daemon, both measured in the same window.
  m_start_floor "$RUN/floor.steps" || { SIM_FAILED="the floor program did not start"; return 1; }
  fpid=$(cat "$RUN/floor.pid")
  # its first cycle has run: from then on it cycles with the period
  wait_for 30 m_floor_cycled || { SIM_FAILED="the floor program runs no cycle: $(cat "$RUN/floor.out")"; return 1; }

  sim_note "untraced window of ${MEASURE_SECONDS}s: CPU time of the daemon and the floor, resident size"
  c0=$(m_cycles) f0=$(m_floor_cycles) k0=$(m_ticks "$pid") r0=$(m_runtime_ms "$pid") q0=$(m_runtime_ms "$fpid")
  : >"$RUN/rss.series"
  : >"$RUN/cpu.series"
  end=$(($(sim_uptime_cs) + MEASURE_SECONDS * 100))
  while [ "$(sim_uptime_cs)" -lt "$end" ]; do
    now_c=$(m_cycles)
    rss=$(m_status_kib "$pid" VmRSS)
    echo "$((now_c - c0)) $rss" >>"$RUN/rss.series"
    # cycles and run time of both, every 5 s: the cost of each cycle
    echo "$now_c $(m_runtime_ms "$pid") $(m_floor_cycles) $(m_runtime_ms "$fpid")" >>"$RUN/cpu.series"
    daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
    sleep 5
  done
  c1=$(m_cycles) f1=$(m_floor_cycles) k1=$(m_ticks "$pid") r1=$(m_runtime_ms "$pid") q1=$(m_runtime_ms "$fpid")
  kill "$fpid" 2>/dev/null
  m_put cycles "$((c1 - c0))"
  m_put ticks_start "$k0"
  m_put ticks_end "$k1"
  m_put runtime_ms_start "$r0"
  m_put runtime_ms_end "$r1"
  m_put floor_cycles "$((f1 - f0))"
  m_put floor_runtime_ms_start "$q0"
  m_put floor_runtime_ms_end "$q1"
  m_put rss_series "$(tr '\n' ',' <"$RUN/rss.series")"
  m_put cpu_series "$(tr '\n' ',' <"$RUN/cpu.series")"
  m_put vmhwm_kib "$(m_status_kib "$pid" VmHWM)"
  m_put vmrss_kib "$(m_status_kib "$pid" VmRSS)"
  m_put fds_end "$(fd_idle_count 40)"
  cat "$RUN/trace.figures" >>"$MEASURE_OUT"
  daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
  SIM_PASSED+=("figures written to $MEASURE_OUT")
}
