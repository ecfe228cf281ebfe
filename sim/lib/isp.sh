# ISP namespaces that the scenarios plug into the node's switch ports. Each
# is a network namespace isp-<name> with a bridge isp0 that holds the ISP's
# addresses and services; plugging moves the cable end plug<port> from the
# cable drawer (namespace cab) into the ISP's bridge and brings it up.
#
#   dhcp    dnsmasq: DHCP server, gateway NET.1
#   pppoe   pppoe-server: a PPPoE access concentrator (discovery answers)
#   static  a gateway at NET.1 that answers ARP, no DHCP
#   ipv6    dnsmasq: router advertisements and DHCPv6, no IPv4
#   vlan    dnsmasq DHCP as "dhcp", tagging as "isp_tag NAME $ISP_VLAN_ID"
#   silent  link only: nothing ever answers
#
# "isp_create NAME KIND [NET]": NET is the /24 of an IPv4 ISP (default
# 192.0.2; the ISP is NET.1 and leases NET.100 to NET.199).

isp_dir() { echo "$RUN/isp-$1"; }

# isp_tag NAME VID: the ISP sends and receives all of its traffic tagged
# with VLAN id VID (an ISP VLAN), from its next plug on. The node's kernel
# has no 802.1Q devices, so the tag is a property of the cable, which the
# switch stand-in forwards only into VLAN VID, and only from a port that is
# a tagged member of it.
isp_tag() {
  echo "$2" >"$(isp_dir "$1")/vlan"
  sim_event "ISP '$1' tags its traffic with VLAN $2"
}

isp_create() {
  name=$1 kind=$2
  dir=$(isp_dir "$name")
  mkdir -p "$dir"
  echo "$kind" >"$dir/kind"
  echo "${3:-192.0.2}" >"$dir/net"
  ip netns add "isp-$name"
  ip -n "isp-$name" link set lo up
  # A fixed address, low in the order in which the switch stand-in lists its
  # address table (its text is cut after 33 lines, as the driver's is): an
  # ISP is listed unless a scenario puts more hosts before it.
  isp_count=$(($(cat "$RUN/isp.count" 2>/dev/null || echo 0) + 1))
  echo "$isp_count" >"$RUN/isp.count"
  ip -n "isp-$name" link add isp0 address "00:00:00:00:0a:$(printf '%02x' "$isp_count")" type bridge
  # A concentrator has an address of its own (the bridge would otherwise
  # take its cable's): the session's peer in the node's session list.
  if [ "$kind" = pppoe ]; then
    printf '02:ac:00:00:00:%02x\n' "$(ls -d "$RUN"/isp-* | wc -l)" >"$dir/mac"
    ip -n "isp-$name" link set isp0 address "$(cat "$dir/mac")"
  fi
  ip -n "isp-$name" link set isp0 up
  case $kind in
    dhcp | vlan | static) ip -n "isp-$name" addr add "$(cat "$dir/net").1/24" dev isp0 ;;
    ipv6) ip -n "isp-$name" addr add 2001:db8:1::1/64 dev isp0 nodad ;;
    pppoe | silent) ;;
    *)
      echo "unknown ISP kind $kind" >&2
      return 1
      ;;
  esac
  [ "$kind" = vlan ] && echo "$ISP_VLAN_ID" >"$dir/vlan"
  isp_start_server "$name"
  sim_event "ISP '$name' ($kind) is up"
}

# The ISP's own server (DHCP, PPPoE, router advertisements), in the
# background; "static" and "silent" have none. A DHCP server answers after
# the seconds in its reply_delay file, when there is one (isp_reply_delay).
isp_start_server() {
  local name=$1 dir net dnsmasq_user="" delay
  dir=$(isp_dir "$name")
  net=$(cat "$dir/net")
  delay=$(cat "$dir/reply_delay" 2>/dev/null || true)
  [ "$SIM_USERNS" = 1 ] && dnsmasq_user="--user=root"
  case $(cat "$dir/kind") in
    dhcp | vlan)
      ip netns exec "isp-$name" dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 \
        --no-resolv --no-hosts $dnsmasq_user --interface=isp0 --bind-interfaces \
        --dhcp-range="$net.100,$net.199,255.255.255.0,1h" \
        --dhcp-option="option:router,$net.1" --dhcp-authoritative ${delay:+--dhcp-reply-delay=$delay} \
        --dhcp-leasefile="$dir/leases" --pid-file="$dir/dnsmasq.pid" \
        --log-dhcp --log-facility="$dir/dnsmasq.log" &
      echo $! >"$dir/server.pid"
      ;;
    pppoe)
      ip netns exec "isp-$name" pppoe-server -F -I isp0 -C sim-ac -S sim-isp \
        -L 10.64.0.1 -R 10.64.0.2 -N 4 >>"$dir/pppoe-server.log" 2>&1 &
      echo $! >"$dir/server.pid"
      ;;
    ipv6)
      ip netns exec "isp-$name" dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 \
        --no-resolv --no-hosts $dnsmasq_user --interface=isp0 --bind-interfaces \
        --enable-ra --ra-param=isp0,10,600 \
        --dhcp-range=2001:db8:1::1000,2001:db8:1::1fff,64,1h \
        --dhcp-leasefile="$dir/leases" --pid-file="$dir/dnsmasq.pid" \
        --log-dhcp --log-facility="$dir/dnsmasq.log" &
      echo $! >"$dir/server.pid"
      ;;
  esac
  return 0
}

