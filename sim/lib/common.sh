# The scenario runner's helpers (bash), used inside the sandbox that run.sh
# made: booting the node, injecting events, waiting for what the scenario
# expects, the timeline and the layout pictures, the summary.

SIM_PASSED=()
SIM_FAILED=""

# ---------------------------------------------------------------- timeline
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

# ---------------------------------------------------------------- the node
node_pid() { cat "$RUN/node.pid"; }

# Runs a command on the node: its network and mount namespaces, the
# stand-ins first in PATH.
node_exec() {
  nsenter -t "$(node_pid)" -n -m -- env -i \
    PATH="$SIM_HOME/bin:$RUN/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME=/root \
    PORTELECT_SIM_HOME="$SIM_HOME" PORTELECT_SIM_RUN="$RUN" \
    PORTELECT_SIM_JOURNAL="$RUN/journal" PORTELECT_SIM_FLAGS="$RUN/flags" \
    "$@"
}

sw_apply() { node_exec sh "$SIM_HOME/lib/switch.sh" apply; }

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

sim_boot_node() {
  local p dev
  mkdir -p "$RUN/switch" "$RUN/bin" "$RUN/netd"
  ln -s "$BUILD/sim/portelect-sim-module" "$BUILD/sim/portelect-sim-flags" "$RUN/bin/"
  for t in uci ubus ubusd; do
    [ -x "$BUILD/tools/$t/$t" ] && ln -s "$BUILD/tools/$t/$t" "$RUN/bin/$t"
  done
  [ -x "$BUILD/sim/portelect-sim-netd" ] && ln -s "$BUILD/sim/portelect-sim-netd" "$RUN/bin/"

  ip netns add sw
  ip netns add cab
  ip netns add node
  for ns in sw cab node; do ip -n "$ns" link set lo up; done

  # The switch: its ports, each with a cable whose far end waits in the
  # drawer until an ISP is plugged into it.
  : >"$RUN/switch/phys_ports"
  for p in $BOARD_PORTS; do
    ip link add "port$p" netns sw type veth peer name "plug$p" netns cab
    ip -n sw link set "port$p" up
    echo "$p" >>"$RUN/switch/phys_ports"
  done
  printf '%s %s wan\n%s %s lan\n' "$BOARD_WAN_ETH" "$BOARD_CPU_PORT_WAN" "$BOARD_LAN_ETH" \
    "$BOARD_CPU_PORT_LAN" >"$RUN/switch/cpu_ports"
  echo "$BOARD_SWITCH" >"$RUN/switch/device"
  echo "$BOARD_GUEST_VLAN" >"$RUN/switch/guest_vid"
  : >"$RUN/switch/cpu_devs"
  : >"$RUN/switch/table"
  printf 'vlans %s\nports %s\n' "$BOARD_SWITCH_VLANS" "$BOARD_SWITCH_PORTS" >"$RUN/switch/counts"
  echo "wan ${BOARD_SWITCH_WAN_GROUP:-}" >"$RUN/switch/groups"
  echo 0 >"$RUN/switch/next_cpu"

  # The node's files and mounts.
  board_write_files "$RUN/node"
  # a scenario may change the board's files before the node boots
  if declare -F scenario_board_files >/dev/null; then scenario_board_files "$RUN/node"; fi
  ip netns exec node bash "$SIM_HOME/lib/node-root.sh" "$RUN" </dev/null >"$RUN/node-root.log" 2>&1 &
  echo $! >"$RUN/node.pid"
  wait_file "$RUN/node.ready" 30 || { cat "$RUN/node-root.log" >&2; return 1; }

  # The CPU ports and the port VLAN devices, then the bridges as the
  # network service makes them at boot (every port in br-lan).
  local port_devs
  port_devs=$(for p in $BOARD_PORTS; do board_port_dev "$p"; done)
  for dev in $BOARD_WAN_ETH $BOARD_LAN_ETH $port_devs; do node_exec sh "$SIM_HOME/lib/switch.sh" add-cpu-dev "$dev"; done
  # Fixed addresses, as the network service gives them: a bridge would
  # otherwise take a port's address and change it as ports come and go,
  # under the DHCP client's feet.
  local mac=1
  for br in br-wan br-lan br-iptv; do
    node_exec ip link add "$br" address "02:00:00:00:00:0$mac" type bridge
    node_exec ip link set "$br" up
    mac=$((mac + 1))
  done
  node_exec sysctl -qw net.ipv6.conf.br-wan.accept_ra=2 net.ipv6.conf.br-wan.accept_dad=0
  for dev in $BOARD_WAN_ETH $BOARD_LAN_ETH $port_devs; do node_exec ip link set "$dev" up; done
  for dev in $port_devs; do node_exec ip link set "$dev" master br-lan; done
  node_exec ip addr add 192.168.1.1/24 dev br-lan
  node_exec swconfig dev "$BOARD_SWITCH" load /etc/vlan.d/vlan || sim_note "the board's VLAN table did not load"
  sim_note "node up: board $SIM_BOARD, $(echo $BOARD_PORTS | wc -w) ports behind the switch stand-in ($BOARD_SWITCH), wan_type $BOARD_WAN_TYPE${BOARD_MODE:+, mode $BOARD_MODE}${BOARD_ISP_VLAN:+, ISP VLAN $BOARD_ISP_VLAN}${BOARD_FAULT:+, board fault: $BOARD_FAULT}"
}

