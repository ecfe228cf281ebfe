# The field run on one node: plays a list of field events (generated from a
# seed, or given), samples the invariants all the time, checks convergence
# against the model, and writes what it did. Sourced by the field scenarios
# (sim/scenarios/field.sh and the saved regression sequences).
#
# Settings from the environment:
#   FIELD_SEED     the generator's seed (default 1)
#   FIELD_EVENTS   how many events to generate (default 40)
#   FIELD_MINUTES  stop after this many minutes (the list is made long enough)
#   FIELD_LIST     a file of events to play instead (a replay)
#   FIELD_OUT      where the run's records go (default: not kept)
#   FIELD_STOP     1: stop at the violation asked for (replays and the
#                  shrinker): FIELD_WANT's (any when empty) raised at or
#                  after event FIELD_WANT_EVENT (default 0)
#   FIELD_BOARD    the board's name, for the lists' headers
#   FIELD_RESPAWN  "THRESHOLD TIMEOUT RETRY" (or off) for procd, in place of
#                  the init script's (PORTELECT_SIM_INIT)
#   FIELD_QUIET    the convergence bound in seconds (default 90, see below)
# A scenario may set FIELD_LIST_TEXT: the list itself.
#
# The list: one event a line, "GAP KIND ARGS...", GAP in tenths of a second
# to wait before it; "#" lines are comments (see field/generate.awk).
#
# The convergence bound: a change is seen within one 5 s cycle; the reset,
# the restart of the dial and the search take two more; the slowest dial
# (PPPoE discovery, a DHCP client backing off) takes up to 30 s; the choice
# and the new layout one or two cycles more: 6 cycles and 30 s, 60 s on an
# idle machine. Parallel nodes on a loaded machine stall the kernel's
# network locks for seconds at times: 30 s more for that.

. "$SIM_HOME/lib/hostile.sh"
. "$SIM_HOME/field/procd.sh"
. "$SIM_HOME/field/model.sh"
. "$SIM_HOME/field/invariants.sh"
. "$SIM_HOME/field/events.sh"

FIELD_SEED=${FIELD_SEED:-}
FIELD_EVENTS=${FIELD_EVENTS:-40}
FIELD_MINUTES=${FIELD_MINUTES:-}
FIELD_LIST=${FIELD_LIST:-}
FIELD_OUT=${FIELD_OUT:-}
FIELD_STOP=${FIELD_STOP:-0}
FIELD_WANT=${FIELD_WANT:-}
FIELD_WANT_EVENT=${FIELD_WANT_EVENT:-0}
FIELD_BOARD=${FIELD_BOARD:-${SIM_BOARD:-}}
# a replay looks this long past the list's end for the violation asked for
FIELD_TAIL=${FIELD_TAIL:-150}
FIELD_MAX_LISTS=${FIELD_MAX_LISTS:-40}
FIELD_QUIET=${FIELD_QUIET:-90}

EVENT_NO=0 PLAYED=0 SKIPPED=0 FAILED_EVENTS=0 RESPAWNS=0
CONVERGED=0 UNPREDICTED=0 VIOLATIONS=0 STOPPING=0 WANT_SEEN=0 LISTS=0
declare -A VIOLATED=()   # invariant -> count
declare -A LISTED=()     # "invariant event" -> its list is written
FIELD_LINES=()

field_out() { [ -n "$FIELD_OUT" ] && cat >>"$FIELD_OUT/$1"; return 0; }

# The header of a list: what it replays and on which board.
list_header() {
  echo "# field list: seed $FIELD_SEED, board ${FIELD_BOARD:-?}, invariant $1, event $2"
  echo "# $1 after event $2: $3"
}

field_violation() {
  local name=$1 detail=$2 el f
  el=$((($(sim_uptime_cs) - SIM_START_CS) / 100))
  VIOLATIONS=$((VIOLATIONS + 1))
  VIOLATED[$name]=$((${VIOLATED[$name]:-0} + 1))
  tl_line "$(sim_uptime_cs)" "VIOLATED" "$name: $detail (after event $EVENT_NO)"
  echo "${el}s event $EVENT_NO $name: $detail" | field_out violations
  # each violation's list, up to its event, so that every one can be
  # replayed (the first of each invariant after each event)
  if [ -n "$FIELD_OUT" ] && [ -z "${LISTED[$name $EVENT_NO]:-}" ] && [ "$LISTS" -lt "$FIELD_MAX_LISTS" ]; then
    LISTED[$name $EVENT_NO]=1
    LISTS=$((LISTS + 1))
    f=$FIELD_OUT/failing-$name-e$EVENT_NO
    {
      list_header "$name" "$EVENT_NO" "$detail"
      printf '%s\n' "${FIELD_LINES[@]:0:$EVENT_NO}"
    } >"$f.events"
    picture "VIOLATED: $name" | field_out "${f##*/}.picture"
  fi
  if [ -z "$FIELD_WANT" ] || { [ "$name" = "$FIELD_WANT" ] && [ "$EVENT_NO" -ge "$FIELD_WANT_EVENT" ]; }; then
    WANT_SEEN=1
    [ "$FIELD_STOP" = 1 ] && STOPPING=1
  fi
  return 0
}

