# The invariants a field run checks all the time, on the stand-ins'
# records (bash, inside the sandbox; uses common.sh and hostile.sh):
#   loop            no bridge of the node carries more than FIELD_LOOP_RATE
#                   frames a second over two samples running (a bridging
#                   loop multiplies frames without end; the node's own
#                   traffic is a few frames a second)
#   result-file     /tmp/portElection holds exactly "0" or "1" whenever it
#                   is read, by a reader of its own that reads it every
#                   50 ms
#   daemon-life     the daemon runs, or ended as the event asked (255 after
#                   the broker went, 0 after SIGTERM, 137 after SIGKILL)
#   daemon-halted   procd, playing the init script's respawn values, never
#                   halts it (field/procd.sh)
#   daemon-bus      it answers a bus call within FIELD_BUS_BOUND s (a cycle
#                   in progress holds the call)
#   daemon-fds, daemon-rss
#                   its descriptors between cycles never above, its RSS never
#                   more than FIELD_RSS_SLACK kB above, what they were once
#                   its life had settled, three checks running
#   switch-table    the switch stand-in refused nothing of the last load
#                   (no section skipped, no value turned down), three
#                   samples running (a load in progress may show one for a
#                   moment)
#   result-missing  the result file, once written, is never gone
#   (LAN ports in br-wan while connected: the watch's one-wan)
#   status-event    within a life, the last portElect.status event's
#                   result is the result file's (past the grace)
#   stop-flags      an orderly stop (SIGTERM) leaves no detection bit on a
#                   device of the daemon's table
#   still-switch-loads, still-service-restarts, still-dial-restarts,
#   still-cpu       a still world (check_still) has no storm of switch
#                   loads, service restarts or dial restarts, and the daemon
#                   idles between cycles
#   truth-NAME      the truth invariants of sim/lib/watch.sh, each broken
#                   for longer than one cycle plus a margin
# Each failed check calls field_violation NAME DETAIL (the player's).

FIELD_LOOP_RATE=${FIELD_LOOP_RATE:-2000}
FIELD_RSS_SLACK=${FIELD_RSS_SLACK:-2048}
# A call waits for the cycle in progress: the longest holds the 7 s settle
# of a reload, 4 s of ISP-VLAN retries and a re-layout of some twenty
# commands, which take up to 3 s each on a loaded machine.
FIELD_BUS_BOUND=${FIELD_BUS_BOUND:-60}
FIELD_LEAK_FROM=${FIELD_LEAK_FROM:-20}
FIELD_LEAK_EVERY=${FIELD_LEAK_EVERY:-20}
# A still world (nothing changed for FIELD_SETTLE s, and the node in the
# model's layout: the quiet time converged)
# is watched for FIELD_STILL s more: at most one switch load and one
# layout's service restarts in it (a storm repeats them every cycle), and
# the daemon's own CPU time at most FIELD_CPU_PCT % of it. Dial restarts
# are counted from the world's last change: the daemon's rule allows three
# (a dead gateway's redials, some 10 s apart), then holds still.
FIELD_SETTLE=${FIELD_SETTLE:-30}
FIELD_STILL=${FIELD_STILL:-30}
FIELD_STILL_LOADS=${FIELD_STILL_LOADS:-1}
FIELD_STILL_RESTARTS=${FIELD_STILL_RESTARTS:-5}
FIELD_STILL_DIALS=${FIELD_STILL_DIALS:-3}
FIELD_CPU_PCT=${FIELD_CPU_PCT:-10}

INV_CHECKS=0
declare -A INV_BAD=()    # invariant -> consecutive failed samples, or since (cs)
declare -A INV_RX=()     # bridge -> "cs frames" of the last sample
DAEMON_EXPECT_EXIT=""    # the exit status the last event asked for
DAEMON_LIFE_CS=0         # uptime of this life's start
BUS_GONE_CS=0            # uptime of the last broker restart
FD_BASE="" RSS_BASE="" NEXT_RES_CS=0 NEXT_BUS_CS=0