sim_start_bus() {
  if [ ! -x "$RUN/bin/ubusd" ]; then
    sim_note "tools/ubusd is not built: no bus on the node"
    return 1
  fi
  # The pid file is written by the process that then becomes ubusd: $! would
  # be the pid of the subshell that runs node_exec.
  node_exec setsid sh -c 'echo $$ >"$PORTELECT_SIM_RUN/ubusd.pid"; exec "$0" "$@"' \
    ubusd -s /var/run/ubus/ubus.sock </dev/null >"$RUN/ubusd.log" 2>&1 &
  wait_file /run/ubus/ubus.sock 30 || { sim_note "ubusd did not start"; return 1; }
}

sim_start_netd() {
  if [ ! -x "$RUN/bin/portelect-sim-netd" ]; then
    sim_note "the network service stand-in is not built"
    return 1
  fi
  node_exec setsid sh -c 'echo $$ >"$PORTELECT_SIM_RUN/netd.pid"; exec "$0"' \
    portelect-sim-netd </dev/null >"$RUN/netd.log" 2>&1 &
  wait_file "$RUN/netd/ready" 30 || { sim_note "the network service stand-in did not start"; return 1; }
}

sim_start_daemon() {
  sim_event "start portElect"
  rm -f "$RUN/daemon.exit"
  local build=${DAEMON_BUILD:-$BUILD} emulator="" extra=()
  # A build for another CPU names the emulator that runs its programs: the
  # daemon runs under it (same process, same pid), the preload library
  # inside it, the daemon's commands natively again.
  if [ -f "$build/sim/emulator" ]; then
    emulator=$(head -n 1 "$build/sim/emulator")
    sim_note "the daemon runs under $emulator"
    # the emulator does not pass ARP requests on: the preload answers them
    extra=(PORTELECT_SIM_ARP_TABLE=/proc/net/arp)
  fi
  (
    # the preload library takes itself out of the environment of the
    # process it is loaded into, so it is set on the daemon's exec only
    # shellcheck disable=SC2086
    node_exec PORTELECT_CONSOLE="$RUN/console.log" "${extra[@]}" \
      sh -c 'p=$PORTELECT_SIM_RUN/daemon.pid; echo $$ >"$p.new" && mv "$p.new" "$p"
        lib=$1; shift; exec env LD_PRELOAD="$lib" "$@"' \
      sh "$build/sim/libportelect_sim_privflags.so" $emulator "$build/${SIM_DAEMON:-portElect}" \
      </dev/null >>"$RUN/daemon.out" 2>&1
    echo $? >"$RUN/daemon.exit"
  ) &
  # the pid file is renamed into place: once it is there, it holds the pid
  wait_file "$RUN/daemon.pid" 30
}

daemon_running() { [ -f "$RUN/daemon.pid" ] && [ ! -f "$RUN/daemon.exit" ]; }

# Sends a signal to the daemon and waits (up to 60 s: it may be in the
# middle of a long cycle) for it to end.
daemon_signal() {
  local sig=$1
  daemon_running || return 1
  sim_event "send SIG$sig to portElect"
  kill -s "$sig" "$(cat "$RUN/daemon.pid")"
  wait_file "$RUN/daemon.exit" 60
  [ -f "$RUN/daemon.exit" ] && sim_note "portElect exited with status $(cat "$RUN/daemon.exit")"
}

