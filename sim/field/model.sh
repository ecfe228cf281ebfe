# The field run's world and its model (bash, inside the sandbox; uses
# common.sh). The world is what the player has done to the node: where
# each ISP's cable is, since when each one answers, the configured WAN
# protocol and ISP VLAN, the mesh state and a forced WAN. The model says,
# from that world alone and without asking the daemon, which layout the
# node's rules give once the world has been quiet long enough.
#
# The rules, as the model holds them:
# - No detection while a mesh neighbour is seen on Ethernet (not bound) or
#   while bound in a role other than AP: every port in br-lan, switch
#   mode 2.
# - A forced WAN: no prediction (the force holds whatever layout it made
#   until it is cleared); the other invariants still hold.
# - Otherwise the ports whose ISP gives the configured protocol's answer
#   are the candidates: DHCP: the DHCP servers (ISPs and a LAN host's), once
#   they answer; PPPoE: the access concentrators; static: whatever answers
#   the configured gateway's address (192.0.2.1). With the ISP VLAN on,
#   only an ISP tagging with the configured id is seen, and only with DHCP.
#   An ISP whose line died answers nothing; one whose gateway is silent
#   answers the search but does not work.
# - No candidate: the search (every port in br-wan, not connected, switch
#   mode 0; with the ISP VLAN: mode 3, its device LAN_ETH.ID in br-wan); a
#   dead ISP's port may be kept alone instead, not connected.
# - Candidates, none working: not connected, the search (those that do not
#   work may be held out of it, in br-lan) or one of them kept alone.
# - Working candidates: one of them in br-wan, every other port in br-lan,
#   connected, mode 1; with the ISP VLAN: mode 4 and WAN_ETH.ID in br-wan
#   (the board's base devices). Where several work, the one behind which the
#   connection's peer sits (the lease's ISP, the PPPoE session's
#   concentrator, as the network service holds them) must be the one; which
#   one the network service took depends on the order of answers.

# name kind net [tag]: the node's ISPs. "lanhost" is a LAN host with its
# own DHCP server, "slow" a DHCP ISP whose first answer comes late.
FIELD_ISPS="up:dhcp:100.64.1 two:dhcp:198.51.100 lanhost:dhcp:192.168.8 slow:dhcp:203.0.113
ac:pppoe:- ac2:pppoe:- gw:static:192.0.2 v6:ipv6:- vl:vlan:198.18.0 dead:silent:-"
FIELD_ISP_TAG=10      # the id "vl" tags its traffic with
FIELD_GATEWAY=192.0.2 # the configured static gateway's /24 (.1)

declare -A W_AT=()      # ISP -> port ("" unplugged)
declare -A W_ANSWER=()  # ISP -> uptime (cs) from which its server answers
declare -A W_DEAD=()    # ISP -> 1: its line died (link up, nothing answers)
declare -A W_GWOFF=()   # ISP -> 1: its gateway does not answer (its server does)
declare -A W_LOSSY=()   # ISP -> % of its gateway's ARP replies lost
W_PROTO=dhcp W_VLAN="" W_NEIGH=0 W_ROLE=none W_FORCE=""
W_CHANGED=0             # uptime (cs) of the world's last change

world_changed() { W_CHANGED=${1:-$(sim_uptime_cs)}; }

isp_kind() { local e; for e in $FIELD_ISPS; do [ "${e%%:*}" = "$1" ] && { e=${e#*:}; echo "${e%%:*}"; return; }; done; }
isp_net() { local e; for e in $FIELD_ISPS; do [ "${e%%:*}" = "$1" ] && { echo "${e##*:}"; return; }; done; }

# The ISP plugged into port $1, if any.
isp_on() { local n; for n in "${!W_AT[@]}"; do [ "${W_AT[$n]}" = "$1" ] && { echo "$n"; return; }; done; }

# ISP $1 gives the configured protocol's answer now.
isp_matches() {
  local n=$1 kind
  kind=$(isp_kind "$n")
  [ "$(sim_uptime_cs)" -ge "${W_ANSWER[$n]:-0}" ] && [ -z "${W_DEAD[$n]:-}" ] || return 1
  if [ -n "$W_VLAN" ]; then
    [ "$kind" = vlan ] && [ "$W_VLAN" = "$FIELD_ISP_TAG" ] && [ "$W_PROTO" = dhcp ]
    return
  fi
  case $W_PROTO in
    dhcp) [ "$kind" = dhcp ] ;;
    pppoe) [ "$kind" = pppoe ] ;;
    static) { [ "$kind" = static ] || [ "$kind" = dhcp ]; } && [ "$(isp_net "$n")" = "$FIELD_GATEWAY" ] &&
      [ -z "${W_GWOFF[$n]:-}" ] ;;
    *) return 1 ;;
  esac
}

# ISP $1 answers and its connection works: its gateway answers too.
isp_works() { isp_matches "$1" && [ -z "${W_GWOFF[$1]:-}" ]; }

# The candidate ports that work, in table order.
model_working() {
  local p n out=""
  for p in $(model_candidates); do
    n=$(isp_on "$p")
    isp_works "$n" && out="$out $p"
  done
  echo "${out# }"
}