inv_count() { INV_CHECKS=$((INV_CHECKS + $1)); }

# A failed sample of $1; the violation is raised after $2 failures running.
inv_fail_runs() {
  local n=$((${INV_BAD[$1]:-0} + 1))
  INV_BAD[$1]=$n
  [ "$n" -eq "$2" ] && field_violation "$1" "$3"
}
inv_ok() { INV_BAD[$1]=0; }

# ---------------------------------------------------------------- result file
# The reader runs beside the player: builtins only, so that it costs no
# process per read. It writes one line per bad read to result-file.bad.
result_reader_start() {
  (
    exec {nothing}<> <(:)
    f=$RUN/node/tmp/portElection n=0 seen=0
    while :; do
      if [ -e "$f" ]; then
        v="" seen=1
        IFS= read -r -d '' v <"$f"
        case $v in 0 | 1) ;; *) printf '%s %q\n' "$(cut -d' ' -f1 /proc/uptime)" "$v" >>"$RUN/result-file.bad" ;; esac
        n=$((n + 1))
        [ $((n % 20)) = 0 ] && echo "$n" >"$RUN/result-file.reads"
      elif [ "$seen" = 1 ]; then
        # once written, the file is always there (a reader of the node
        # takes a missing one as no answer)
        echo "$(cut -d' ' -f1 /proc/uptime) missing" >>"$RUN/result-file.bad"
        seen=0
      fi
      read -t 0.05 -u "$nothing" _
    done
  ) &
  RESULT_READER=$!
}
result_reader_stop() { kill "$RESULT_READER" 2>/dev/null; }
result_reads() { cat "$RUN/result-file.reads" 2>/dev/null || echo 0; }

RESULT_BAD_SEEN=0
check_result_file() {
  local n line
  n=0
  [ -f "$RUN/result-file.bad" ] && n=$(wc -l <"$RUN/result-file.bad")
  if [ "$n" -gt "$RESULT_BAD_SEEN" ]; then
    line=$(sed -n "$((RESULT_BAD_SEEN + 1))p" "$RUN/result-file.bad" | cut -d' ' -f2-)
    if [ "$line" = missing ]; then
      field_violation result-missing "/tmp/portElection is gone"
    else
      field_violation result-file "read as $line"
    fi
    RESULT_BAD_SEEN=$n
  fi
}