# Sleeps $1 tenths of a second, sampling the invariants all the while.
wait_sampling() {
  local end=$(($(sim_uptime_cs) + $1 * 10))
  while [ "$(sim_uptime_cs)" -lt "$end" ] && [ "$STOPPING" = 0 ]; do
    field_sample
    [ "$(sim_uptime_cs)" -lt "$end" ] && sleep 0.5
  done
}

# The node's layout in a line, for a failed convergence.
layout_line() {
  local p out=""
  for p in $BOARD_PORTS; do out="$out port $p: $(port_link "$p") $(port_bridge "$p");"; done
  echo "$out mode $(switch_mode), result $(result_file), br-wan: $(bridge_members br-wan)"
}

# Once the world has been quiet for the bound, the node is in the model's
# layout, held for 2 s.
converge() {
  local expect since="" deadline
  expect=$(model_expect)
  if [ "$expect" = - ]; then
    UNPREDICTED=$((UNPREDICTED + 1))
    wait_sampling 50
    return 0
  fi
  deadline=$W_CHANGED
  [ "$deadline" -ge "$(sim_uptime_cs)" ] || deadline=$(sim_uptime_cs)
  deadline=$((deadline + FIELD_QUIET * 100))
  while [ "$STOPPING" = 0 ]; do
    field_sample
    inv_count 1
    if model_holds; then
      [ -n "$since" ] || since=$(sim_uptime_cs)
      if [ $(($(sim_uptime_cs) - since)) -ge 200 ]; then
        CONVERGED=$((CONVERGED + 1))
        sim_note "converged: $expect"
        # the start's bare node is still too, but the lists' quiet times
        # watch still worlds that are worth it
        [ "${1:-}" = start ] || check_still
        return 0
      fi
    else
      since=""
      if [ "$(sim_uptime_cs)" -ge "$deadline" ]; then
        field_violation "convergence-$(model_case)" "expected $expect within ${FIELD_QUIET}s of quiet; $(layout_line)"
        return 0
      fi
    fi
    sleep 0.5
  done
}

field_setup() {
  local e n kind net
  for e in $FIELD_ISPS; do
    n=${e%%:*} e=${e#*:} kind=${e%%:*} net=${e#*:}
    [ "$net" = - ] && net=""
    isp_create "$n" "$kind" $net >/dev/null || return 1
    [ "$kind" = vlan ] && echo "$FIELD_ISP_TAG" >"$(isp_dir "$n")/vlan"
    W_AT[$n]=""
  done
  # the static WAN's address, there for when the protocol becomes static
  node_exec sh -c "uci set network.wan.ipaddr=$BOARD_STATIC_IP && uci set network.wan.netmask=255.255.255.0 &&
    uci set network.wan.gateway=$BOARD_STATIC_GW && uci commit network"
}

field_list() {
  if [ -n "${FIELD_LIST_TEXT:-}" ]; then
    printf '%s\n' "$FIELD_LIST_TEXT"
  elif [ -n "$FIELD_LIST" ]; then
    cat "$FIELD_LIST"
  else
    local count=$FIELD_EVENTS
    [ -z "$FIELD_MINUTES" ] || count=$((FIELD_MINUTES * 60))
    awk -v seed="$FIELD_SEED" -v count="$count" -v ports="$BOARD_PORTS" -f "$SIM_HOME/field/generate.awk"
  fi
}

play_line() {
  local gap=$1 kind=$2 rc
  shift 2
  wait_sampling "$gap"
  [ "$STOPPING" = 0 ] || return 0
  if [ "$kind" = quiet ]; then
    converge
    rc=0
  elif declare -F "ev_$kind" >/dev/null; then
    "ev_$kind" "$@"
    rc=$?
  else
    rc=1
  fi
  case $rc in
    0) PLAYED=$((PLAYED + 1)) st=played ;;
    3) SKIPPED=$((SKIPPED + 1)) st=skipped ;;
    *) FAILED_EVENTS=$((FAILED_EVENTS + 1)) st=failed ;;
  esac
  echo "$(($(sim_uptime_cs) - SIM_START_CS)) $EVENT_NO $st $kind $*" | field_out played
}

