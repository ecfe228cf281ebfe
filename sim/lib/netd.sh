# The node's network manager (bash, inside the sandbox): what it reports and
# the events a person or another service causes through it, for scenarios
# and field runs alike. Each event is one line in the timeline.
#
#   netd_restart IFACE      ubus call network.interface.IFACE restart
#   netd_restart_wan        the same for wan (the manager restarts wan)
#   netd_down IFACE / netd_up IFACE
#   netd_reload             ubus call network reload (nothing changed)
#   netd_lan_save [ADDR]    a web-interface save of a new LAN address (the
#                           other of 192.168.1.1 and 192.168.2.1 by
#                           default), then the reload that applies it
#   netd_wan_proto_save P   a web-interface save of WAN protocol P (both
#                           network.wan.proto and, where the platform's
#                           package exists, network_sync.wan.wan_type),
#                           then the reload
# Checks:
#   netd_status IFACE       the interface's status reply in one line of JSON
#   netd_iface_is IFACE up|pending|down|nodevice
#   netd_has_method IFACE M the interface object has method M
#   bridge_holds BR DEV...  exactly these devices are ports of BR
#   netd_journal_since N TEXT  the manager's journal holds TEXT after line N

netd_status() { node_exec ubus -S -t 10 call "network.interface.$1" status 2>/dev/null; }

netd_iface_is() {
  local s
  s=$(netd_status "$1") || return 1
  case $2 in
    up) [[ $s == *'"up":true'* ]] ;;
    pending) [[ $s == *'"up":false'* && $s == *'"pending":true'* ]] ;;
    down) [[ $s == *'"up":false'* && $s == *'"pending":false'* && $s == *'"available":true'* ]] ;;
    nodevice) [[ $s == *'"available":false'* && $s == *'"code":"NO_DEVICE"'* ]] ;;
    *) return 2 ;;
  esac
}

netd_has_method() {
  node_exec ubus -v list "network.interface.$1" 2>/dev/null | grep -q "\"$2\""
}

bridge_holds() {
  local br=$1 want="-"
  shift
  [ $# -eq 0 ] || want=$(printf '%s\n' "$@" | sort | paste -sd' ' -)
  [ "$(bridge_members "$br" | tr ' ' '\n' | sort | paste -sd' ' -)" = "$want" ]
}

netd_journal_lines() { wc -l <"$RUN/journal"; }
netd_journal_since() { tail -n +"$(($1 + 1))" "$RUN/journal" | grep -q -- "netd: $2"; }

netd_call() {
  sim_event "network manager: ubus call $*"
  node_exec ubus call "$@" >/dev/null 2>&1
}

netd_restart() { netd_call "network.interface.$1" restart; }
netd_restart_wan() { netd_restart wan; }
netd_down() { netd_call "network.interface.$1" down; }
netd_up() { netd_call "network.interface.$1" up; }
netd_reload() { netd_call network reload; }

netd_lan_save() {
  local addr=${1:-}
  if [ -z "$addr" ]; then
    addr=192.168.2.1
    [ "$(node_exec uci -q get network.lan.ipaddr)" = 192.168.2.1 ] && addr=192.168.1.1
  fi
  sim_event "web interface: LAN address $addr saved"
  node_exec sh -c "uci set network.lan.ipaddr=$addr && uci commit network" || return 1
  netd_reload
}

netd_wan_proto_save() {
  local p=$1
  sim_event "web interface: WAN protocol $p saved"
  node_exec sh -c "uci set network.wan.proto=$p && uci commit network" || return 1
  if [ -f "$RUN/node/etc/config/network_sync" ]; then
    node_exec sh -c "uci set network_sync.wan.wan_type=$p && uci commit network_sync" || return 1
  fi
  netd_reload
}
