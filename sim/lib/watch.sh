# The invariant watch (bash): what must hold on the node at any time, read
# from the stand-ins' records, whatever the scenario does.
#
# watch_sample                one sample of every invariant, now. Prints one
#                             line "invariant NAME: DETAIL" per violation and
#                             returns 1 when there was any, else 0. Keeps
#                             one mark in the run folder (watch.down_excused:
#                             the uptime of its last sample that excused a
#                             DOWN); safe to call from any runner.
# watch_start / watch_stop    the watcher of a scenario run: samples about
#                             once a second in the background and fails the
#                             run when an invariant stays broken for longer
#                             than one detection cycle plus a margin.
# watch_verdict               after watch_stop: prints the first lasting
#                             violation ("invariant NAME: DETAIL (...)") and
#                             returns 1, or returns 0 when there was none.
#
# What a sample reads (nothing else, no scenario variable):
#   RUN, BOARD_PORTS          the run folder and the node's switch ports
#   common.sh helpers         node_exec, node_masters, port_bridge,
#                             result_file, daemon_status, status_value
#   $RUN/node/tmp/...         the daemon's result file, switch_wan_port and
#                             switch_wan_name
#   $RUN/netd/summary         the network service stand-in's account of the
#                             WAN ("wan dhcp connected IP/P via GW, ...")
#   $RUN/isp-*/net, port      each ISP's /24 and the switch port it is
#                             plugged into (isp.sh)
#   $RUN/switch/mode, layout  the switch stand-in's applied state
#   the node's bridges        ip link (node_masters) and arping on br-wan
#   portElect.status          the daemon's own account over the bus; a
#                             daemon that does not answer (busy in a cycle,
#                             gone) skips the checks of its account
#   WATCH_STATUS_FILE         optional: the sample writes the status the
#                             object gave there (UP, DOWN, - for no answer),
#                             for the timeline
#
# The invariants:
#   object-result       the object's result is what /tmp/portElection holds
#   object-status       the object's status is UP exactly when its result is 0
#   object-bridges      every port device the object places in a bridge is
#                       a member of that bridge
#   object-switch-mode  the object's switch mode is the mode whose layout
#                       the switch holds
#   vlan-device-lan     the switch on the ISP VLAN's search table (mode 3,
#                       the VLAN tagged to the LAN CPU port too): no device
#                       of the object's port list without a front port
#                       (port -1 or 0: the ISP VLAN's own device) is a
#                       member of br-lan, which would bridge the ISP's VLAN
#                       into the LAN
#   wan-port            connected (result 0 or status UP): a WAN port is
#                       named (the object, else the daemon's WAN files)
#   wan-device          connected: the WAN port's device is in br-wan
#   wan-port-bridge     connected: the WAN switch port reaches br-wan
#   gateway             connected: the WAN's gateway (the network service's)
#                       answers ARP through br-wan
#   lease               connected: the WAN address comes from the ISP that
#                       is plugged into the WAN port
#   forced-layout       a force in effect, detecting (modes 1 and 2 of the
#                       switch): the forced port alone reaches br-wan, every
#                       other port br-lan
#   forced-status       a force in effect, the forced port without a cable:
#                       the result is 1
#   one-wan             connected, nothing forced: no port but the WAN's
#                       reaches br-wan (two ISPs' ports are never bridged)
#   down-with-uplink    detecting, nothing forced, no ISP VLAN: not DOWN for
#                       longer than WATCH_DOWN_BOUND seconds while a working
#                       uplink of the WAN protocol is plugged (a DHCP or
#                       PPPoE ISP whose server runs, a static gateway; its
#                       gateway there), counted from the latest of the
#                       status's last change, the uplink's plug or start,
#                       the network service's change of protocol and the
#                       last sample with the ISP VLAN on (modes 3 and 4)
#                       or a force in effect
#   switch-storm        a world still for WATCH_STILL seconds (no scenario
#                       event or cable line): at most WATCH_STILL_LOADS
#                       switch table loads and WATCH_STILL_SERVICES service
#                       restarts in its last 60 s
#   live-proto          connected, yet the network service has reported the
#                       WAN connecting, or with protocol "none", for longer
#                       than WATCH_LIVE_BOUND seconds (its status file's age)
#   pppoe-peer          connected with PPPoE: the session's concentrator
#                       (netd/pppoe, each PPPoE ISP's mac) is the ISP
#                       plugged into the WAN port
#   still-restarts      no more than WATCH_STILL_RESTARTS dial restarts
#                       (network reloads, or the WAN's down and up on a stock
#                       service) since the world last changed (the journal's
#                       last event or cable line)
# A connected claim is only checked against the network service while that
# service reports the WAN connected: otherwise it names no gateway, and the
# claim is checked by the layout alone. While a forced WAN interface is in
# effect (the object names it, not pending) the daemon detects nothing and
# its result is the forced port's: the claim is not checked then, the
# forced layout is.