# ---------------------------------------------------------------- loops
check_loop() {
  local now line br rx prev rate
  now=$(sim_uptime_cs)
  while read -r br rx; do
    inv_count 1
    prev=${INV_RX[$br]:-}
    INV_RX[$br]="$now $rx"
    [ -n "$prev" ] || continue
    [ $((now - ${prev%% *})) -ge 50 ] || continue
    rate=$(((rx - ${prev#* }) * 100 / (now - ${prev%% *})))
    if [ "$rate" -gt "$FIELD_LOOP_RATE" ]; then
      inv_fail_runs "loop-$br" 2 "$br carries $rate frames/s (bound $FIELD_LOOP_RATE)"
    else
      inv_ok "loop-$br"
    fi
  done < <(ip -n node -s -o link show type bridge 2>/dev/null | awk '{
      name = $2; sub(/:$/, "", name)
      for (i = 1; i <= NF; i++) if ($i == "RX:") { rx = $(i + 9); break }
      print name, rx }')
}

# ---------------------------------------------------------------- the daemon
daemon_rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$(daemon_pid_now)/status" 2>/dev/null; }

# procd's part (field/procd.sh): a daemon that ended is checked against
# what the event asked, then respawned after procd's wait, or halted by its
# rules (a violation: on a router the node would be left without it).
RESPAWN_AT_CS="" DAEMON_HALTED=0
# uptime (cs) at which file $1 was last written
file_time_cs() {
  awk -v now="$(sim_uptime_cs)" -v t="$(date +%s.%N)" -v m="$(stat -c %.9Y "$1" 2>/dev/null || date +%s.%N)" \
    'BEGIN { printf "%d\n", now - (t - m) * 100 }'
}

supervise() {
  local st end runtime
  if [ -n "$RESPAWN_AT_CS" ]; then
    [ "$(sim_uptime_cs)" -ge "$RESPAWN_AT_CS" ] || return 0
    RESPAWN_AT_CS=""
    RESPAWNS=$((RESPAWNS + 1))
    rm -f "$RUN/daemon.pid"
    sim_start_daemon >/dev/null || field_violation daemon-life "portElect could not be respawned"
    DAEMON_LIFE_CS=$(sim_uptime_cs) FD_BASE="" RSS_BASE="" NEXT_RES_CS=0
    # a force lives in the process only: the new one detects again
    W_FORCE=""
    return 0
  fi
  [ "$DAEMON_HALTED" = 0 ] && [ -f "$RUN/daemon.exit" ] || return 0
  st=$(cat "$RUN/daemon.exit")
  end=$(file_time_cs "$RUN/daemon.exit")
  inv_count 1
  case " $DAEMON_EXPECT_EXIT " in
    *" $st "*) ;;
    *) field_violation daemon-life "portElect exited with status $st (the event asked for: ${DAEMON_EXPECT_EXIT:-none})" ;;
  esac
  DAEMON_EXPECT_EXIT=""
  runtime=$(((end - DAEMON_LIFE_CS) / 100))
  if procd_on_exit "$runtime"; then
    RESPAWN_AT_CS=$((end + PROCD_TIMEOUT * 100))
    sim_note "procd: portElect ended (status $st) after ${runtime} s, ${PROCD_COUNT} early end(s) running; started again in ${PROCD_TIMEOUT} s"
  else
    DAEMON_HALTED=1
    field_violation daemon-halted "procd halted portElect: $PROCD_COUNT ends each within ${PROCD_THRESHOLD} s of its start, the last after ${runtime} s (respawn $(procd_values))"
  fi
}

check_daemon() {
  local now n rss
  now=$(sim_uptime_cs)
  supervise
  if [ -z "$RESPAWN_AT_CS" ] && [ "$DAEMON_HALTED" = 0 ] && ! daemon_alive && [ ! -f "$RUN/daemon.exit" ]; then
    # between its end and the exit file there is a moment
    wait_for 10 test -f "$RUN/daemon.exit"
    supervise
  fi
  inv_count 1
  # a life just begun answers after its first cycle; a broker restart
  # takes it away
  if [ "$now" -ge "$NEXT_BUS_CS" ] && [ $((now - DAEMON_LIFE_CS)) -ge 3000 ] &&
    [ $((now - BUS_GONE_CS)) -ge 3000 ]; then
    NEXT_BUS_CS=$((now + 1500))
    inv_count 1
    if ! node_exec ubus -t "$FIELD_BUS_BOUND" call portElect vlan_conflict '{}' >/dev/null 2>&1; then
      [ -f "$RUN/daemon.exit" ] || [ $(($(sim_uptime_cs) - BUS_GONE_CS)) -lt 3000 ] ||
        field_violation daemon-bus "no answer to a bus call within ${FIELD_BUS_BOUND} s"
    fi
  fi
  # descriptors and RSS every FIELD_LEAK_EVERY s from the end of the first
  # cycle on (FIELD_LEAK_FROM s of life), so that most of a life is seen
  if [ "$now" -ge "$NEXT_RES_CS" ] && [ $((now - DAEMON_LIFE_CS)) -ge $((FIELD_LEAK_FROM * 100)) ] && daemon_alive; then
    NEXT_RES_CS=$((now + FIELD_LEAK_EVERY * 100))
    n=$(fd_idle_count 4)
    rss=$(daemon_rss_kb)
    [ -n "$rss" ] && [ "$n" -lt 100000 ] || return 0
    if [ -z "$FD_BASE" ]; then
      FD_BASE=$n RSS_BASE=$rss
      return 0
    fi
    inv_count 2
    if [ "$n" -gt "$FD_BASE" ]; then
      inv_fail_runs daemon-fds 3 "$n descriptors between cycles, $FD_BASE once settled: $(ls -l "/proc/$(daemon_pid_now)/fd" 2>/dev/null | awk 'NR > 1 { print $NF }' | sort | uniq -c | tr -s ' ' | paste -sd, -)"
    else
      inv_ok daemon-fds
    fi
    if [ "$rss" -gt $((RSS_BASE + FIELD_RSS_SLACK)) ]; then
      inv_fail_runs daemon-rss 3 "RSS $rss kB, $RSS_BASE kB once settled"
    else
      inv_ok daemon-rss
    fi
  fi
}

# ---------------------------------------------------------------- the switch
check_switch() {
  local why
  inv_count 1
  # what the switch refused of the last load (a section, or a value the
  # tool turns down); a table that it takes but that leaves a port without
  # a way is the layout's matter (the model's and the truth invariants')
  why=$( { grep -i 'refus' "$RUN/switch/why" 2>/dev/null
    sed 's/^/skipped /' "$RUN/switch/skipped" 2>/dev/null
    sed 's/^/refused /' "$RUN/switch/refused" 2>/dev/null; } | paste -sd';' -)
  if [ -n "$why" ]; then
    inv_fail_runs switch-table 3 "$why; table: $(switch_table)"
  else
    inv_ok switch-table
  fi
}

# ---------------------------------------------------------------- truth
# The truth invariants' one-sample function of sim/lib/watch.sh. A field run
# samples them itself (the sandbox's own watch loop ends at the first
# lasting violation; a field run goes on and counts them all), with the
# watch's grace: broken for one cycle and WATCH_MARGIN seconds, with two
# cycles begun since, or for WATCH_IDLE seconds without them. Each lasting
# break is one violation, until it mends.
TRUTH_FN=""
truth_init() {
  declare -F watch_sample >/dev/null || return 0
  TRUTH_FN=watch_sample
  # the field run samples on its own
  declare -F watch_stop >/dev/null && watch_stop
}

declare -A TRUTH_SINCE=() TRUTH_CYCLES=() TRUTH_RAISED=()
# the watch's margin of invariant $1 (some have their own)
truth_margin() {
  if declare -F watch_margin >/dev/null; then watch_margin "$1"; else echo "${WATCH_MARGIN:-10}"; fi
}
NEXT_TRUTH_CS=0
check_truth() {
  local out line name now cycles seen=" " since
  [ -n "$TRUTH_FN" ] || return 0
  now=$(sim_uptime_cs)
  # a sample asks the bus and arpings the gateway: every 2 s is enough
  # against the grace
  [ "$now" -ge "$NEXT_TRUTH_CS" ] || return 0
  NEXT_TRUTH_CS=$((now + 200))
  out=$("$TRUTH_FN" 2>/dev/null)
  cycles=$(watch_cycles)
  inv_count 1
  while IFS= read -r line; do
    case $line in "invariant "*) ;; *) continue ;; esac
    name=${line#invariant }
    name=${name%%:*}
    seen="$seen$name "
    if [ -z "${TRUTH_SINCE[$name]:-}" ]; then
      TRUTH_SINCE[$name]=$now TRUTH_CYCLES[$name]=$cycles
      continue
    fi
    [ -z "${TRUTH_RAISED[$name]:-}" ] || continue
    since=$((now - TRUTH_SINCE[$name]))
    if { [ "$since" -ge $(((5 + $(truth_margin "$name")) * 100)) ] && [ $((cycles - TRUTH_CYCLES[$name])) -ge 2 ]; } ||
      [ "$since" -ge $((${WATCH_IDLE:-120} * 100)) ]; then
      field_violation "truth-$name" "${line#invariant "$name": } (for $((since / 100)) s, $((cycles - TRUTH_CYCLES[$name])) cycles)"
      TRUTH_RAISED[$name]=1
    fi
  done <<<"$out"
  # mended ones are forgotten
  for name in "${!TRUTH_SINCE[@]}"; do
    case $seen in *" $name "*) ;; *) unset "TRUTH_SINCE[$name]" "TRUTH_CYCLES[$name]" "TRUTH_RAISED[$name]" ;; esac
  done
}

