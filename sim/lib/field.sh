# Troubles met in the field, played on the ISP side of the node's cables,
# and the figures the field scenarios take from the stand-ins' records
# (bash, inside the sandbox; uses common.sh and isp.sh).

sim_now() { cut -d' ' -f1 /proc/uptime; }

# A line of the cable's own in the journal, as the stand-ins write theirs.
cable_journal() { echo "$(sim_now) cable: $*" >>"$RUN/journal"; }

# Sleeps until the uptime (in hundredths) $1.
sleep_until_cs() {
  local left=$(($1 - $(sim_uptime_cs)))
  [ "$left" -gt 0 ] && sleep "$((left / 100)).$(printf '%02d' $((left % 100)))"
  return 0
}

# isp_plug_late NAME PORT SECONDS: the ISP is plugged with its server
# stopped: the link comes up at once, the first answer (DHCP offer, PADO)
# only SECONDS later; from then on it answers as usual.
isp_plug_late() {
  local name=$1 port=$2 secs=$3
  isp_late_cancel "$name"
  isp_stop_server "$name"
  isp_plug "$name" "$port"
  (
    sleep_until_cs $(($(sim_uptime_cs) + secs * 100))
    rm -f "$(isp_dir "$name")/late.pid"
    isp_start_server "$name"
    sim_event "ISP '$name' answers from now on (${secs}s after link-up)"
  ) &
  echo $! >"$(isp_dir "$name")/late.pid"
}

# A late first answer still to come is not given: the ISP died before it.
isp_late_cancel() {
  local f pid
  f=$(isp_dir "$1")/late.pid
  pid=$(cat "$f" 2>/dev/null) || return 0
  rm -f "$f"
  kill "$pid" 2>/dev/null
  return 0
}

# isp_flap NAME HALF SECONDS: the link of the ISP's cable goes down and up
# again every HALF seconds for SECONDS seconds, then stays up.
isp_flap() {
  local name=$1 half=$2 secs=$3 port t0 k=0 state=down
  port=$(isp_port "$name")
  t0=$(sim_uptime_cs)
  sim_event "flap: port $port's link bounces every ${half}s for ${secs}s"
  while [ $((k * half)) -lt "$secs" ]; do
    sleep_until_cs $((t0 + k * half * 100))
    ip -n "isp-$name" link set "plug$port" "$state"
    cable_journal "port $port link $state"
    if [ "$state" = down ]; then state=up; else state=down; fi
    k=$((k + 1))
  done
  sleep_until_cs $((t0 + secs * 100))
  ip -n "isp-$name" link set "plug$port" up
  sim_event "flap over: port $port's link stays up"
}

# isp_move_between_polls NAME PORT: moves the ISP's cable to PORT right
# after the daemon's port poll has passed the last port, so that both the
# loss and the new link fall between two polls (one detection cycle).
isp_move_between_polls() {
  local name=$1 to=$2 last n
  last=$(tail -n 1 "$RUN/switch/phys_ports")
  n=$(poll_count "$last")
  wait_for 60 polls_past "$n" "$last" || return 1
  isp_unplug "$name"
  isp_plug "$name" "$to"
}

# ---------------------------------------------------------------- figures
# A point of the run for the counts below: "<uptime> <journal lines>".
run_mark() { echo "$(sim_now) $(wc -l <"$RUN/journal")"; }

# journal_since MARK PATTERN: how many journal lines after MARK match the
# (basic) regular expression.
journal_since() {
  tail -n +$((${1#* } + 1)) "$RUN/journal" | grep -c -- "$2"
}

layout_changes_since() { journal_since "$1" "swconfig: dev $BOARD_SWITCH load"; }
service_restarts_since() { journal_since "$1" 'init\.d: [a-z]* restart'; }
dial_restarts_since() { journal_since "$1" 'netd: call network reload'; }
# The same from the uptime $1 (hundredths) on, e.g. the world's last change.
dial_restarts_from_cs() {
  awk -v from="$1" '$1 * 100 >= from && /netd: call network reload/ { n++ } END { print n + 0 }' \
    "$RUN/journal"
}

# result_settled_since MARK VALUE: seconds from MARK until the result file
# took VALUE for the last time (the samples' record), e.g. "12.3"; 0.0 when
# it held VALUE at MARK already and kept it.
result_settled_since() {
  awk -v from="${1%% *}" -v want="$2" '
    $1 < from { before = $2 }
    $1 >= from {
      if ($2 == want) { if (at == "") at = (before == want) ? from : $1 } else at = ""
      before = $2
    }
    END { if (at == "") print "-"; else printf "%.1f\n", at - from }
  ' "$RUN/timeline.samples"
}

# seconds_in_since MARK PORT BRIDGE: how long port PORT had link and
# reached BRIDGE after MARK, by the samples.
seconds_in_since() {
  awk -v from="${1%% *}" -v port="$2" -v br="$3" -v now="$(sim_now)" '
    $1 >= from {
      if (on != "") total += $1 - on
      split($(port + 4), f, ",")
      on = (f[1] == "up" && f[2] == br) ? $1 : ""
    }
    END { if (on != "") total += now - on; printf "%.1f\n", total }
  ' "$RUN/timeline.samples"
}

# A figure for the summary, shown at once too.
SIM_FIGURES=()
figure() {
  sim_note "figure: $*"
  SIM_FIGURES+=("$*")
}

# ---------------------------------------------------------------- layouts
# The uplink on port $1: its port reaches br-wan, every other port br-lan,
# connected, switch mode 1.
uplink_on() {
  local p=$1 others
  others=$(board_ports_but "$p")
  all_of port_in "$p" br-wan ";" ports_in br-lan $others ";" result_is 0 ";" mode_is 1
}

# The search: every port in br-wan, switch mode 0, not connected.
searching() { all_of ports_in br-wan $BOARD_PORTS ";" result_is 1 ";" mode_is 0; }

# Starts the daemon and waits for its search to be laid out.
start_searching() {
  sim_start_daemon || return 1
  expect 60 "detecting: every port in br-wan, switch mode 0, not connected" searching
}
