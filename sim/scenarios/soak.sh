SCENARIO_DESC="random plugs, unplugs, bus calls and broker restarts for SOAK_SECONDS (bench/soak-node.sh runs it)"

# Settings from the environment:
#   SOAK_SECONDS  how long to play (default 600)
#   SOAK_SEED     the random seed (default: from the clock); printed, so a
#                 run can be played again
#
# Each episode plays one to three random events, then waits for the node to
# settle and checks it against what the ISP side offers: with the DHCP
# uplink plugged into port P, /tmp/portElection 0, P's switch VLAN in br-wan
# and every other port in br-lan; with it unplugged, 1 and every port in
# br-wan. Throughout: every port in exactly one bridge (a layout in passing
# may break it for a moment, not for 15 s), the daemon alive or, after the
# broker went away, exited with 255 and respawned as procd would, and its
# descriptors between cycles never more than at the start of its life.

. "$SIM_HOME/lib/hostile.sh"

SOAK_SECONDS=${SOAK_SECONDS:-600}
SOAK_SEED=${SOAK_SEED:-$(date +%s)}

soak_violations=()
soak_events=()
soak_respawns=0
soak_broker_restarts=0
soak_episodes=0
soak_ok=0
up_port=""     # where the DHCP uplink is plugged
silent_port="" # where the link-only ISP is plugged
bus_gone=0     # the broker was restarted since the daemon last started
fd_base=""     # idle descriptors at the start of this daemon life
bad_since=()   # per port: since when (cs) it has not been in exactly one bridge

violation() {
  tl_line "$(sim_uptime_cs)" "VIOLATED" "$*"
  soak_violations+=("$(tl_line "$(sim_uptime_cs)" "" "$*" | sed 's/^ *//')")
}

count_event() { soak_events+=("$1"); }

# procd's part: a daemon that ended is respawned. After a broker restart
# the exit status must be 255; any other end is a fault.
supervise() {
  local st
  [ -f "$RUN/daemon.exit" ] || return 0
  st=$(cat "$RUN/daemon.exit")
  if [ "$bus_gone" = 1 ] && [ "$st" = 255 ]; then
    sim_note "portElect exited with 255 after the broker went away: respawn"
  else
    violation "portElect exited with status $st (broker restarted: $bus_gone)"
  fi
  bus_gone=0
  soak_respawns=$((soak_respawns + 1))
  rm -f "$RUN/daemon.pid"
  sim_start_daemon >/dev/null || violation "portElect could not be respawned"
  fd_base=""
}

# Every port in exactly one of br-wan and br-lan, or not for long.
check_bridges() {
  local p b now
  now=$(sim_uptime_cs)
  for p in $BOARD_PORTS; do
    b=$(port_bridge "$p")
    if [ "$b" = br-wan ] || [ "$b" = br-lan ]; then
      bad_since[$p]=""
    elif [ -z "${bad_since[$p]:-}" ]; then
      bad_since[$p]=$now
    elif [ $((now - bad_since[p])) -ge 1500 ]; then
      violation "port $p in '$b' for 15 s"
      bad_since[$p]=""
    fi
  done
}

# What the ISP side offers, as the layout must show it once settled.
settled() {
  local p
  if [ -n "$up_port" ]; then
    result_is 0 || return 1
    for p in $BOARD_PORTS; do
      if [ "$p" = "$up_port" ]; then port_in "$p" br-wan || return 1; else port_in "$p" br-lan || return 1; fi
    done
  else
    result_is 1 && ports_in br-wan $BOARD_PORTS
  fi
}

# Waits up to $1 s for the settled layout, held for 2 s.
settle() {
  local deadline=$(($(sim_uptime_cs) + $1 * 100)) since=""
  while [ "$(sim_uptime_cs)" -lt "$deadline" ]; do
    supervise
    check_bridges
    if settled; then
      [ -z "$since" ] && since=$(sim_uptime_cs)
      [ $(($(sim_uptime_cs) - since)) -ge 200 ] && return 0
    else
      since=""
    fi
    sleep 0.5
  done
  return 1
}

random_port() { echo "$BOARD_PORTS" | tr ' ' '\n' | sed -n "$((RANDOM % $(echo $BOARD_PORTS | wc -w) + 1))p"; }

# A random port other than the ones given.
free_port() {
  local p tries=0
  while [ $tries -lt 20 ]; do
    p=$(random_port)
    case " $* " in *" $p "*) ;; *) echo "$p"; return ;; esac
    tries=$((tries + 1))
  done
}

ev_move_uplink() {
  local p
  p=$(free_port "$up_port" "$silent_port")
  [ -n "$p" ] || return 0
  [ -n "$up_port" ] && isp_unplug up >/dev/null
  isp_plug up "$p" >/dev/null
  up_port=$p
  sim_event "uplink now on port $p"
  count_event "move uplink"
}

ev_unplug_uplink() {
  [ -n "$up_port" ] || return 0
  isp_unplug up >/dev/null
  up_port=""
  sim_event "uplink unplugged"
  count_event "unplug uplink"
}

ev_silent() {
  local p
  if [ -n "$silent_port" ]; then
    isp_unplug dead >/dev/null
    silent_port=""
    sim_event "link-only ISP unplugged"
  else
    p=$(free_port "$up_port")
    [ -n "$p" ] || return 0
    isp_plug dead "$p" >/dev/null
    silent_port=$p
    sim_event "link-only ISP on port $p"
  fi
  count_event "link-only ISP"
}

