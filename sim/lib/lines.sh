# The run's timeline in text (bash, inside the sandbox): the uptime clock,
# the timeline's lines, the followers that show the daemon's console and the
# stand-ins' journal as they are written, and the waits on that clock.

sim_uptime_cs() {
  local up
  read -r up _ </proc/uptime
  echo "${up/./}"
}

# "  12.34s  source     text"; cs is the uptime in hundredths.
tl_line() {
  local cs=$1 src=$2 text=$3 el
  el=$((10#$cs - SIM_START_CS))
  ((el < 0)) && el=0
  printf '%4d.%02ds  %-9s %s\n' $((el / 100)) $((el % 100)) "$src" "$text"
}

sim_event() {
  tl_line "$(sim_uptime_cs)" "==>" "$*"
  echo "$(cut -d' ' -f1 /proc/uptime) event: $*" >>"$RUN/journal"
}

sim_note() { tl_line "$(sim_uptime_cs)" "sim" "$*"; }

# The daemon's console lines as they are written (level-0 lines only unless
# debug logging was switched on), without the terminal attributes.
follow_console() {
  local line lvl n=0
  tail -n +1 -F -s 0.2 "$RUN/console.log" 2>/dev/null | while IFS= read -r line; do
    n=$((n + 1))
    echo "$n" >"$RUN/followed.console.log"
    line=${line//$'\r'/}
    lvl=daemon
    [[ $line == $'\e[4m'* ]] && lvl=daemon.d
    line=${line//$'\e['[0-9]m/}
    [[ -z ${line// /} ]] && continue
    tl_line "$(sim_uptime_cs)" "$lvl" "$line"
  done
}

# The journal of the stand-ins; a port poll is shown only when its answer
# changes.
follow_journal() {
  local line up rest src text port n=0 cs shown=0
  declare -A last=()
  tail -n +1 -F -s 0.2 "$RUN/journal" 2>/dev/null | while IFS= read -r line; do
    n=$((n + 1))
    echo "$n" >"$RUN/followed.journal"
    up=${line%% *}
    # A stand-in's text that held a newline goes on in lines without an
    # uptime of their own: shown under the line they continue, if it was.
    if [[ ! $up =~ ^[0-9]+\.[0-9]+$ ]]; then
      ((shown)) && tl_line "$cs" "$src" "$line"
      continue
    fi
    cs=${up/./} shown=0
    rest=${line#* }
    src=${rest%%: *}
    text=${rest#*: }
    case $src in
      event) continue ;;
      port_detect.sh)
        port=${text%% *}
        [[ ${last[$port]:-} == "$text" ]] && continue
        last[$port]=$text
        ;;
    esac
    shown=1
    tl_line "$cs" "$src" "$text"
  done
}

start_followers() {
  touch "$RUN/console.log" "$RUN/journal"
  setsid bash -c "$(declare -f sim_uptime_cs tl_line follow_console); SIM_START_CS=$SIM_START_CS RUN=$RUN follow_console" &
  SIM_FOLLOWERS="$!"
  setsid bash -c "$(declare -f sim_uptime_cs tl_line follow_journal); SIM_START_CS=$SIM_START_CS RUN=$RUN follow_journal" &
  SIM_FOLLOWERS="$SIM_FOLLOWERS $!"
}

# A follower has shown every whole line of its file ($1: console.log or
# journal).
followed() {
  local n
  n=$(cat "$RUN/followed.$1" 2>/dev/null) || n=0
  [ "$n" -ge "$(wc -l <"$RUN/$1")" ]
}

stop_followers() {
  local p
  # let the last lines through
  [ -z "${SIM_FOLLOWERS:-}" ] || wait_for 10 all_of followed console.log ";" followed journal
  for p in ${SIM_FOLLOWERS:-}; do kill -- "-$p" 2>/dev/null || true; done
  SIM_FOLLOWERS=""
}

# Bounds are generous: a run on a loaded two-core machine must pass, and a
# wait ends as soon as its condition holds.

# wait_for SECONDS check...: true once the check holds.
wait_for() {
  local deadline=$(($(sim_uptime_cs) + $1 * 100))
  shift
  until "$@"; do
    [ "$(sim_uptime_cs)" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# Waits (up to $2 seconds) for a file to appear.
wait_file() { wait_for "$2" test -e "$1"; }