# Where the rules decide among several working ports, the one that must
# win: the port behind which the connection's peer sits, as the network
# service holds it (the DHCP lease's ISP, the PPPoE session's
# concentrator); the candidates as they are where it names none of them.
model_winner() {
  local c=$1 sum ip n p peer d
  [ "$(echo $c | wc -w)" -gt 1 ] || { echo "$c"; return; }
  sum=$(cat "$RUN/netd/summary" 2>/dev/null)
  case $sum in
    "wan dhcp connected "*)
      ip=${sum#wan dhcp connected }
      ip=${ip%%/*}
      for p in $c; do
        n=$(isp_on "$p")
        [ "$(isp_net "$n")" = "${ip%.*}" ] && { echo "$p"; return; }
      done
      ;;
    "wan pppoe connected"*)
      peer=$(awk 'NR == 2 { print tolower($2) }' "$RUN/netd/pppoe" 2>/dev/null)
      for p in $c; do
        d=$(isp_dir "$(isp_on "$p")")
        [ -n "$peer" ] && [ "$(cat "$d/mac" 2>/dev/null)" = "$peer" ] && { echo "$p"; return; }
      done
      ;;
  esac
  echo "$c"
}

# Ports whose ISP is plugged but gives nothing that works: dead, or its
# gateway silent; the rules may keep one of them as a WAN port that is
# down.
model_broken_ports() {
  local p n out=""
  for p in $BOARD_PORTS; do
    n=$(isp_on "$p")
    [ -n "$n" ] || continue
    { [ -n "${W_DEAD[$n]:-}" ] || [ -n "${W_GWOFF[$n]:-}" ]; } && out="$out $p"
  done
  echo "${out# }"
}

# The candidate ports, in table order.
model_candidates() {
  local p n out=""
  for p in $BOARD_PORTS; do
    n=$(isp_on "$p")
    [ -n "$n" ] && isp_matches "$n" && out="$out $p"
  done
  echo "${out# }"
}

model_detecting() {
  [ "$W_ROLE" = RE ] && return 1
  [ "$W_ROLE" = none ] && [ "$W_NEIGH" != 0 ] && return 1
  return 0
}

# The expected layout in words, and "-" when the model makes no prediction.
model_expect() {
  local c b
  if ! model_detecting; then echo "no detection: every port in br-lan, mode 2"; return; fi
  [ -z "$W_FORCE" ] || { echo "-"; return; }
  c=$(model_working)
  b=$(model_broken_ports)
  if [ -n "$c" ]; then
    c=$(model_winner "$c")
    if [ "$(echo $c | wc -w)" = 1 ]; then
      echo "uplink on port $c${W_VLAN:+ (ISP VLAN $W_VLAN)}"
    else
      echo "uplink on one of ports: $c${W_VLAN:+ (ISP VLAN $W_VLAN)}"
    fi
  elif [ -n "$(model_candidates)$b" ]; then
    echo "not connected: searching${W_VLAN:+ in ISP VLAN $W_VLAN}, or one of ports $(echo $(model_candidates) $b | tr ' ' '\n' | sort -un | paste -sd' ' -) kept alone"
  else
    echo "searching${W_VLAN:+ in ISP VLAN $W_VLAN}"
  fi
}

# The rule case the model expects, for the name of a failed convergence:
# no-detection, search (no port answers), layout (one or more answer and
# work), down (ports answer, none works), force.
model_case() {
  model_detecting || { echo no-detection; return; }
  [ -z "$W_FORCE" ] || { echo force; return; }
  if [ -n "$(model_working)" ]; then echo layout
  elif [ -n "$(model_candidates)" ]; then echo down
  else echo search; fi
}

# A port whose cable carries a tag that the table of this world does not
# take (no ISP VLAN of that id, or no detection, whose per-port table has
# none): its frames go nowhere, so it reaches no bridge whatever the layout.
port_exempt() {
  local n
  n=$(isp_on "$1")
  [ -n "$n" ] && [ "$(isp_kind "$n")" = vlan ] || return 1
  ! model_detecting || [ "$W_VLAN" != "$FIELD_ISP_TAG" ]
}

# Every port but the exempt ones (and those of the list $2) reaches
# bridge $1.
others_in() {
  local br=$1 skip=" ${2:-} " p
  for p in $BOARD_PORTS; do
    case $skip in *" $p "*) continue ;; esac
    port_exempt "$p" && continue
    port_in "$p" "$br" || return 1
  done
}

# The node is in the model's layout now.
model_holds() {
  local c p
  if ! model_detecting; then
    others_in br-lan && mode_is 2
    return
  fi
  [ -z "$W_FORCE" ] || return 0
  c=$(model_working)
  if [ -z "$c" ]; then
    result_is 1 || return 1
    # a port that answers but does not work (or whose line died) may be
    # kept alone, or held out of the search in br-lan
    model_searching "$(model_candidates) $(model_broken_ports)" && return 0
    for p in $(model_candidates) $(model_broken_ports); do
      model_layout_on "$p" && return 0
    done
    return 1
  fi
  result_is 0 || return 1
  for p in $(model_winner "$c"); do
    model_layout_on "$p" && return 0
  done
  return 1
}

# The search; the ports of the list $1 may sit in either bridge.
model_searching() {
  if [ -n "$W_VLAN" ]; then
    all_of mode_is 3 ";" dev_in "$BOARD_LAN_ETH.$W_VLAN" br-wan
  else
    all_of others_in br-wan "${1:-}" ";" mode_is 0
  fi
}

# Port $1 is the WAN port: in br-wan, every other port in br-lan.
model_layout_on() {
  if [ -n "$W_VLAN" ]; then
    all_of mode_is 4 ";" port_in "$1" br-wan ";" dev_in "$BOARD_WAN_ETH.$W_VLAN" br-wan ";" others_in br-lan "$1"
  else
    all_of mode_is 1 ";" port_in "$1" br-wan ";" others_in br-lan "$1"
  fi
}