# The bounds of the stateless invariants. A DOWN bound of 120 s: a dead WAN
# is left within 35 s, the new dial and the search take up to 30 s more on
# a loaded machine, and a cycle and its margin on top. A still world is
# one whose last event is WATCH_STILL seconds old: the reaction to the event
# (a search, a choice, a failover) is over by then; one re-layout after it
# is two loads and ten restarts.
WATCH_DOWN_BOUND=${WATCH_DOWN_BOUND:-120}
WATCH_STILL=${WATCH_STILL:-120}
WATCH_STILL_LOADS=${WATCH_STILL_LOADS:-2}
WATCH_STILL_SERVICES=${WATCH_STILL_SERVICES:-10}

WATCH_LIVE_BOUND=${WATCH_LIVE_BOUND:-20}
WATCH_STILL_RESTARTS=${WATCH_STILL_RESTARTS:-3}

# The network service's WAN word and how long it has stood: "PROTO STATE
# SECONDS" (a scenario's own status reply in place, else its summary);
# nothing while an IPv6 connection holds the dial up.
watch_wan_word() {
  local f=$RUN/netd/status.internet.json proto state w
  if [ -s "$f" ]; then
    w=$(tr -d ' \n' <"$f")
    proto=$(printf '%s' "$w" | grep -o '"proto":"[^"]*"' | head -n 1 | cut -d'"' -f4)
    state=$(printf '%s' "$w" | grep -o '"state":"[^"]*"' | head -n 1 | cut -d'"' -f4)
  else
    f=$RUN/netd/summary
    read -r w proto state _ <"$f" 2>/dev/null || return 0
    state=${state%,}
    case $(cat "$f") in *", wanv6 connected"*) return 0 ;; esac
  fi
  echo "${proto:--} ${state:--} $(($(date +%s) - $(stat -c %Y "$f" 2>/dev/null || date +%s)))"
}

# The invariants of a live connection, for a connected claim ($1) on WAN
# port $2: no lasting "connecting" or "none" beneath it, and with PPPoE the
# session's concentrator behind the WAN port. Called by watch_sample.
watch_live() {
  local claim=$1 wan_port=$2 word proto state age peer d p
  word=$(watch_wan_word)
  if [ -n "$word" ]; then
    read -r proto state age <<<"$word"
    if { [ "$proto" = none ] || [ "$state" = connecting ]; } && [ "$age" -gt "$WATCH_LIVE_BOUND" ]; then
      viol live-proto "$claim, but the network service has reported the WAN $proto $state for $age s"
    fi
  fi
  case $(cat "$RUN/netd/summary" 2>/dev/null) in
    "wan pppoe"*" connected"*)
      peer=$(awk 'NR == 2 { print tolower($2) }' "$RUN/netd/pppoe" 2>/dev/null)
      [ -n "$peer" ] || return 0
      for d in "$RUN"/isp-*; do
        [ "$(cat "$d/mac" 2>/dev/null)" = "$peer" ] || continue
        p=$(cat "$d/port" 2>/dev/null || echo -)
        [ "$p" = "$wan_port" ] ||
          viol pppoe-peer "$claim on port $wan_port, but the PPPoE session is with ISP '${d##*/isp-}' on port $p"
      done
      ;;
  esac
}