# Stops the ISP's server and waits until it is gone: a server still
# answering would spoil a scenario of a silent ISP. After 20 s it is killed.
isp_stop_server() {
  local dir pid
  dir=$(isp_dir "$1")
  pid=$(cat "$dir/server.pid" 2>/dev/null) || return 0
  rm -f "$dir/server.pid"
  kill "$pid" 2>/dev/null || return 0
  wait_for 20 process_gone "$pid" && return 0
  kill -9 "$pid" 2>/dev/null
  wait_for 20 process_gone "$pid"
}
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# isp_reply_delay NAME SECONDS: the ISP's DHCP server answers that much
# later than the others (restarted with it).
isp_reply_delay() {
  echo "$2" >"$(isp_dir "$1")/reply_delay"
  isp_stop_server "$1"
  isp_start_server "$1"
  sim_event "ISP '$1': its DHCP server answers ${2}s late"
}

# isp_gateway_answers NAME on|off: the ISP's gateway (its NET.1) is there,
# or is gone while the link and the ISP's DHCP server stay up: a modem
# whose line is gone, a router that is down. Gone, nothing answers or sends
# from NET.1; the DHCP server goes on at NET.254 (naming NET.1 the router).
isp_gateway_answers() {
  local ns=isp-$1 net
  net=$(cat "$(isp_dir "$1")/net")
  ip netns exec "$ns" sysctl -qw net.ipv4.conf.isp0.promote_secondaries=1
  # gateway_gone: for the watch, which counts no such ISP as a working uplink
  if [ "$2" = on ]; then
    ip -n "$ns" addr add "$net.1/24" dev isp0 2>/dev/null || true
    rm -f "$(isp_dir "$1")/gateway_gone"
  else
    ip -n "$ns" addr add "$net.254/24" dev isp0 2>/dev/null || true
    ip -n "$ns" addr del "$net.1/24" dev isp0 2>/dev/null || true
    : >"$(isp_dir "$1")/gateway_gone"
  fi
  sim_event "ISP '$1': its gateway $net.1 is $([ "$2" = on ] && echo back || echo gone)"
}

# The port the ISP is plugged into, or nothing.
isp_port() { cat "$(isp_dir "$1")/port" 2>/dev/null || true; }

isp_plug() {
  name=$1 port=$2 vid=""
  dir=$(isp_dir "$name")
  if [ -f "$dir/vlan" ]; then
    vid=$(cat "$dir/vlan")
    echo "$vid" >"$RUN/switch/port_tag.$port"
    sw_apply
  fi
  ip -n cab link set "plug$port" netns "isp-$name"
  ip -n "isp-$name" link set "plug$port" master isp0
  ip -n "isp-$name" link set "plug$port" up
  echo "$port" >"$dir/port"
  sim_event "plug: ISP '$name' ($(cat "$dir/kind")${vid:+, tagged VLAN $vid}) into port $port"
}

isp_unplug() {
  name=$1
  dir=$(isp_dir "$name")
  port=$(isp_port "$name")
  [ -n "$port" ] || return 0
  ip -n "isp-$name" link set "plug$port" down
  ip -n "isp-$name" link set "plug$port" nomaster
  ip -n "isp-$name" link set "plug$port" netns cab
  rm -f "$dir/port"
  if [ -f "$RUN/switch/port_tag.$port" ]; then
    rm -f "$RUN/switch/port_tag.$port"
    sw_apply
  fi
  sim_event "unplug: ISP '$name' from port $port"
}
