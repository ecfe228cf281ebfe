#!/bin/bash
# The field runs' own parts that need no node: the event generator gives
# one list per seed and board on every awk here (and the list pinned
# below, as on any other machine), and procd's respawn rules as the player
# plays them, with the package's init script's values.
set -u
top=${1:?"usage: harness_test.sh SOURCE_FOLDER"}
fail=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fail=1
  fi
}

# ---------------------------------------------------------------- seeds
# seed 7, 200 events, on each board: the md5 of its list (a change of the
# generator changes what every seed means: pin the new lists then)
pinned="generic-4port 81963ca5c06d4972363decc8314036cc
generic-5port 22f25695089b7fb6e203675328e4459f"
awks=""
for a in mawk gawk original-awk busybox; do
  command -v "$a" >/dev/null 2>&1 || continue
  [ "$a" = busybox ] && { busybox awk 'BEGIN {}' 2>/dev/null || continue; a="busybox awk"; }
  awks="$awks${awks:+,}$a"
done
[ -n "$awks" ] || { echo "no awk found"; exit 1; }
IFS=, read -r -a awk_list <<<"$awks"
for a in "${awk_list[@]}"; do
  got=$(for b in "$top"/sim/boards/*.board; do
    ports=$(sed -n 's/^BOARD_PORTS="\(.*\)"/\1/p' "$b")
    echo "$(basename "$b" .board) $($a -v seed=7 -v count=200 -v ports="$ports" -f "$top/sim/field/generate.awk" | md5sum | cut -c1-32)"
  done)
  check "seed 7 with $a" "$pinned" "$got"
  # neighbouring and large seeds, the same list on every awk; a list is
  # the first lines of a longer one
  for s in 1 2 1000 2147483000; do
    one=$($a -v seed=$s -v count=300 -v ports="1 2 3 4" -f "$top/sim/field/generate.awk")
    check "seed $s with $a against ${awk_list[0]}" \
      "$(${awk_list[0]} -v seed=$s -v count=300 -v ports="1 2 3 4" -f "$top/sim/field/generate.awk" | md5sum)" \
      "$(printf '%s\n' "$one" | md5sum)"
    check "seed $s with $a: 100 events are the first of 300" "$(printf '%s\n' "$one" | head -n 100)" \
      "$($a -v seed=$s -v count=100 -v ports="1 2 3 4" -f "$top/sim/field/generate.awk")"
  done
done
check "seeds 1 and 2 give other lists" 1 \
  "$([ "$(mawk -v seed=1 -v count=50 -v ports="1 2 3 4" -f "$top/sim/field/generate.awk")" != \
      "$(mawk -v seed=2 -v count=50 -v ports="1 2 3 4" -f "$top/sim/field/generate.awk")" ] && echo 1)"
echo "generator checked with: $awks"

# ---------------------------------------------------------------- procd
. "$top/sim/field/procd.sh"
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
while IFS='|' read -r line want; do
  printf '\t%s\n' "$line" >"$tmp"
  check "respawn line '$line'" "$want" "$(procd_respawn_of "$tmp")"
done <<'CASES'
procd_set_param respawn|3600 5 5
procd_set_param respawn 60|60 5 5
procd_set_param respawn 300 10 0 # never halted|300 10 0
procd_set_param respawn ${respawn_threshold:-120} ${respawn_timeout:-2} ${respawn_retry:-3}|120 2 3
procd_set_param command /usr/sbin/portElect|off
CASES
check "the package's init script" "3600 5 0" "$(procd_respawn_of "$top/packaging/portelect/files/portElect.init")"

# lives in seconds, one after the other: r respawned, h halted
lives() {
  local out="" t
  procd_setup "$1"
  shift
  for t in "$@"; do
    if procd_on_exit "$t"; then out="${out}r"; else out="${out}h"; break; fi
  done
  echo "$out"
}
# procd's defaults: the sixth end within an hour of its start halts
check "defaults, six short lives" rrrrrh "$(lives "3600 5 5" 10 10 10 10 10 10)"
check "defaults, a long life resets the count" rrrrrrrrrr "$(lives "3600 5 5" 10 10 10 10 10 3600 10 10 10 10)"
check "a life of threshold-1 s counts, retry 1 halts the second" rh "$(lives "100 5 1" 99 99)"
check "a life of the threshold does not count" rrr "$(lives "100 5 1" 99 100 99)"
check "retry 0, never halted" rrrrrrrrrrrr "$(lives "3600 5 0" 1 1 1 1 1 1 1 1 1 1 1 1)"
check "no respawn" h "$(lives off 1000)"

# ---------------------------------------------------------------- the watch's working uplink
# since when (uptime, here 1000 s now) a working uplink of the protocol has
# been plugged, for down-with-uplink: from the ISPs' records alone
. "$top/sim/lib/watch.sh"
RUN=$(mktemp -d)
trap 'rm -f "$tmp"; rm -rf "$RUN"' EXIT
now=$(date +%s)
isp() {  # name kind port seconds-ago
  local d=$RUN/isp-$1
  mkdir -p "$d"
  echo "$2" >"$d/kind"
  echo "$3" >"$d/port"
  touch -d "@$((now - $4))" "$d/port"
  case $2 in dhcp | pppoe) echo 1 >"$d/server.pid" && touch -d "@$((now - $4))" "$d/server.pid" ;; esac
}
# The clock may tick between setting the files' times and the call: a
# second less is the same answer.
since() {
  local got
  got=$(SIM_NOW_S=1000 watch_uplink_since "$1")
  [ -z "$got" ] || [ -z "${2:-}" ] || [ "$got" != $(($2 - 1)) ] || got=$2
  echo "$got"
}
isp two dhcp 3 500
check "a DHCP uplink plugged 500 s ago" 500 "$(since dhcp 500)"
check "no static uplink" "" "$(since static)"
: >"$RUN/isp-two/gateway_gone"
check "a DHCP ISP whose gateway is gone is no working uplink" "" "$(since dhcp)"
isp gw static 4 300
check "a static gateway plugged 300 s ago" 700 "$(since static 700)"
: >"$RUN/isp-gw/gateway_gone"
check "a static ISP whose gateway is gone is no working uplink" "" "$(since static)"
rm -f "$RUN/isp-two/gateway_gone"
mkdir -p "$RUN/netd" && echo dhcp >"$RUN/netd/proto" && touch -d "@$((now - 100))" "$RUN/netd/proto"
check "counted from the protocol's change, not before" 900 "$(since dhcp 900)"

# ---------------------------------------------------------------- the watch's samples
# Whole samples on records of the node (its status object, result file and
# bridges stubbed), each case on its own mark; in a subshell, so that the
# stubs stay here.
(
  . "$top/sim/lib/query.sh"
  BOARD_PORTS="1 2 3 4"
  S="" RES=1 MASTERS="eth0 br-wan
eth1.2 br-lan
eth1.3 br-lan
eth1.4 br-lan"
  daemon_status() { printf '%s' "$S"; }
  result_file() { echo "$RES"; }
  node_masters() { printf '%s\n' "$MASTERS"; }
  node_exec() { return 1; }
  # the object's answer: result, switch mode, WAN port, forced device,
  # pending, uptime of the last change, and its port list's entries
  object() {
    local st=DOWN
    [ "$1" = 0 ] && st=UP
    S="{\"result\":$1,\"status\":\"$st\",\"switch_mode\":$2,\"requested_mode\":$2,\"wan\":{\"device\":\"\",\"port\":$3},\"forced_wan\":\"$4\",\"force_pending\":$5,\"detecting\":true,\"ports\":[${7:-}],\"change\":{\"uptime\":$6,\"old\":\"UP\",\"new\":\"$st\",\"rule\":\"\"}}"
    RES=$1
  }
  sample() { watch_sample 2>/dev/null | grep "^invariant $1: " | sed 's/DOWN for 30[01] s/DOWN for 300 s/'; }

  # DOWN with the DHCP uplink on port 3 plugged, the protocol taken 400 s
  # and the status changed 300 s ago; before that, samples of MODE:FORCED:PENDING
  echo "wan dhcp disconnected, wanv6 off" >"$RUN/netd/summary"
  touch -d "@$(($(date +%s) - 400))" "$RUN/netd/proto"
  while IFS='|' read -r what before want; do
    rm -f "$RUN/watch.down_excused"
    up=$(cut -d. -f1 /proc/uptime)
    for b in $before; do
      IFS=: read -r m f pend <<<"$b"
      object 1 "$m" 1 "$f" "${pend:-false}" $((up - 300))
      sample down-with-uplink >/dev/null
    done
    object 1 0 -1 "" false $((up - 300))
    check "down-with-uplink: $what" "$want" "$(sample down-with-uplink)"
  done <<'CASES'
DOWN since its change||invariant down-with-uplink: DOWN for 300 s (bound 120 s) with a working dhcp uplink plugged
counted from the ISP VLAN's search (mode 3) just ended|3::|
counted from the ISP VLAN's WAN (mode 4) just ended|4::|
counted from a force just ended|1:eth0.1:|
a pending force goes on detecting: no new count|0:eth0.1:true|invariant down-with-uplink: DOWN for 300 s (bound 120 s) with a working dhcp uplink plugged
CASES

  # a force in effect on port 1, the LAN ports in br-lan; port 1's own
  # VLAN (v1 with eth0's cpu0, or none) and the VLAN tag of its cable
  mkdir -p "$RUN/switch"
  printf '%s\n' "eth0 cpu0" "eth1.2 cpu1" "eth1.3 cpu2" "eth1.4 cpu3" >"$RUN/switch/cpu_devs"
  while IFS='|' read -r what vlan tag want; do
    printf '%s\n' "port1 $vlan" "port2 v2" "port3 v3" "port4 v4" "cpu0 v1" "cpu1 v2" "cpu2 v3" "cpu3 v4" \
      >"$RUN/switch/layout"
    rm -f "$RUN/switch/port_tag.1"
    [ -z "$tag" ] || echo "$tag" >"$RUN/switch/port_tag.1"
    object 0 1 1 eth0 false 0
    check "forced-layout: $what" "$want" "$(sample forced-layout)"
  done <<'CASES'
the forced port in br-wan|v1||
its tagging cable on the untagged WAN port reaches nothing|-|10|
an untagged cable that reaches nothing|-||invariant forced-layout: forced port 1 reaches no bridge, not br-wan alone
CASES

  # the ISP VLAN's device, the table's entry with no front port, in br-wan
  # or in br-lan, with the switch on the search's table (mode 3) or on the
  # per-port one, which carries no ISP VLAN
  while IFS='|' read -r what applied br want; do
    MASTERS="eth1.10 $br
eth1.2 br-wan"
    echo "$applied (the applied table)" >"$RUN/switch/mode"
    object 1 3 -1 "" false 0 '{"port":-1,"device":"eth1.10","link":true,"bridge":"'"$br"'"},{"port":2,"device":"eth1.2","link":true,"bridge":"br-wan"}'
    check "vlan-device-lan: $what" "$want" "$(sample vlan-device-lan)"
  done <<'CASES'
the ISP VLAN's device in br-wan|3|br-wan|
the ISP VLAN's device in br-lan|3|br-lan|invariant vlan-device-lan: eth1.10, the ISP VLAN's device (no front port), is in br-lan: the ISP's VLAN reaches the LAN
in br-lan on the per-port table (a mesh node's), which carries no ISP VLAN|0/2|br-lan|
CASES
  exit $fail
) || fail=1

# ---------------------------------------------------------------- a late first answer
# The player's plug with a late answer, on the ISP side's records alone (the
# node's cables and servers stubbed): a dead ISP stays silent, and an answer
# still to come is given up when the ISP dies first.
. "$top/sim/field/model.sh"
. "$top/sim/lib/field.sh"
. "$top/sim/field/events.sh"
sim_uptime_cs() { echo $(($(date +%s%N) / 10000000)); }
isp_dir() { echo "$RUN/isp-$1"; }
isp_plug() { mkdir -p "$RUN/isp-$1" && echo "$2" >"$RUN/isp-$1/port"; }
isp_unplug() { rm -f "$RUN/isp-$1/port"; }
isp_start_server() { echo start >>"$RUN/isp-$1/servers"; }
isp_stop_server() { :; }
isp_gateway_answers() { :; }
sim_event() { :; }
starts() { sleep 1.6; grep -c start "$RUN/isp-slow/servers" 2>/dev/null || echo 0; }
ev_plug slow 3 1 && check "a late plug answers after its delay" 1 "$(starts)"
ev_die slow
ev_unplug slow
rm -f "$RUN/isp-slow/servers"
ev_plug slow 4 1 && check "a dead ISP's late plug starts no server" 0 "$(starts)"
ev_unplug slow
ev_revive slow
rm -f "$RUN/isp-slow/servers"
ev_plug slow 3 1 && ev_die slow && check "an ISP dead before its late answer stays silent" 0 "$(starts)"
exit $fail