# Dial restarts since the world last changed: the journal's redials (a
# network reload, or on a stock network service the WAN's "up" after its
# "down") after its last event or cable line.
watch_still_restarts() {
  local n
  n=$(awk '/ (event|cable): /{ c = 0; next }
    / netd: call network reload/ || / netd: call network\.interface\.wan up$/ { c++ }
    END { print c + 0 }' \
    "$RUN/journal" 2>/dev/null)
  [ "${n:-0}" -le "$WATCH_STILL_RESTARTS" ] ||
    viol still-restarts "$n dial restarts since the world last changed (bound $WATCH_STILL_RESTARTS)"
}

# The ISPs that hand out addresses in the /24 of address $1 (DHCP, static,
# a tagging DHCP ISP), one "NAME PORT" line each (PORT "-" when not
# plugged); nothing when none has that network.
watch_isps_of() {
  local net=${1%.*} d
  for d in "$RUN"/isp-*; do
    [ -f "$d/net" ] || continue
    case $(cat "$d/kind" 2>/dev/null) in dhcp | static | vlan) ;; *) continue ;; esac
    [ "$(cat "$d/net")" = "$net" ] || continue
    echo "${d##*/isp-} $(cat "$d/port" 2>/dev/null || echo -)"
  done
}

# The bridge(s) that switch port $1 reaches (port_bridge of query.sh), from
# the node's bridge memberships already read into $2.
watch_port_bridge() {
  local vlan
  vlan=$(awk -v d="port$1" '$1 == d { print $2 }' "$RUN/switch/layout")
  if [ -z "$vlan" ] || [ "$vlan" = - ]; then
    echo -
    return
  fi
  printf '%s\n' "$2" | awk -v vlan="$vlan" -v devs="$RUN/switch/cpu_devs" -v layout="$RUN/switch/layout" '
    BEGIN {
      while ((getline l < layout) > 0) { split(l, f, " "); if (f[2] == vlan) inv[f[1]] = 1 }
      while ((getline l < devs) > 0) { split(l, f, " "); if (f[2] in inv) dev[f[1]] = 1 }
    }
    ($1 in dev) && $2 != "-" && !($2 in seen) { seen[$2] = 1; out = out (out == "" ? "" : "+") $2 }
    END { print (out == "" ? "-" : out) }'
}

# The uptime (whole seconds) since which a working uplink of protocol $1
# has been plugged: the latest plug or server start of the earliest such
# ISP, and not before the network service took that protocol (its proto
# file's time, where it writes one); nothing when none is. Working: a DHCP
# or PPPoE ISP whose server runs, or a static gateway, untagged, with its
# gateway there (an ISP whose gateway is gone answers the search but
# carries nothing, and the node rightly stays DOWN on it).
watch_uplink_since() {
  local proto=$1 d kind since best=""
  for d in "$RUN"/isp-*; do
    [ -f "$d/port" ] && [ ! -f "$d/vlan" ] && [ ! -f "$d/gateway_gone" ] || continue
    kind=$(cat "$d/kind" 2>/dev/null)
    case $proto:$kind in
      dhcp:dhcp | pppoe:pppoe) [ -f "$d/server.pid" ] || continue ;;
      static:static) [ ! -f "$d/dead" ] || continue ;;
      *) continue ;;
    esac
    since=$(stat -c %Y "$d/port" 2>/dev/null) || continue
    [ ! -f "$d/server.pid" ] || since=$(stat -c '%Y' "$d/port" "$d/server.pid" | sort -n | tail -n 1)
    [ -n "$best" ] && [ "$since" -ge "$best" ] || best=$since
  done
  if [ -n "$best" ] && [ -f "$RUN/netd/proto" ]; then
    since=$(stat -c %Y "$RUN/netd/proto")
    [ "$since" -le "$best" ] || best=$since
  fi
  # file times are wall-clock: as uptime
  [ -z "$best" ] || echo $((best - $(date +%s) + ${SIM_NOW_S:-$(cut -d. -f1 /proc/uptime)}))
}

# Switch loads and service restarts in the last 60 s of a world still for
# WATCH_STILL seconds: "LOADS RESTARTS STILL_SINCE", nothing when the world
# moved more recently.
watch_still_counts() {
  awk -v now="$(cut -d' ' -f1 /proc/uptime)" -v still="$WATCH_STILL" '
    { t[NR] = $1; line[NR] = $0 }
    $2 == "event:" || $2 == "cable:" { last = $1 }
    NR == 1 { first = $1 }
    END {
      since = last == "" ? first : last
      if (since == "" || now - since < still) exit
      for (i = 1; i <= NR; i++) {
        if (t[i] < now - 60) continue
        if (line[i] ~ / swconfig: dev [^ ]* load /) loads++
        if (line[i] ~ / init\.d: [a-z]* restart$/) restarts++
      }
      printf "%d %d %d\n", loads, restarts, since
    }' "$RUN/journal" 2>/dev/null
}

