#!/bin/bash
# Field runs: many simulated nodes side by side, each in namespaces of its
# own, playing random field events against the invariants and the model
# (sim/field/player.sh says what is checked).
#
#   sim/field-run.sh [--nodes N] [--minutes M | --events K] [--seed S]
#       N nodes (default 2), node i with seed S+i-1 (default S: 1), each for
#       M minutes or K events (default 40 events)
#   sim/field-run.sh --replay FILE [--times K]
#       plays one saved list (a failing-*.events of a run) exactly, K times
#       (default 1) at once, each up to the violation its header names (the
#       invariant at or after its event; past the list's end for a while)
#   sim/field-run.sh --tally DIR...
#       the figures of earlier runs (their records folders), each and in all
#   sim/field-run.sh --shrink FILE [--save NAME]
#       cuts a failing list to a short one that still breaks the same
#       invariant; --save writes it as the scenario sim/scenarios/field-NAME.sh
#   sim/field-run.sh --catch-faults [--nodes N] [--minutes M] [--seed S]
#       every fault daemon of the build (BUILD/fault-*), one fault run each
#       (default 2 nodes x 5 minutes: 10 node-minutes), with the
#       differential check; says for each whether it was caught, and when
#   With a fault build (--fault, --daemon-build) a violation is a catch only
#   when the good daemon (BUILD's) passes the same list, twice: a run checks
#   each failing list so (differential), and the shrinker keeps a cut only
#   while it fails on the fault build and passes on the good one.
#   options: --build DIR (default: build), --boards A,B,... (the nodes'
#       boards of sim/boards, taken in turn; default: every board), --board B
#       (replay, shrink: the board; default: the failing node's),
#       --daemon-build DIR (the daemon of another build, e.g. one made with
#       -DPORTELECT_FAULT=NAME), --fault NAME (the build's fault-NAME daemon),
#       --out DIR (default: BUILD/field-runs/<time>), --jobs J (shrink: lists
#       tried at once, default 4)
#
# A node that breaks an invariant prints its seed and board, the event list
# up to the violation and the commands that replay it (the list) and that
# play it from the seed. A seed means one list on a given board on every
# machine and awk (sim/field/generate.awk). Exit status: 0 no violation (a
# fault build: every node's violations confirmed as catches), 1 violations,
# 2 bad usage, 77 the node cannot run here.
set -u
SIM_HOME=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$SIM_HOME")
build=$top/build
daemon_build=""
nodes=2 minutes="" events="" seed=1 out="" replay="" shrink="" save="" jobs=4
boards="" board="" fault="" times=1 catch_faults=""

# The figures over the nodes of the records folders given.
tally() {
  local d
  for d in "$@"; do
    awk -F= -v d="$d" '
      FNR == 1 { n++ }
      $1 == "seconds" { s += $2 } $1 == "events" { e += $2 } $1 == "checks" { c += $2 }
      $1 == "result_reads" { r += $2 } $1 == "converged" { cv += $2 } $1 == "violations" { v += $2 }
      END { printf "%s: %d nodes, %.2f node-hours, %d events, %d invariant checks, %d result-file reads, converged %d times, %d violations\n", d, n, s / 3600, e, c, r, cv, v }
    ' "$d"/node*/summary 2>/dev/null
  done
  for d in "$@"; do cat "$d"/node*/summary 2>/dev/null; done | awk -F= '
    $1 == "seconds" { s += $2; n++ } $1 == "events" { e += $2 } $1 == "checks" { c += $2 }
    $1 == "violations" { v += $2 }
    END { printf "all: %d nodes, %.2f node-hours, %d events, %d invariant checks, %d violations\n", n, s / 3600, e, c, v }'
  # by invariant, and the boards' node-hours
  for d in "$@"; do cat "$d"/node*/summary 2>/dev/null; done | awk -F= '
    $1 == "violated" { sub(/^violated=/, ""); n = split($0, w, " "); for (i = 1; i <= n; i++) { split(w[i], kv, "="); by[kv[1]] += kv[2] } }
    END { for (k in by) printf "  %s %d\n", k, by[k] }' | sort
  for d in "$@"; do
    for n in "$d"/node*; do
      [ -f "$n/summary" ] && echo "$(cat "$n/board" 2>/dev/null) $(sed -n 's/^seconds=//p' "$n/summary")"
    done
  done | awk '{ s[$1] += $2 } END { for (b in s) printf "  board %s: %.2f node-hours\n", b, s[b] / 3600 }' | sort
}
[ "${1:-}" = --tally ] && { shift; tally "$@"; exit 0; }