ev_reload() {
  node_exec ubus -t 10 call portElect reload >/dev/null 2>&1 || violation "reload was not answered"
  sim_event "ubus call portElect reload"
  count_event "reload"
}

ev_log() {
  node_exec ubus -t 10 call portElect log >/dev/null 2>&1 &&
    node_exec ubus -t 10 call portElect log >/dev/null 2>&1 || violation "log was not answered"
  sim_event "ubus call portElect log (twice)"
  count_event "log"
}

# A forced WAN on a random port, then cleared: the search starts again.
ev_force_wan() {
  local p
  p=$(random_port)
  node_exec ubus -t 10 call portElect force_wan "{\"wan\":\"eth0.$p\"}" >/dev/null 2>&1 ||
    violation "force_wan was not answered"
  sim_event "ubus call portElect force_wan eth0.$p"
  sleep $((RANDOM % 8 + 2))
  supervise
  node_exec ubus -t 10 call portElect force_wan '{"wan":""}' >/dev/null 2>&1 ||
    violation "force_wan (clear) was not answered"
  sim_event "ubus call portElect force_wan '' (cleared)"
  count_event "force_wan"
}

ev_broker_restart() {
  local broker netd
  broker=$(cat "$RUN/ubusd.pid")
  netd=$(cat "$RUN/netd.pid")
  sim_event "broker restart: ubusd ($broker) killed"
  stop_pid "$broker"
  # the network service loses the bus too; procd would respawn it as well
  stop_pid "$netd"
  node_exec rm -f /var/run/ubus/ubus.sock
  rm -f "$RUN/netd/ready"
  bus_gone=1
  sleep $((RANDOM % 3 + 1))
  sim_start_bus || violation "ubusd did not come back"
  sim_start_netd || violation "the network service did not come back"
  sim_event "broker and network service back"
  soak_broker_restarts=$((soak_broker_restarts + 1))
  count_event "broker restart"
}

one_event() {
  local r=$((RANDOM % 100))
  if [ "$r" -lt 35 ]; then ev_move_uplink
  elif [ "$r" -lt 50 ]; then ev_unplug_uplink
  elif [ "$r" -lt 60 ]; then ev_silent
  elif [ "$r" -lt 70 ]; then ev_reload
  elif [ "$r" -lt 78 ]; then ev_log
  elif [ "$r" -lt 88 ]; then ev_force_wan
  else ev_broker_restart
  fi
}

check_fds() {
  local n
  daemon_alive || return 0
  n=$(fd_idle_count 40)
  if [ -z "$fd_base" ]; then
    fd_base=$n
  elif [ "$n" -gt "$fd_base" ]; then
    violation "portElect holds $n descriptors between cycles, $fd_base at the start of its life"
    ls -l "/proc/$(daemon_pid_now)/fd" | sed 's/^/           /'
  fi
}

scenario_run() {
  local end k n t0 e
  RANDOM=$SOAK_SEED
  sim_note "soak of ${SOAK_SECONDS}s, seed $SOAK_SEED"
  isp_create up dhcp >/dev/null
  isp_create dead silent >/dev/null
  sim_start_daemon || return 1
  settle 60 || violation "the node did not settle at start"
  check_fds
  end=$(($(sim_uptime_cs) + SOAK_SECONDS * 100))
  while [ "$(sim_uptime_cs)" -lt "$end" ]; do
    soak_episodes=$((soak_episodes + 1))
    n=$((RANDOM % 3 + 1))
    for k in $(seq 1 "$n"); do
      one_event
      supervise
      sleep $((RANDOM % 4))
    done
    t0=$(sim_uptime_cs)
    if settle 120; then
      soak_ok=$((soak_ok + 1))
      sim_note "episode $soak_episodes settled in $(((($(sim_uptime_cs) - t0) / 10))) ds: uplink ${up_port:-unplugged}, result $(result_file)"
    else
      violation "episode $soak_episodes: not settled after 120 s (uplink ${up_port:-unplugged}, result $(result_file))"
      picture "not settled"
    fi
    supervise
    check_fds
  done

  echo
  echo "== soak: ${SOAK_SECONDS}s, seed $SOAK_SEED"
  echo "   episodes: $soak_episodes, settled as the ISP side says: $soak_ok"
  echo "   events: $(printf '%s\n' "${soak_events[@]}" | sort | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%s %d", sep, substr($0, 2), n; sep = ", " }')"
  echo "   broker restarts: $soak_broker_restarts, daemon respawns: $soak_respawns"
  echo "   descriptors between cycles at the end: $(fd_idle_count 40) (start of this life: ${fd_base:--})"
  echo "   violations: ${#soak_violations[@]}"
  for e in "${soak_violations[@]}"; do echo "     $e"; done
  daemon_alive || { SIM_FAILED="portElect is not running at the end"; return 1; }
  [ "${#soak_violations[@]}" -eq 0 ] || { SIM_FAILED="${#soak_violations[@]} violations"; return 1; }
  SIM_PASSED+=("$soak_episodes episodes, $soak_broker_restarts broker restarts, $soak_respawns respawns, no violation")
}