# ---------------------------------------------------------------- lasting breaks
# A break of invariant $1 (detail $2) that lasts the watch's grace is one
# violation, until it mends (lasting_ok $1).
declare -A LAST_SINCE=() LAST_CYCLES=() LAST_RAISED=()
lasting_break() {
  local name=$1 now since cycles
  now=$(sim_uptime_cs)
  cycles=$(watch_cycles)
  if [ -z "${LAST_SINCE[$name]:-}" ]; then
    LAST_SINCE[$name]=$now LAST_CYCLES[$name]=$cycles
    return 0
  fi
  [ -z "${LAST_RAISED[$name]:-}" ] || return 0
  since=$((now - LAST_SINCE[$name]))
  if { [ "$since" -ge $(((5 + ${WATCH_MARGIN:-10}) * 100)) ] && [ $((cycles - LAST_CYCLES[$name])) -ge 2 ]; } ||
    [ "$since" -ge $((${WATCH_IDLE:-120} * 100)) ]; then
    field_violation "$name" "$2 (for $((since / 100)) s, $((cycles - LAST_CYCLES[$name])) cycles)"
    LAST_RAISED[$name]=1
  fi
}
lasting_ok() { unset "LAST_SINCE[$1]" "LAST_CYCLES[$1]" "LAST_RAISED[$1]"; }

