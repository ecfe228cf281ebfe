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
#                   the broker went, 0 after SIGTERM, 137 after SIGKILL) and
#                   is respawned as procd would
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
#   truth-NAME      the truth invariants of sim/lib/watch.sh (nine), each
#                   broken for longer than one cycle plus a margin
# Each failed check calls field_violation NAME DETAIL (the player's).

FIELD_LOOP_RATE=${FIELD_LOOP_RATE:-2000}
FIELD_RSS_SLACK=${FIELD_RSS_SLACK:-2048}
# A call waits for the cycle in progress: the longest holds the 7 s settle
# of a reload, 4 s of ISP-VLAN retries and a re-layout of some twenty
# commands, which take up to 3 s each on a loaded machine.
FIELD_BUS_BOUND=${FIELD_BUS_BOUND:-60}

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
    f=$RUN/node/tmp/portElection n=0
    while :; do
      if [ -e "$f" ]; then
        v=""
        IFS= read -r -d '' v <"$f"
        case $v in 0 | 1) ;; *) printf '%s %q\n' "$(cut -d' ' -f1 /proc/uptime)" "$v" >>"$RUN/result-file.bad" ;; esac
        n=$((n + 1))
        [ $((n % 20)) = 0 ] && echo "$n" >"$RUN/result-file.reads"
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
  local n
  n=0
  [ -f "$RUN/result-file.bad" ] && n=$(wc -l <"$RUN/result-file.bad")
  if [ "$n" -gt "$RESULT_BAD_SEEN" ]; then
    field_violation result-file "read as $(sed -n "$((RESULT_BAD_SEEN + 1))p" "$RUN/result-file.bad" | cut -d' ' -f2-)"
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

# procd's part: a daemon that ended is checked against what the event
# asked, and respawned.
supervise() {
  local st
  [ -f "$RUN/daemon.exit" ] || return 0
  st=$(cat "$RUN/daemon.exit")
  inv_count 1
  case " $DAEMON_EXPECT_EXIT " in
    *" $st "*) ;;
    *) field_violation daemon-life "portElect exited with status $st (the event asked for: ${DAEMON_EXPECT_EXIT:-none})" ;;
  esac
  DAEMON_EXPECT_EXIT=""
  RESPAWNS=$((RESPAWNS + 1))
  rm -f "$RUN/daemon.pid"
  sim_start_daemon >/dev/null || field_violation daemon-life "portElect could not be respawned"
  DAEMON_LIFE_CS=$(sim_uptime_cs) FD_BASE="" RSS_BASE=""
}

check_daemon() {
  local now n rss
  now=$(sim_uptime_cs)
  supervise
  if ! daemon_alive && [ ! -f "$RUN/daemon.exit" ]; then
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
  # descriptors and RSS, once a minute, from a settled life on
  if [ "$now" -ge "$NEXT_RES_CS" ] && [ $((now - DAEMON_LIFE_CS)) -ge 6000 ] && daemon_alive; then
    NEXT_RES_CS=$((now + 6000))
    n=$(fd_idle_count 8)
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
    if { [ "$since" -ge $(((5 + ${WATCH_MARGIN:-10}) * 100)) ] && [ $((cycles - TRUTH_CYCLES[$name])) -ge 2 ]; } ||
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

# One round of every invariant.
field_sample() {
  check_daemon
  check_result_file
  check_loop
  check_switch
  check_truth
}