# Ends a stand-in's process: SIGTERM, then SIGKILL after 5 s.
stop_pid() {
  local i
  kill "$1" 2>/dev/null
  for i in $(seq 1 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
}

# Port polls so far, of every port or of port $1 only: every cycle polls
# each port of the table once.
poll_count() { grep -c " port_detect.sh: ${1:+$1 -> }" "$RUN/journal"; }
# polls_past N [PORT]: more than N such polls.
polls_past() { [ "$(poll_count "${2:-}")" -gt "$1" ]; }

# A method call is answered only between two cycles.
daemon_between_cycles() {
  node_exec ubus -t 30 call portElect vlan_conflict '{}' >/dev/null 2>&1
}

# Waits (up to $1 seconds, default 60) until a whole detection cycle has run
# from now on: an answered call, a poll of a cycle begun after it, and a
# second answered call enclose one.
wait_cycle() {
  local secs=${1:-60} deadline c
  deadline=$(($(sim_uptime_cs) + secs * 100))
  wait_for "$secs" daemon_between_cycles || return 1
  c=$(poll_count)
  wait_for $(((deadline - $(sim_uptime_cs)) / 100 + 1)) polls_past "$c" || return 1
  wait_for $(((deadline - $(sim_uptime_cs)) / 100 + 1)) daemon_between_cycles
}

# A bus call on the node, shown in the timeline.
node_ubus() {
  sim_event "ubus $*"
  node_exec ubus "$@"
}

# The mesh neighbour state another service of the node keeps at run time
# (repacd.repacd.eth_HasNeigh under /var/state, as "uci -P /var/state"
# saves it): a bit mask of the Ethernet ports that see a mesh neighbour.
set_eth_neighbour() {
  sim_event "mesh neighbour mask on Ethernet: $1"
  printf "repacd.repacd.eth_HasNeigh='%s'\n" "$1" >"$RUN/node/var/state/repacd"
}

# The board's port at position $1 (from 1) of its port list, and its last
# port: the scenarios that run on every board name their ports so.
board_port() { echo $BOARD_PORTS | cut -d' ' -f"$1"; }
board_last_port() { echo $BOARD_PORTS | awk '{ print $NF }'; }
# The board's ports but $1.
board_ports_but() { for q in $BOARD_PORTS; do [ "$q" = "$1" ] || printf '%s ' "$q"; done; }

# ---------------------------------------------------------------- state
result_file() { cat "$RUN/node/tmp/portElection" 2>/dev/null || echo "?"; }

# The switch mode whose layout the switch holds, as the stand-in derives it
# from the applied table (0/2: the per-port layout of modes 0 and 2), and
# what it says about it.
switch_mode() { awk '{ print $1 }' "$RUN/switch/mode" 2>/dev/null; }
switch_mode_text() { cut -d' ' -f2- "$RUN/switch/mode" 2>/dev/null; }

# The mode the daemon asked for last, by its status object.
requested_mode() { status_value requested_mode "$(daemon_status)"; }

# The daemon's own account: the answer of its status object in one line of
# JSON, empty when it does not answer (a call waits while a cycle runs).
daemon_status() { node_exec ubus -S -t 10 call portElect.status status 2>/dev/null; }
# The first member of such an answer by that key (so "device" and "port" are
# the WAN's, before the ports'), without its quotes; "-" when there is none.
status_value() {
  local v
  v=$(printf '%s' "$2" | grep -o "\"$1\":\(\"[^\"]*\"\|-\{0,1\}[0-9][0-9]*\|true\|false\)" | head -n 1)
  v=${v#\"$1\":}
  v=${v#\"}
  v=${v%\"}
  printf '%s\n' "${v:--}"
}
# The daemon's account holds each of these texts of its JSON.
daemon_says() {
  local s t
  s=$(daemon_status) || return 1
  for t in "$@"; do
    case $s in *"$t"*) ;; *) return 1 ;; esac
  done
}
# The daemon's account of the WAN in a line, for the pictures.
daemon_summary() {
  local s wan detect
  s=$(daemon_status)
  [ -n "$s" ] || { echo "no answer"; return; }
  wan="no WAN port"
  [ "$(status_value port "$s")" = -1 ] ||
    wan="WAN $(status_value device "$s") on port $(status_value port "$s")"
  detect="detecting"
  [ "$(status_value detecting "$s")" = true ] || detect="not detecting: $(status_value not_detecting "$s")"
  printf '%s, %s, %s; last change at %s s, %s to %s: %s\n' "$(status_value status "$s")" \
    "$wan" "$detect" "$(status_value uptime "$s")" "$(status_value old "$s")" \
    "$(status_value new "$s")" "$(status_value rule "$s")"
}

# "dev master" for every device of the node.
node_masters() {
  ip -n node -o link show | awk -F': ' '{
    name = $2; sub(/@.*/, "", name)
    m = "-"
    if (match($0, / master [^ ]+/)) m = substr($0, RSTART + 8, RLENGTH - 8)
    print name, m
  }'
}

# The bridge(s) of the node that switch port $1 reaches through the switch
# ("-" when none, "a+b" when several).
port_bridge() {
  local p=$1 vlan
  vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
  if [ -z "$vlan" ] || [ "$vlan" = - ]; then
    echo -
    return
  fi
  node_masters | awk -v vlan="$vlan" -v devs="$RUN/switch/cpu_devs" -v layout="$RUN/switch/layout" '
    BEGIN {
      while ((getline l < layout) > 0) { split(l, f, " "); if (f[2] == vlan) inv[f[1]] = 1 }
      while ((getline l < devs) > 0) { split(l, f, " "); if (f[2] in inv) dev[f[1]] = 1 }
    }
    ($1 in dev) && $2 != "-" && !($2 in seen) { seen[$2] = 1; out = out (out == "" ? "" : "+") $2 }
    END { print (out == "" ? "-" : out) }'
}

# The CPU-side devices of port $1's VLAN, each with its bridge.
port_devices() {
  local p=$1 vlan
  vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
  [ -n "$vlan" ] && [ "$vlan" != - ] || return 0
  node_masters | awk -v vlan="$vlan" -v devs="$RUN/switch/cpu_devs" -v layout="$RUN/switch/layout" '
    BEGIN {
      while ((getline l < layout) > 0) { split(l, f, " "); if (f[2] == vlan) inv[f[1]] = 1 }
      while ((getline l < devs) > 0) { split(l, f, " "); if (f[2] in inv) dev[f[1]] = 1 }
    }
    ($1 in dev) { out = out (out == "" ? "" : " ") $1 ($2 == "-" ? "(-)" : "") }
    END { print out }'
}

port_link() { sh "$SIM_HOME/lib/switch.sh" carrier "$1" 2>/dev/null | sed 's/1/up/;s/0/down/'; }

# The members of the table entries of VLAN $1 (v<vid>), as the switch holds
# them.
vlan_members() {
  awk -v v="${1#v}" '$2 == v { $1 = $2 = ""; sub(/^  /, ""); out = out (out == "" ? "" : ", ") $0 }
    END { print out }' "$RUN/switch/table"
}

# The applied table in one line: "index:vid(members) ...".
switch_table() {
  awk '{ m = $0; sub(/^[0-9]+ [0-9]+ ?/, "", m); printf "%s%s:%s(%s)", (NR > 1 ? " " : ""), $1, $2, m }
    END { print "" }' "$RUN/switch/table"
}

# Why switch ports reach no device of the node, what the switch applies
# otherwise than the table reads, and what the last load skipped or the
# switch refused, in one line ("" when nothing is amiss).
switch_why() {
  { awk '/^port/ {
        p = substr($1, 5); r = $0; sub(/^[^ ]* /, "", r)
        if (!(r in ports)) order[++n] = r
        ports[r] = ports[r] (ports[r] == "" ? "" : " ") p; cnt[r]++
      }
      END { for (i = 1; i <= n; i++) print (cnt[order[i]] > 1 ? "ports " : "port ") ports[order[i]] ": " order[i] }
    ' "$RUN/switch/why" 2>/dev/null
    sed -n 's/^\(table\|guest\) //p' "$RUN/switch/why" 2>/dev/null
    sed 's/^\([^ ]*\) /the last load skipped section \x27\1\x27: it /' "$RUN/switch/skipped" 2>/dev/null
    sed 's/^\([^ ]*\) /the switch refused in section \x27\1\x27 of the last load: /' "$RUN/switch/refused" 2>/dev/null
  } | paste -sd'|' - | sed 's/|/; /g'
}