# ---------------------------------------------------------------- the status event
# The portElect.status events, received beside the player (one line each:
# the uptime, then the event). Within a life, once an event came, the last
# one's result is what the result file holds (past the watch's grace).
status_listener_start() {
  [ -n "${STATUS_LISTENER:-}" ] && kill "$STATUS_LISTENER" 2>/dev/null
  (
    node_exec ubus -S listen portElect.status 2>/dev/null | while IFS= read -r line; do
      read -r up _ </proc/uptime
      echo "$up $line"
    done >>"$RUN/status-events"
  ) &
  STATUS_LISTENER=$!
}
status_listener_stop() { [ -z "${STATUS_LISTENER:-}" ] || kill "$STATUS_LISTENER" 2>/dev/null; }

check_status_event() {
  local last t r res
  [ -s "$RUN/status-events" ] && daemon_alive || { lasting_ok status-event; return 0; }
  last=$(tail -n 1 "$RUN/status-events")
  t=${last%% *}
  t=${t%.*}
  # an event of an earlier life tells nothing of this one
  [ $((t * 100)) -ge "$DAEMON_LIFE_CS" ] || { lasting_ok status-event; return 0; }
  r=$(printf '%s' "$last" | sed -n 's/.*"result":\(-\{0,1\}[0-9]*\).*/\1/p')
  res=$(result_file)
  inv_count 1
  if [ -n "$r" ] && [ "$r" != "$res" ]; then
    lasting_break status-event "the last portElect.status event says result $r, /tmp/portElection holds $res"
  else
    lasting_ok status-event
  fi
}

