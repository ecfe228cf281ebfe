SCENARIO_DESC="whole-process figures of portElect in steady state (bench/measure-node.sh runs it)"
SCENARIO_NEEDS="strace"
. "$SIM_HOME/lib/hostile.sh"  # fd_idle_count

# Settings from the environment (bench/measure-node.sh sets them):
#   MEASURE_SECONDS        the untraced window: CPU time and RSS series
#   MEASURE_TRACE_SECONDS  the strace window: spawns and wake-ups
#   MEASURE_OUT            a file outside the sandbox for the figures
#   MEASURE_TRACE          where the strace output goes (bench/trace-cycles.awk
#                          reads it there)
MEASURE_SECONDS=${MEASURE_SECONDS:-60}
MEASURE_TRACE_SECONDS=${MEASURE_TRACE_SECONDS:-30}
MEASURE_OUT=${MEASURE_OUT:-$RUN/measure.out}
MEASURE_TRACE=${MEASURE_TRACE:-$RUN/strace.out}

m_put() { echo "$1=$2" >>"$MEASURE_OUT"; }

# "utime stime cutime cstime" in clock ticks.
m_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12, $13, $14, $15 }'; }

# The process's own run time in milliseconds (scheduler accounting, ns exact).
m_runtime_ms() { awk '$1 == "se.sum_exec_runtime" { print $3 }' "/proc/$1/sched"; }

m_status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# Detection cycles so far: every cycle polls switch port 1 once.
m_cycles() { grep -c ' port_detect.sh: 1 ' "$RUN/journal"; }

scenario_run() {
  local pid t0 t1 c0 c1 r0 r1 k0 k1 rss now_c end trace
  : >"$MEASURE_OUT"
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 60 "uplink on port 2, connected: the steady state to measure" \
    all_of port_in 2 br-wan ";" ports_in br-lan 1 3 4 ";" result_is 0 ";" mode_is 1 || return 1
  # The services the layout change restarted in the background settle.
  sleep 12
  pid=$(cat "$RUN/daemon.pid")
  m_put pid "$pid"
  m_put ports "$(echo $BOARD_PORTS | wc -w)"
  m_put fds_start "$(fd_idle_count 40)"

  # Untraced window: CPU time of the daemon and of its commands, RSS series.
  sim_note "untraced window of ${MEASURE_SECONDS}s: CPU time and resident size"
  c0=$(m_cycles) k0=$(m_ticks "$pid") r0=$(m_runtime_ms "$pid")
  : >"$RUN/rss.series"
  end=$(($(sim_uptime_cs) + MEASURE_SECONDS * 100))
  while [ "$(sim_uptime_cs)" -lt "$end" ]; do
    now_c=$(m_cycles)
    rss=$(m_status_kib "$pid" VmRSS)
    echo "$((now_c - c0)) $rss" >>"$RUN/rss.series"
    daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
    sleep 5
  done
  c1=$(m_cycles) k1=$(m_ticks "$pid") r1=$(m_runtime_ms "$pid")
  m_put cycles "$((c1 - c0))"
  m_put ticks_start "$k0"
  m_put ticks_end "$k1"
  m_put runtime_ms_start "$r0"
  m_put runtime_ms_end "$r1"
  m_put rss_series "$(tr '\n' ',' <"$RUN/rss.series")"
  m_put vmhwm_kib "$(m_status_kib "$pid" VmHWM)"
  m_put vmrss_kib "$(m_status_kib "$pid" VmRSS)"

  # Traced window: every spawn and every wait of the event loop.
  sim_note "traced window of ${MEASURE_TRACE_SECONDS}s: strace -f of spawns and waits"
  trace=$MEASURE_TRACE
  strace -f -tt -s 200 -o "$trace" \
    -e trace=process,poll,ppoll,epoll_wait,epoll_pwait,select,pselect6,nanosleep,clock_nanosleep \
    -p "$pid" 2>"$RUN/strace.err" &
  local tracer=$!
  sleep "$MEASURE_TRACE_SECONDS"
  kill -INT "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  m_put fds_end "$(fd_idle_count 40)"
  [ -s "$trace" ] || { SIM_FAILED="strace recorded nothing: $(cat "$RUN/strace.err")"; return 1; }
  daemon_running || { SIM_FAILED="portElect ended during the measurement"; return 1; }
  SIM_PASSED+=("figures written to $MEASURE_OUT")
}