watch_sample() {
  local s res masters bad=0 wan_port wan_dev status="" detecting="" obj_mode=""
  s=$(daemon_status)
  res=$(result_file)
  masters=$(node_masters)
  # master of a node device, "" when the node has no such device
  watch_master() { printf '%s\n' "$masters" | awk -v d="$1" '$1 == d { print $2; exit }'; }
  viol() {
    echo "invariant $1: $2"
    bad=1
  }

  local forced=""
  if [ -n "${WATCH_STATUS_FILE:-}" ]; then
    if [ -n "$s" ]; then status_value status "$s"; else echo -; fi >"$WATCH_STATUS_FILE"
  fi
  wan_port=$(cat "$RUN/node/tmp/switch_wan_port" 2>/dev/null || echo -1)
  wan_dev=$(cat "$RUN/node/tmp/switch_wan_name" 2>/dev/null || true)
  if [ -n "$s" ]; then
    local r mode applied line dev br m
    status=$(status_value status "$s")
    r=$(status_value result "$s")
    [ "$r" = "$res" ] || viol object-result "the object says result $r, /tmp/portElection holds $res"
    if { [ "$status" = UP ] && [ "$r" != 0 ]; } || { [ "$status" != UP ] && [ "$r" = 0 ]; }; then
      viol object-status "the object says status $status with result $r"
    fi
    # "device":"D","link":L,"bridge":"B" is a port entry (the WAN's device
    # is followed by its port)
    while IFS= read -r line; do
      dev=${line#\"device\":\"}
      dev=${dev%%\"*}
      br=${line##*\"bridge\":\"}
      br=${br%\"}
      [ -n "$br" ] || continue
      m=$(watch_master "$dev")
      [ -n "$m" ] || continue
      [ "$m" = "$br" ] || viol object-bridges "$dev is in ${m/#-/no bridge}, the object says $br"
    done < <(printf '%s' "$s" | grep -o '"device":"[^"]*","link":[a-z]*,"bridge":"[^"]*"')
    mode=$(status_value switch_mode "$s")
    applied=$(awk '{ print $1 }' "$RUN/switch/mode" 2>/dev/null)
    case $mode in 0 | 2) mode=0/2 ;; -1) mode=- ;; esac
    # the table's entry with no front port is the ISP VLAN's own device; the
    # search's table (mode 3) tags that VLAN to the LAN CPU port as well
    [ "$applied" != 3 ] || while IFS= read -r dev; do
      dev=${dev##*\"device\":\"}
      dev=${dev%\"}
      [ "$(watch_master "$dev")" != br-lan ] ||
        viol vlan-device-lan "$dev, the ISP VLAN's device (no front port), is in br-lan: the ISP's VLAN reaches the LAN"
    done < <(printf '%s' "$s" | grep -o '"port":\(-[0-9]*\|0\),"device":"[^"]*"')
    if [ -n "$applied" ] && [ "$mode" != "$applied" ]; then
      viol object-switch-mode "the object says mode $mode, the switch holds the layout of $applied"
    fi
    wan_port=$(status_value port "$s")
    wan_dev=$(status_value device "$s")
    [ "$(status_value forced_wan "$s")" = - ] || [ "$(status_value force_pending "$s")" = true ] ||
      forced=1
    detecting=$(status_value detecting "$s")
    obj_mode=$(status_value switch_mode "$s")
  fi

  # DOWN is no fault with the ISP VLAN on (modes 3 and 4: an untagged
  # uplink is no candidate) nor under a force in effect, and their end
  # changes no status when DOWN stays DOWN: down-with-uplink counts from
  # the last sample that saw one of them (kept in the run folder, as a
  # sample runs in a subshell)
  if [ -n "$s" ] && { [ -n "$forced" ] || [ "$obj_mode" = 3 ] || [ "$obj_mode" = 4 ]; }; then
    local up
    read -r up _ </proc/uptime
    echo "${up%.*}" >"$RUN/watch.down_excused"
  fi

  local p pb
  if [ -n "$forced" ] && [ "$detecting" = true ] && { [ "$obj_mode" = 1 ] || [ "$obj_mode" = 0 ]; }; then
    if [ "$wan_port" = -1 ]; then
      viol forced-layout "$(status_value forced_wan "$s") forced, but no WAN port is laid out (switch mode $obj_mode)"
    else
      for p in $BOARD_PORTS; do
        pb=$(watch_port_bridge "$p" "$masters")
        # a tagging cable on an untagged port, the forced one too, reaches
        # nothing, by the switch
        [ "$pb" = - ] && [ -f "$RUN/switch/port_tag.$p" ] && continue
        if [ "$p" = "$wan_port" ]; then
          [ "$pb" = br-wan ] || viol forced-layout "forced port $p reaches ${pb/#-/no bridge}, not br-wan alone"
        elif [ "$pb" != br-lan ]; then
          viol forced-layout "forced port $wan_port, but port $p reaches ${pb/#-/no bridge}, not br-lan"
        fi
      done
      # no cable in the forced port: not connected
      if [ "$res" = 0 ] && ! grep -qxs -- "$wan_port" "$RUN"/isp-*/port; then
        viol forced-status "forced port $wan_port has no cable plugged, but the result is 0"
      fi
    fi
  fi
  if [ -z "$forced" ] && [ "$wan_port" != -1 ] && { [ "$res" = 0 ] || [ "$status" = UP ]; }; then
    for p in $BOARD_PORTS; do
      [ "$p" != "$wan_port" ] || continue
      pb=$(watch_port_bridge "$p" "$masters")
      case +$pb+ in
        *+br-wan+*) viol one-wan "connected on port $wan_port, but port $p reaches br-wan too" ;;
      esac
    done
  fi
  if [ -z "$forced" ] && [ "$detecting" = true ] && [ "$res" = 1 ] &&
    [ "$obj_mode" != 3 ] && [ "$obj_mode" != 4 ]; then
    local proto since changed excused="" now_s
    proto=$(awk '{ print $2 }' "$RUN/netd/summary" 2>/dev/null)
    now_s=$(cut -d. -f1 /proc/uptime)
    since=$(SIM_NOW_S=$now_s watch_uplink_since "$proto")
    changed=$(printf '%s' "$s" | grep -o '"change":{"uptime":[0-9]*' | grep -o '[0-9]*$')
    [ ! -f "$RUN/watch.down_excused" ] || read -r excused <"$RUN/watch.down_excused"
    if [ -n "$since" ] && [ -n "$changed" ]; then
      [ "$changed" -le "$since" ] || since=$changed
      [ -z "$excused" ] || [ "$excused" -le "$since" ] || since=$excused
      [ $((now_s - since)) -le "$WATCH_DOWN_BOUND" ] ||
        viol down-with-uplink "DOWN for $((now_s - since)) s (bound $WATCH_DOWN_BOUND s) with a working $proto uplink plugged"
    fi
  fi
  local still
  still=$(watch_still_counts)
  if [ -n "$still" ]; then
    set -- $still
    if [ "$1" -gt "$WATCH_STILL_LOADS" ] || [ "$2" -gt "$WATCH_STILL_SERVICES" ]; then
      viol switch-storm "a world still since $3 s: $1 switch loads and $2 service restarts in the last 60 s (bounds $WATCH_STILL_LOADS and $WATCH_STILL_SERVICES)"
    fi
  fi

  if [ -z "$forced" ] && { [ "$res" = 0 ] || [ "$status" = UP ]; }; then
    local claim="connected (result $res${status:+, status $status})" sum gw ip isp
    if [ "$wan_port" = -1 ] || [ -z "$wan_dev" ]; then
      viol wan-port "$claim, but no WAN port is named"
    else
      m=$(watch_master "$wan_dev")
      [ "$m" = br-wan ] || viol wan-device "$claim, but the WAN device $wan_dev is in ${m:-no device}"
      m=$(port_bridge "$wan_port")
      case +$m+ in
        *+br-wan+*) ;;
        *) viol wan-port-bridge "$claim, but WAN port $wan_port reaches ${m/#-/no bridge}" ;;
      esac
    fi
    sum=$(cat "$RUN/netd/summary" 2>/dev/null)
    case $sum in
      "wan "*" connected "*" via "*)
        gw=${sum#* via }
        gw=${gw%%[ ,]*}
        node_exec arping -q -c 1 -w 2 -I br-wan "$gw" >/dev/null 2>&1 ||
          viol gateway "$claim, but the gateway $gw does not answer through br-wan"
        ip=${sum#wan * connected }
        ip=${ip%%[/ ]*}
        # ISPs that share a network: the address is from one of them
        isp=$(watch_isps_of "$ip")
        if [ -n "$isp" ] && ! printf '%s\n' "$isp" | grep -q " $wan_port\$"; then
          isp=$(printf '%s\n' "$isp" | awk '{ printf "%s'\''%s'\'' on port %s", (NR > 1 ? " or " : ""), $1, $2 }')
          viol lease "$claim on port $wan_port, but the address $ip is from ISP $isp"
        fi
        ;;
    esac
    watch_live "$claim" "$wan_port"
  fi
  watch_still_restarts
  unset -f watch_master viol
  return "$bad"
}

# ---------------------------------------------------------------- the watcher
# A violation fails the run once it has lasted WATCH_MARGIN seconds beyond
# one cycle (5 s) and the daemon has started two cycles since it was first
# seen (so one whole cycle had the chance to mend it). A daemon that runs no
# cycle (test mode, gone) is given WATCH_IDLE seconds.
WATCH_MARGIN=${WATCH_MARGIN:-10}
# A gateway that stops answering is known to the node only from its kernel's
# ARP table, which holds an answer for up to 45 s (reachable time) and then
# probes for 8 s more: the gateway invariant gets that much more margin.
WATCH_GATEWAY_MARGIN=${WATCH_GATEWAY_MARGIN:-70}
watch_margin() { if [ "$1" = gateway ]; then echo "$WATCH_GATEWAY_MARGIN"; else echo "$WATCH_MARGIN"; fi; }
WATCH_IDLE=${WATCH_IDLE:-120}

# Cycles begun so far: each one polls the last port of the board once.
watch_cycles() {
  local last=${BOARD_PORTS##* }
  grep -c " port_detect.sh: $last -> " "$RUN/journal" 2>/dev/null
}

watch_loop() {
  local out name detail now cycles since
  declare -A first_cs=() first_cycles=()
  while [ ! -e "$RUN/watch.failed" ]; do
    out=$(WATCH_STATUS_FILE=$RUN/watch.status watch_sample)
    now=$(sim_uptime_cs)
    cycles=$(watch_cycles)
    # lasting ones are kept, mended ones forgotten
    for name in "${!first_cs[@]}"; do
      printf '%s\n' "$out" | grep -q "^invariant $name: " || unset "first_cs[$name]" "first_cycles[$name]"
    done
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      name=${line#invariant }
      name=${name%%:*}
      detail=${line#invariant "$name": }
      if [ -z "${first_cs[$name]:-}" ]; then
        first_cs[$name]=$now first_cycles[$name]=$cycles
        echo "$(cut -d' ' -f1 /proc/uptime) watch: $line" >>"$RUN/journal"
        continue
      fi
      since=$((now - first_cs[$name]))
      if { [ "$since" -ge $(((5 + $(watch_margin "$name")) * 100)) ] &&
        [ $((cycles - first_cycles[$name])) -ge 2 ]; } || [ "$since" -ge $((WATCH_IDLE * 100)) ]; then
        printf 'invariant %s: %s (broken for %d.%d s, %d cycles)\n' "$name" "$detail" \
          $((since / 100)) $((since % 100 / 10)) $((cycles - first_cycles[$name])) >"$RUN/watch.failed"
        tl_line "$now" "FAIL" "$(cat "$RUN/watch.failed")"
        echo "$(cut -d' ' -f1 /proc/uptime) watch: FAIL $(cat "$RUN/watch.failed")" >>"$RUN/journal"
        break
      fi
    done <<<"$out"
    sleep 1
  done
}

watch_start() {
  rm -f "$RUN/watch.failed"
  watch_loop </dev/null &
  WATCH_PID=$!
}

watch_stop() {
  [ -n "${WATCH_PID:-}" ] || return 0
  kill "$WATCH_PID" 2>/dev/null
  wait "$WATCH_PID" 2>/dev/null
  WATCH_PID=""
}

watch_verdict() {
  [ -s "$RUN/watch.failed" ] || return 0
  cat "$RUN/watch.failed"
  return 1
}