while [ $# -gt 0 ]; do
  case $1 in
    --nodes) nodes=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --daemon-build) daemon_build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --replay) replay=$2; shift 2 ;;
    --shrink) shrink=$2; shift 2 ;;
    --save) save=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --boards) boards=$2; shift 2 ;;
    --board) board=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --times) times=$2; shift 2 ;;
    --catch-faults) catch_faults=1; shift ;;
    -h | --help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "field-run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in nodes seed jobs times ${minutes:+minutes} ${events:+events}; do
  case ${!v} in '' | *[!0-9]*) echo "field-run.sh: --$v needs a number" >&2; exit 2 ;; esac
done
# the generator's integers are exact below 2^31 on every awk
[ "${#seed}" -le 9 ] || { echo "field-run.sh: --seed takes up to 9 digits" >&2; exit 2; }
build=$(cd "$build" 2>/dev/null && pwd) || { echo "field-run.sh: no build folder $build" >&2; exit 2; }
[ -z "$out" ] && out=$build/field-runs/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$out" && out=$(cd "$out" && pwd)
[ -z "$events" ] && [ -z "$minutes" ] && events=40
if [ -z "$boards" ]; then
  boards=$(for f in "$SIM_HOME"/boards/*.board; do basename "$f" .board; done | paste -sd, -)
fi
IFS=, read -r -a board_list <<<"$boards"
for b in "${board_list[@]}" $board; do
  [ -f "$SIM_HOME/boards/$b.board" ] || { echo "field-run.sh: no board $b (sim/run.sh --boards)" >&2; exit 2; }
done
# what a replay needs besides the list and its board
extra=" --build $build"
[ -n "$daemon_build" ] && extra="$extra --daemon-build $(cd "$daemon_build" && pwd)"
[ -n "$fault" ] && extra="$extra --fault $fault"
differential=""
[ -n "$daemon_build$fault" ] && differential=1

# One node: run.sh's field scenario on board B with the node's settings;
# its records in DIR. Prints nothing; the node's output goes to DIR/run.log.
run_node() {
  local dir=$1 limit=$2 b=$3
  shift 3
  mkdir -p "$dir"
  echo "$b" >"$dir/board"
  env "$@" FIELD_OUT="$dir" FIELD_BOARD="$b" "$SIM_HOME/run.sh" --build "$build" --board "$b" \
    ${daemon_build:+--daemon-build "$daemon_build"} ${fault:+--fault "$fault"} \
    --timeout "$limit" field >"$dir/run.log" 2>&1
  echo $? >"$dir/rc"
}

# The same on the good daemon (BUILD's own), for the differential check.
run_good_node() {
  local daemon_build="" fault=""
  run_node "$@"
}

# A list's header: "# field list: seed S, board B, invariant I, event N".
header_of() { sed -n "s/^# field list: .*$1 \([^,]*\).*/\1/p" "$2" | head -n 1; }

# The board a list was found on: --board, its header's, the node folder's,
# else the first.
board_of() {
  local b
  b=$(header_of board "$1")
  [ -n "$b" ] && [ "$b" != "?" ] || b=$(cat "$(dirname "$1")/board" 2>/dev/null)
  echo "${board:-${b:-${board_list[0]}}}"
}

value() { sed -n "s/^$1=//p" "$2/summary" 2>/dev/null; }

# A list's bound: its gaps, the quiet times, the node's start and end.
list_limit() { awk '!/^#/ { t += $1 / 10 + ($2 == "quiet" ? 95 : 30) } END { printf "%d\n", t + 400 }' "$1"; }

# ---------------------------------------------------------------- runs
# The differential checks of every node's first FIELD_DIFF_LISTS failing
# lists (by event), FIELD_DIFF_JOBS lists at once (two good nodes each; 0:
# all at once), before the report reads their verdicts.
FIELD_DIFF_LISTS=${FIELD_DIFF_LISTS:-3}
FIELD_DIFF_JOBS=${FIELD_DIFF_JOBS:-0}
differential_all() {
  local d f
  for d in "$out"/node*; do
    [ "$(value violations "$d")" != 0 ] || continue
    for f in $(ls "$d"/failing-*.events 2>/dev/null | awk -F-e '{ n = $NF; sub(/\.events$/, "", n); print n, $0 }' |
      sort -n | head -n "$FIELD_DIFF_LISTS" | cut -d' ' -f2-); do
      (
        diff_dir_of "$f"
        if differential_check "$f" "$(cat "$d/board")"; then v=caught; else v=$DIFF_WHY; fi
        echo "$v" >"$DIFF_DIR/verdict"
      ) &
      [ "$FIELD_DIFF_JOBS" = 0 ] || while [ "$(jobs -rp | wc -l)" -ge "$FIELD_DIFF_JOBS" ]; do wait -n; done
    done
  done
  wait
}

report() {
  [ -z "$differential" ] || differential_all
  local d name total_s=0 total_e=0 total_c=0 total_v=0 total_conv=0 total_un=0 reads=0 bad=0 rc=0
  for d in "$out"/node*; do
    [ -d "$d" ] || continue
    name=${d##*/}
    if [ ! -f "$d/summary" ]; then
      if grep -q '^run.sh: .*\(missing\|root\|cannot\)' "$d/run.log" 2>/dev/null && [ "$(cat "$d/rc")" = 77 ]; then
        echo "$name: cannot run here: $(grep '^run.sh:' "$d/run.log" | head -n 1)"
        rc=77
        continue
      fi
      echo "$name: no record of the run (exit $(cat "$d/rc" 2>/dev/null)); $d/run.log:"
      tail -n 20 "$d/run.log" | sed 's/^/    /'
      bad=$((bad + 1))
      continue
    fi
    total_s=$((total_s + $(value seconds "$d")))
    total_e=$((total_e + $(value events "$d")))
    total_c=$((total_c + $(value checks "$d")))
    total_v=$((total_v + $(value violations "$d")))
    total_conv=$((total_conv + $(value converged "$d")))
    total_un=$((total_un + $(value unpredicted "$d")))
    reads=$((reads + $(value result_reads "$d")))
    printf '%s: %s, seed %s, %ss, %s events (%s skipped), %s checks, converged %s, violations %s %s\n' \
      "$name" "$(cat "$d/board" 2>/dev/null)" "$(value seed "$d")" "$(value seconds "$d")" "$(value events "$d")" "$(value skipped "$d")" \
      "$(value checks "$d")" "$(value converged "$d")" "$(value violations "$d")" "$(value violated "$d")"
    if [ "$(value violations "$d")" != 0 ]; then
      local b f caught=0
      b=$(cat "$d/board" 2>/dev/null)
      for f in "$d"/failing-*.events; do
        [ -f "$f" ] || continue
        echo "  FAILED: seed $(value seed "$d") on board $b, $name: $(sed -n 2p "$f" | sed 's/^# //')"
        echo "  the events up to it ($(grep -vc '^#' "$f")):"
        grep -v '^#' "$f" | sed 's/^/    /'
        echo "  replay: $0 --replay $f --board $b$extra"
        echo "  from the seed: $0 --nodes 1 --seed $(value seed "$d") --boards $b --events $(grep -vc '^#' "$f")$extra"
        echo "  shrink: $0 --shrink $f --board $b$extra"
        if [ -n "$differential" ]; then
          diff_dir_of "$f"
          if [ ! -f "$DIFF_DIR/verdict" ]; then
            echo "  differential: not checked (only the first $FIELD_DIFF_LISTS lists of a node are)"
          elif [ "$(cat "$DIFF_DIR/verdict")" = caught ]; then
            echo "  CAUGHT: the good daemon passed this list 2 times of 2 ($DIFF_DIR)"
            echo "$(header_of invariant "$f") $(header_of event "$f") $(sed -n "s/^\([0-9]*\)s event $(header_of event "$f") $(header_of invariant "$f"):.*/\1/p" "$d/violations" | head -n 1) $f" >>"$out/catches"
            caught=$((caught + 1))
          else
            echo "  not a catch: on the good daemon too ($(cat "$DIFF_DIR/verdict"); $DIFF_DIR)"
          fi
        fi
      done
      [ -n "$differential" ] && [ "$caught" -gt 0 ] || bad=$((bad + 1))
    fi
  done
  {
    echo "node_seconds=$total_s"
    echo "events=$total_e"
    echo "checks=$total_c"
    echo "result_reads=$reads"
    echo "converged=$total_conv"
    echo "unpredicted=$total_un"
    echo "violations=$total_v"
    echo "load=$(cut -d' ' -f1-3 /proc/loadavg)"
  } >"$out/totals"
  echo "== field: $(awk -v s="$total_s" 'BEGIN { printf "%.2f", s / 3600 }') node-hours, $total_e events," \
    "$total_c invariant checks (and $reads result-file reads), converged $total_conv times" \
    "($total_un quiet times unpredicted), $total_v violations; load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "   records: $out"
  if [ -n "$differential" ]; then
    echo "== differential: $(cat "$out/catches" 2>/dev/null | wc -l) catches confirmed on the good daemon ($build/portElect)"
    [ -s "$out/catches" ] && awk '{ printf "   %s after event %s (node ran %s s): %s\n", $1, $2, $3, $4 }' "$out/catches"
  fi
  [ "$rc" = 77 ] && [ "$bad" = 0 ] && return 77
  [ "$bad" = 0 ]
}

# ---------------------------------------------------------------- replay
invariant_of() { header_of invariant "$1"; }

# Plays list $1 on a node in $2, up to the violation its header names
# (invariant $3, at or after event $4; any when $3 is empty); true when
# that violation came. RUNNER: run_node (the daemon asked for) or
# run_good_node.
fails_with() {
  local list=$1 dir=$2 want=$3 at=${4:-0} runner=${RUNNER:-run_node}
  "$runner" "$dir" "$(list_limit "$list")" "$shrink_board" FIELD_LIST="$list" FIELD_STOP=1 \
    FIELD_WANT="$want" FIELD_WANT_EVENT="$at"
  [ -f "$dir/summary" ] && [ "$(value violations "$dir")" != 0 ] || return 1
  [ "$(value wanted_seen "$dir")" = 1 ]
}

# The good daemon passes list $1 (board $2): two plays at once, each with
# no violation at all. DIFF_WHY says what broke where it did not.
diff_dir_of() { DIFF_DIR=$out/diff-$(basename "$(dirname "$1")")-$(basename "$1" .events); }
differential_check() {
  local list=$1 k dir
  diff_dir_of "$list"
  mkdir -p "$DIFF_DIR"
  DIFF_WHY=""
  for k in 1 2; do
    run_good_node "$DIFF_DIR/good$k" "$(list_limit "$list")" "$2" FIELD_LIST="$list" &
  done
  wait
  for k in 1 2; do
    dir=$DIFF_DIR/good$k
    if [ ! -f "$dir/summary" ]; then
      DIFF_WHY="${DIFF_WHY:+$DIFF_WHY; }play $k: no record"
    elif [ "$(value violations "$dir")" != 0 ]; then
      DIFF_WHY="${DIFF_WHY:+$DIFF_WHY; }play $k: $(value violated "$dir")"
    fi
  done
  [ -z "$DIFF_WHY" ]
}

do_replay() {
  local list=$1 k want at
  [ -f "$list" ] || { echo "field-run.sh: no list $list" >&2; exit 2; }
  list=$(cd "$(dirname "$list")" && pwd)/${list##*/}
  want=$(invariant_of "$list")
  at=$(header_of event "$list")
  shrink_board=$(board_of "$list")
  echo "replaying $list ($(grep -vc '^#' "$list") events, seed $(header_of seed "$list"), board $shrink_board, up to ${want:-any violation}${at:+ at or after event $at}) $times time(s) in $out"
  for ((k = 1; k <= times; k++)); do
    run_node "$out/node-replay$k" "$(list_limit "$list")" "$shrink_board" FIELD_LIST="$list" FIELD_STOP=1 \
      FIELD_WANT="$want" FIELD_WANT_EVENT="${at:-0}" &
  done
  wait
  cp "$list" "$out/replay.list"
  report
  for ((k = 1; k <= times; k++)); do
    if [ "$(value wanted_seen "$out/node-replay$k")" = 1 ] && [ "$(value violations "$out/node-replay$k")" != 0 ]; then
      echo "replay $k: reproduced ${want:-a violation}"
    else
      echo "replay $k: ${want:-no violation} not reproduced"
    fi
  done
}

# ---------------------------------------------------------------- shrink
# Cuts chunks out of the list while the rest still breaks the same
# invariant: halves first, then quarters, down to single events
# (delta debugging). The lists of one pass are tried J at a time; the first
# in order that still fails is kept. With a fault build, a cut must also
# pass on the good daemon, twice.
do_shrink() {
  local list=$1 want cur n chunk i j k try found tries=0
  [ -f "$list" ] || { echo "field-run.sh: no list $list" >&2; exit 2; }
  want=$(invariant_of "$list")
  shrink_board=$(board_of "$list")
  cur=$out/shrink.list
  { grep '^# field list:' "$list" | head -n 1 | sed 's/, event [0-9]*$/, event 0/'
    sed -n 2p "$list" | grep '^#'
    grep -v '^#' "$list"; } >"$cur"
  echo "shrinking $list ($(grep -vc '^#' "$cur") events, invariant ${want:-any}, board $shrink_board${differential:+, differential}) in $out"
  n=$(grep -vc '^#' "$cur")
  chunk=$(((n + 1) / 2))
  while [ "$chunk" -ge 1 ]; do
    i=0
    while [ "$i" -lt "$n" ]; do
      # J cuts at once: [i, i+chunk), [i+chunk, i+2 chunk), ...
      local starts=()
      for ((j = 0; j < jobs && i + j * chunk < n; j++)); do starts+=($((i + j * chunk))); done
      for k in "${starts[@]}"; do
        try=$out/try-$tries-$k
        mkdir -p "$try"
        { grep '^#' "$cur"
          grep -v '^#' "$cur" | awk -v a="$k" -v b=$((k + chunk)) 'NR - 1 < a || NR - 1 >= b'; } >"$try.list"
        (
          fails_with "$try.list" "$try" "$want" 0 || exit 0
          if [ -n "$differential" ]; then
            out=$try differential_check "$try.list" "$shrink_board" || exit 0
          fi
          touch "$try/still-fails"
        ) &
      done
      wait
      found=""
      for k in "${starts[@]}"; do
        [ -f "$out/try-$tries-$k/still-fails" ] && { found=$k; break; }
      done
      if [ -n "$found" ]; then
        cp "$out/try-$tries-$found.list" "$cur"
        n=$(grep -vc '^#' "$cur")
        echo "  $n events still break ${want:-an invariant}${differential:+ (and pass on the good daemon)} (cut $chunk at $found)"
        i=$found
      else
        i=$((i + ${#starts[@]} * chunk))
      fi
      tries=$((tries + 1))
    done
    [ "$chunk" = 1 ] && break
    chunk=$(((chunk + 1) / 2))
    [ "$chunk" -gt "$n" ] && chunk=$n
  done
  echo "shrunk to $n events ($cur):"
  grep -v '^#' "$cur" | sed 's/^/    /'
  echo "$shrink_board" >"$out/board"
  echo "replay: $0 --replay $cur --board $shrink_board$extra"
  if [ -n "$save" ]; then
    local f=$SIM_HOME/scenarios/field-$save.sh
    {
      echo "SCENARIO_DESC=\"field sequence '$save': $n events that once broke ${want:-an invariant}\""
      echo "SCENARIO_NEEDS=\"pppoe pppoe-server\""
      echo
      echo "# $(sed -n 2p "$list" | sed 's/^# //')"
      echo "# $(head -n 1 "$list" | sed 's/^# //')"
      [ -z "$daemon_build$fault" ] || echo "# found with the daemon of${daemon_build:+ ${daemon_build##*/}}${fault:+ fault $fault}"
      echo "# board: $shrink_board (sim/run.sh --board $shrink_board field-$save)"
      echo "# shrunk by sim/field-run.sh --shrink; the node must now hold every invariant."
      echo "FIELD_SEED=$(header_of seed "$list")"
      echo "FIELD_LIST_TEXT='$(grep -v '^#' "$cur")'"
      echo
      echo '. "$SIM_HOME/field/player.sh"'
    } >"$f"
    echo "saved as the scenario field-$save: sim/run.sh --board $shrink_board field-$save"
  fi
}

# ---------------------------------------------------------------- fault catches
do_catch_faults() {
  local f faults="" rc=0 first
  for f in "$build"/fault-*/portElect; do [ -x "$f" ] && faults="$faults $(basename "$(dirname "$f")" | sed 's/^fault-//')"; done
  [ -n "$faults" ] || { echo "field-run.sh: the build has no fault daemon (portelect_fault_daemon)" >&2; exit 2; }
  echo "fault catches: ${faults# } on $nodes nodes x ${minutes:-5} minutes each, seeds from $seed; records in $out"
  for f in $faults; do
    "$0" --build "$build" --fault "$f" --nodes "$nodes" --minutes "${minutes:-5}" --seed "$seed" \
      ${boards:+--boards "$boards"} --out "$out/$f" >"$out/$f.log" 2>&1
    if [ -s "$out/$f/catches" ]; then
      # the nodes run side by side: until the first catch, each has run as
      # long as its node had
      first=$(sort -n -k3 "$out/$f/catches" | head -n 1)
      echo "$f: CAUGHT, $(wc -l <"$out/$f/catches") confirmed catch(es); the first $(echo "$first" | awk -v n="$nodes" \
        '{ printf "%s after event %s, %s s into its node: %.1f node-minutes of the fault daemon", $1, $2, $3, n * $3 / 60 }')"
    else
      echo "$f: NOT CAUGHT (see $out/$f.log)"
      rc=1
    fi
  done
  return $rc
}

if [ -n "$catch_faults" ]; then
  do_catch_faults
  exit $?
fi
if [ -n "$replay" ]; then
  do_replay "$replay"
  exit $?
fi
if [ -n "$shrink" ]; then
  do_shrink "$shrink"
  exit 0
fi

limit=$(( ${minutes:-0} * 60 + ${events:-0} * 40 + 600 ))
echo "field run: $nodes nodes, seeds $seed..$((seed + nodes - 1)), ${minutes:+$minutes minutes}${events:+$events events} each, boards $boards in turn; records in $out"
for ((i = 1; i <= nodes; i++)); do
  run_node "$out/node$i" "$limit" "${board_list[$(((i - 1) % ${#board_list[@]}))]}" FIELD_SEED=$((seed + i - 1)) ${minutes:+FIELD_MINUTES=$minutes} \
    ${events:+FIELD_EVENTS=$events} &
done
wait
report
