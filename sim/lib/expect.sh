# The scenario's checks (bash, inside the sandbox): the predicates a step
# waits for, and expect, hold and step, which record what passed and what
# failed for the summary.

SIM_PASSED=()
SIM_FAILED=""

result_is() { [ "$(result_file)" = "$1" ]; }
port_in() { [ "$(port_bridge "$1")" = "$2" ]; }
ports_in() {
  local br=$1 p
  shift
  for p in "$@"; do port_in "$p" "$br" || return 1; done
}
# Node device $1 is in bridge $2.
dev_in() { [ "$(node_masters | awk -v d="$1" '$1 == d { print $2 }')" = "$2" ]; }
# The daemon recorded switch port $1 as the WAN port.
wan_port_is() { [ "$(cat "$RUN/node/tmp/switch_wan_port" 2>/dev/null)" = "$1" ]; }
not() { ! "$@"; }

# The ISP VLAN's search (mode 3): VLAN ISP_VLAN_ID tagged on every port and
# the LAN CPU port, its device on the LAN base device (eth1.<vid>) in br-wan,
# not connected.
vlan_searching() {
  all_of mode_is 3 ";" dev_in "$BOARD_LAN_ETH.$ISP_VLAN_ID" br-wan ";" result_is 1
}

# The ISP VLAN found on port $1 (mode 4): tagged on that port and the WAN
# CPU port, its device on the WAN base device (eth0.<vid>) in br-wan, the other ports in br-lan,
# connected, port $1 recorded as the WAN port.
vlan_uplink_on() {
  local p=$1 others
  others=$(board_ports_but "$p")
  all_of mode_is 4 ";" port_in "$p" br-wan ";" dev_in "$BOARD_WAN_ETH.$ISP_VLAN_ID" br-wan ";" \
    ports_in br-lan $others ";" result_is 0 ";" wan_port_is "$p"
}

# The daemon took port $1 as the dialed port from the switch's address
# table (its mask line names that port alone).
dialed_port_from_arl() { console_has "vlan_port_id_hex is $((1 << $1)), ret is $1"; }

# The applied table is the layout of mode $1 (modes 0 and 2 share theirs).
mode_is() {
  case $1 in
    0 | 2) [ "$(switch_mode)" = 0/2 ] ;;
    *) [ "$(switch_mode)" = "$1" ] ;;
  esac
}
daemon_exit_is() { [ -f "$RUN/daemon.exit" ] && [ "$(cat "$RUN/daemon.exit")" = "$1" ]; }
console_has() { grep -a -q -- "$1" "$RUN/console.log"; }
journal_has() { grep -a -q -- "$1" "$RUN/journal"; }

# No device of the node carries a detection bit any more.
detection_flags_clear() {
  ! awk '{ w = $2; sub(/^0x/, "", w); if (substr(w, 1, 2) != "00") bad = 1 } END { exit !bad }' \
    "$RUN/flags" 2>/dev/null
}

# All of: "check arg..." ";" "check arg..."
all_of() {
  local cmd=()
  for a in "$@"; do
    if [ "$a" = ";" ]; then
      "${cmd[@]}" || return 1
      cmd=()
    else
      cmd+=("$a")
    fi
  done
  [ ${#cmd[@]} -eq 0 ] || "${cmd[@]}"
}

# What the switch says about a failed check: "; switch: WHY" or nothing.
switch_failure() {
  local why
  why=$(switch_why)
  [ -z "$why" ] || printf '; switch: %s' "$why"
}

# expect SECONDS "what is expected" check [args...]: waits until the check
# holds within SECONDS and has held for SIM_SETTLE seconds more (a layout
# passes through other states while the daemon rewrites it), then draws the
# layout. A miss ends the scenario as failed.
#
# The scenarios' bounds are what an idle machine needs, with room; a busy
# one stalls a step for a minute at times (parallel runs wait on the
# kernel's network locks), so each bound counts SIM_SLOW times. A passing
# run takes no longer for it.
SIM_SETTLE=2
SIM_SLOW=${SIM_SLOW:-3}
expect() {
  local secs=$(($1 * SIM_SLOW)) what=$2 start deadline since="" took
  shift 2
  start=$(sim_uptime_cs)
  deadline=$((start + (secs + SIM_SETTLE) * 100))
  while :; do
    if "$@"; then
      [ -n "$since" ] || since=$(sim_uptime_cs)
      [ $(($(sim_uptime_cs) - since)) -ge $((SIM_SETTLE * 100)) ] && break
    else
      since=""
    fi
    if [ "$(sim_uptime_cs)" -ge "$deadline" ]; then
      tl_line "$(sim_uptime_cs)" "FAIL" "$what: not so after ${secs}s"
      picture "FAILED: $what"
      SIM_FAILED="$what (not so after ${secs}s)$(switch_failure)"
      return 1
    fi
    sleep 0.5
  done
  # how long it took to come true, against the bound: the margin a slow
  # machine has
  took=$((since - start))
  tl_line "$(sim_uptime_cs)" "ok" "$what (true after $((took / 100)).$((took % 100 / 10))s of ${secs}s)"
  SIM_PASSED+=("$what")
  picture "$what"
}

# hold SECONDS "what" check...: the check must stay true for the whole time.
hold() {
  local secs=$1 what=$2 deadline
  shift 2
  deadline=$(($(sim_uptime_cs) + secs * 100))
  while [ "$(sim_uptime_cs)" -lt "$deadline" ]; do
    if ! "$@"; then
      tl_line "$(sim_uptime_cs)" "FAIL" "$what: broken"
      picture "FAILED: $what"
      SIM_FAILED="$what (broken within ${secs}s)$(switch_failure)"
      return 1
    fi
    sleep 0.5
  done
  tl_line "$(sim_uptime_cs)" "ok" "$what (held ${secs}s)"
  SIM_PASSED+=("$what")
  picture "$what"
}

# step "what" check...: the check must hold; recorded in the summary.
step() {
  local what=$1
  shift
  if "$@"; then
    tl_line "$(sim_uptime_cs)" "ok" "$what"
    SIM_PASSED+=("$what")
  else
    tl_line "$(sim_uptime_cs)" "FAIL" "$what"
    SIM_FAILED=$what
    return 1
  fi
}