scenario_run() {
  local line end="" t0 k h
  # a replayed list keeps the seed it came from (its header)
  if [ -z "$FIELD_SEED" ] && [ -n "$FIELD_LIST" ]; then
    h=$(sed -n 's/^# field list: seed \([0-9]*\),.*/\1/p' "$FIELD_LIST" | head -n 1)
    FIELD_SEED=${h:-}
  fi
  FIELD_SEED=${FIELD_SEED:-1}
  while IFS= read -r line; do
    case $line in '#'* | '') continue ;; esac
    FIELD_LINES+=("$line")
  done < <(field_list)
  [ -z "$FIELD_OUT" ] || { mkdir -p "$FIELD_OUT"; { echo "# field list: seed $FIELD_SEED, board ${FIELD_BOARD:-?}"; printf '%s\n' "${FIELD_LINES[@]}"; } >"$FIELD_OUT/events.list"; }
  t0=$(sim_uptime_cs)
  [ -z "$FIELD_MINUTES" ] || end=$((t0 + FIELD_MINUTES * 6000))
  sim_note "field run: seed $FIELD_SEED, ${#FIELD_LINES[@]} events in the list${FIELD_MINUTES:+, for $FIELD_MINUTES minutes}"
  field_setup || return 1
  procd_setup "${FIELD_RESPAWN:-$(procd_respawn_of "${PORTELECT_SIM_INIT:-/nonexistent}" 2>/dev/null || echo "3600 5 5")}"
  sim_note "procd respawn: $(procd_values)"
  truth_init
  [ -n "$TRUTH_FN" ] && sim_note "truth invariants: $TRUTH_FN of lib/watch.sh"
  result_reader_start
  status_listener_start
  sim_start_daemon || return 1
  DAEMON_LIFE_CS=$(sim_uptime_cs)
  world_changed
  converge start
  for k in "${!FIELD_LINES[@]}"; do
    [ "$STOPPING" = 0 ] || break
    [ -z "$end" ] || [ "$(sim_uptime_cs)" -lt "$end" ] || break
    EVENT_NO=$((k + 1))
    # shellcheck disable=SC2086
    play_line ${FIELD_LINES[$k]}
  done
  # the end of the list is a quiet time too
  [ "$STOPPING" = 1 ] || converge
  # a replay asked for one violation: it may come some time after the end
  if [ "$FIELD_STOP" = 1 ] && [ "$WANT_SEEN" = 0 ] && [ "$STOPPING" = 0 ]; then
    wait_sampling $((FIELD_TAIL * 10))
  fi
  result_reader_stop
  status_listener_stop
  field_report
}

field_report() {
  local secs name vs=""
  secs=$((($(sim_uptime_cs) - SIM_START_CS) / 100))
  for name in "${!VIOLATED[@]}"; do vs="$vs $name=${VIOLATED[$name]}"; done
  {
    echo "seed=$FIELD_SEED"
    echo "seconds=$secs"
    echo "events=$EVENT_NO"
    echo "played=$PLAYED"
    echo "skipped=$SKIPPED"
    echo "failed_events=$FAILED_EVENTS"
    echo "checks=$INV_CHECKS"
    echo "result_reads=$(result_reads)"
    echo "converged=$CONVERGED"
    echo "unpredicted=$UNPREDICTED"
    echo "respawns=$RESPAWNS"
    echo "still_windows=$STILL_WINDOWS"
    echo "violations=$VIOLATIONS"
    echo "violated=${vs# }"
    echo "wanted_seen=$WANT_SEEN"
  } | field_out summary
  echo
  echo "== field run: seed $FIELD_SEED, ${secs}s, events $EVENT_NO (played $PLAYED, skipped $SKIPPED, failed $FAILED_EVENTS)"
  echo "   invariant checks: $INV_CHECKS, result file reads: $(result_reads), converged: $CONVERGED, unpredicted quiet times: $UNPREDICTED, respawns: $RESPAWNS"
  echo "   violations: $VIOLATIONS${vs:+ ($vs )}"
  if [ "$VIOLATIONS" -gt 0 ]; then
    SIM_FAILED="$VIOLATIONS violations:$vs"
    return 1
  fi
  SIM_PASSED+=("$EVENT_NO events, $INV_CHECKS invariant checks, converged $CONVERGED times, no violation")
}