# ---------------------------------------------------------------- an orderly stop
# After SIGTERM (status 0) no device of the daemon's table (the ports the
# status object named just before the stop, $1) keeps a detection bit: the
# daemon clears its dialed flags. Devices outside the table (names of
# earlier layouts) are not the stop's. Read at once; a bit written after the
# end is the module's new mark (it stays loaded), not the daemon's.
check_stop_flags() {
  local devs=" $1 " left
  [ -f "$RUN/daemon.exit" ] && [ "$(cat "$RUN/daemon.exit")" = 0 ] && [ -n "$1" ] || return 0
  inv_count 1
  left=$(awk -v devs="$devs" '{ w = $2; sub(/^0x/, "", w)
      if (substr(w, 1, 2) != "00" && index(devs, " " $1 " ")) print $1, $2 }' "$RUN/flags" 2>/dev/null | paste -sd, -)
  [ -n "$left" ] || return 0
  awk -v f="$(stat -c %.9Y "$RUN/flags" 2>/dev/null || echo 0)" -v e="$(stat -c %.9Y "$RUN/daemon.exit")" \
    'BEGIN { exit !(f > e) }' && return 0
  field_violation stop-flags "after an orderly stop: $left"
}

# The devices of the daemon's table, as its status object names them.
table_devices() {
  daemon_status | grep -o '"device":"[^"]*","link"' | cut -d'"' -f4 | sort -u | paste -sd' ' -
}

# ---------------------------------------------------------------- a still world
daemon_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$(daemon_pid_now)/stat" 2>/dev/null; }

# Called at a quiet time once the node converged: waits (sampling) until the
# world has been still for FIELD_SETTLE s, then watches FIELD_STILL s more.
# A world that changes meanwhile (a late answer) is not still: no check.
check_still() {
  local from mark pid cpu0 cpu1 t0 t1 loads restarts dials share changed=$W_CHANGED
  from=$((W_CHANGED + FIELD_SETTLE * 100))
  [ "$(sim_uptime_cs)" -ge "$from" ] || wait_sampling $(((from - $(sim_uptime_cs)) / 10 + 1))
  [ "$STOPPING" = 0 ] && [ "$W_CHANGED" = "$changed" ] && daemon_alive || return 0
  mark=$(run_mark)
  pid=$(daemon_pid_now)
  t0=$(sim_uptime_cs)
  cpu0=$(daemon_cpu_ticks)
  wait_sampling $((FIELD_STILL * 10))
  [ "$STOPPING" = 0 ] && [ "$W_CHANGED" = "$changed" ] && [ "$(daemon_pid_now)" = "$pid" ] && daemon_alive || return 0
  cpu1=$(daemon_cpu_ticks)
  t1=$(sim_uptime_cs)
  loads=$(layout_changes_since "$mark")
  restarts=$(service_restarts_since "$mark")
  dials=$(dial_restarts_from_cs "$changed")
  inv_count 4
  STILL_WINDOWS=$((STILL_WINDOWS + 1))
  [ "$loads" -le "$FIELD_STILL_LOADS" ] ||
    field_violation still-switch-loads "$loads switch table loads in $FIELD_STILL s of a still world (bound $FIELD_STILL_LOADS)"
  [ "$restarts" -le "$FIELD_STILL_RESTARTS" ] ||
    field_violation still-service-restarts "$restarts service restarts in $FIELD_STILL s of a still world (bound $FIELD_STILL_RESTARTS)"
  [ "$dials" -le "$FIELD_STILL_DIALS" ] ||
    field_violation still-dial-restarts "$dials dial restarts since the world last changed, $(((t1 - changed) / 100)) s ago (bound $FIELD_STILL_DIALS)"
  if [ -n "$cpu0" ] && [ -n "$cpu1" ]; then
    # ticks are 1/100 s, like the uptime's hundredths
    share=$(((cpu1 - cpu0) * 100 / (t1 - t0 + 1)))
    [ "$share" -le "$FIELD_CPU_PCT" ] ||
      field_violation still-cpu "portElect used ${share}% of a CPU over $(((t1 - t0) / 100)) s of a still world (bound $FIELD_CPU_PCT%)"
  fi
}
STILL_WINDOWS=0

# One round of every invariant.
field_sample() {
  check_daemon
  check_result_file
  check_loop
  check_switch
  check_status_event
  check_truth
}