bridge_members() {
  node_masters | awk -v b="$1" '$2 == b { out = out (out == "" ? "" : " ") $1 } END { print (out == "" ? "-" : out) }'
}

wan_summary() {
  cat "$RUN/netd/summary" 2>/dev/null || echo "-"
}

picture() {
  local title=$1 p vlan out why
  out=$(
    printf '         +---- %s (%s)\n' "$title" "$(tl_line "$(sim_uptime_cs)" "" "" | awk '{ print $1 }')"
    printf '         | port  link  switch VLAN           CPU-side devices    bridge\n'
    for p in $BOARD_PORTS; do
      vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
      if [ -n "$vlan" ] && [ "$vlan" != - ]; then
        vlan="$vlan ($(vlan_members "$vlan"))"
      else
        vlan="-"
      fi
      printf '         | %-5s %-5s %-21s %-19s %s\n' "$p" "$(port_link "$p")" "$vlan" \
        "$(port_devices "$p")" "$(port_bridge "$p")"
    done
    printf '         | br-wan: %s | br-lan: %s | br-iptv: %s\n' "$(bridge_members br-wan)" \
      "$(bridge_members br-lan)" "$(bridge_members br-iptv)"
    printf '         | switch table: %s\n' "$(switch_table)"
    printf '         | switch mode: %s (the applied table: %s)   portElect asked for: %s\n' \
      "$(switch_mode)" "$(switch_mode_text)" "$(requested_mode)"
    why=$(switch_why)
    [ -z "$why" ] || printf '         | switch: %s\n' "$why"
    printf '         | /tmp/portElection: %s\n' "$(result_file)"
    printf '         | wan: %s\n' "$(wan_summary)"
    printf '         | portElect.status: %s\n' "$(daemon_summary)"
    printf '         +----\n'
  )
  printf '%s\n' "$out"
}

# ---------------------------------------------------------------- checks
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
