SCENARIO_DESC="the network manager alone (no portElect): status shapes, methods, its bridges made again, carrier, reload"

# Every check reads the kernel's devices and the manager's bus replies, so
# the same run holds the stand-in (either flavour) and a real netifd
# (run.sh --netifd) to the same facts.

dev_up() { node_exec ip -o link show dev "$1" 2>/dev/null | grep -q '[<,]UP[,>]'; }
no_bridge() { ! node_exec test -e "/sys/class/net/$1"; }
master_is() {
  local m
  m=$(node_exec readlink "/sys/class/net/$1/master" 2>/dev/null)
  [ "${m##*/}" = "$2" ]
}
in_no_bridge() { master_is "$1" ""; }
dhcp_client() { node_exec pgrep -o -f "dhclient -4" 2>/dev/null; }
no_dhcp_client() { [ -z "$(dhcp_client)" ]; }
status_has() { [[ $(netd_status "$1") == *"$2"* ]]; }
status_lacks() { ! status_has "$@"; }
bus_has() { node_exec ubus -t 5 list "$1" >/dev/null 2>&1; }
# brctl behind the manager's back, as portElect moves a port
move() {
  sim_event "brctl: $1 from ${2:-no bridge} into ${3:-no bridge}"
  [ -z "$2" ] || node_exec brctl delif "$2" "$1"
  [ -z "$3" ] || node_exec brctl addif "$3" "$1"
}

# The manager's own rig: three ports lan1..lan3, veth pairs whose far ends
# (lanNp) stay in the node, lan2's inside the ISP's bridge, so that a port's
# link can be taken away (its far end down). They have plain names: on this
# kernel a real netifd cannot make the node's 802.1Q port devices its own.
rig_network() {
  cat <<'CFG'
config device
	option name 'br-lan'
	option type 'bridge'
	option macaddr '02:00:00:00:00:02'
	list ports 'lan1'
	list ports 'lan2'
	list ports 'lan3'

config device
	option name 'br-wan'
	option type 'bridge'
	option macaddr '02:00:00:00:00:01'
	option bridge_empty '1'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'

config interface 'wan'
	option device 'br-wan'
	option proto 'dhcp'
CFG
}

rig_start() {
  local n
  sim_event "the network manager stops; the rig's ports lan1 to lan3 and its configuration"
  stop_pid "$(cat "$RUN/netd.pid")"
  for n in 1 2 3; do
    node_exec ip link add "lan$n" type veth peer name "lan${n}p"
    node_exec ip link set "lan${n}p" up
  done
  isp_create up dhcp
  ip -n node link set lan2p netns isp-up
  ip -n isp-up link set lan2p master isp0 up
  rig_network >"$RUN/node/etc/config/network"
  rm -f "$RUN/netd/ready"
  sim_event "the network manager starts"
  sim_start_netd
}

scenario_run() {
  local devs="lan1 lan2 lan3" d1=lan1 d2=lan2 d3=lan3 pid
  rig_start || return 1

  expect 20 "at start: br-lan holds its configured ports (every port), br-wan none; lan up" \
    all_of bridge_holds br-lan $devs ";" bridge_holds br-wan ";" netd_iface_is lan up || return 1
  expect 10 "wan without carrier (br-wan empty): neither up nor pending, no route key, no DHCP client" \
    all_of netd_iface_is wan down ";" status_lacks wan '"route"' ";" no_dhcp_client || return 1
  if [ "$SIM_NETD" = stock ]; then
    step "stock: no \"state\", no \"disconnect\", no internet or wanv6 object, no network_sync" \
      all_of status_lacks wan '"state"' ";" not netd_has_method wan disconnect ";" \
      not bus_has network.interface.internet ";" not bus_has network.interface.wanv6 ";" \
      not test -e "$RUN/node/etc/config/network_sync" || return 1
  else
    step "platform: \"state\", \"disconnect\", the internet and wanv6 objects, network_sync" \
      all_of status_has wan '"state":"disconnected"' ";" netd_has_method wan disconnect ";" \
      bus_has network.interface.internet ";" bus_has network.interface.wanv6 ";" \
      test -e "$RUN/node/etc/config/network_sync" || return 1
  fi
  step "netifd's own methods: up, down, renew, restart" \
    all_of netd_has_method wan up ";" netd_has_method wan down ";" netd_has_method wan renew ";" \
    netd_has_method wan restart || return 1

  ip -n isp-up link set lan2p nomaster
  move "$d2" br-lan br-wan
  expect 10 "carrier on br-wan, no DHCP server: pending" netd_iface_is wan pending || return 1
  sim_event "the ISP's DHCP server reached"
  ip -n isp-up link set lan2p master isp0
  expect 30 "the ISP answers: up, with the default route" \
    all_of netd_iface_is wan up ";" status_has wan '"nexthop":"192.0.2.1"' || return 1
  pid=$(dhcp_client)
  move "$d3" br-lan br-wan
  netd_reload
  hold 3 "a reload with nothing changed: the lease and its client kept, the moved ports stay" \
    all_of netd_iface_is wan up ";" test "$(dhcp_client)" = "$pid" ";" master_is "$d2" br-wan ";" \
    master_is "$d3" br-wan || return 1

  move "$d3" br-wan ""
  sim_event "port lan2 loses its link (its far end down)"
  ip -n isp-up link set lan2p down
  expect 5 "br-wan's link lost: up false at once, the DHCP client killed" \
    all_of netd_iface_is wan down ";" no_dhcp_client || return 1
  sim_event "port lan2's link back"
  ip -n isp-up link set lan2p up
  expect 30 "its link back: DHCP again, up" netd_iface_is wan up || return 1

  netd_down wan
  expect 10 "wan down: br-wan deleted, its ports in no bridge, wan neither up nor pending" \
    all_of no_bridge br-wan ";" in_no_bridge "$d2" ";" netd_iface_is wan down ";" \
    status_has wan '"autostart":false' || return 1
  netd_up wan
  expect 10 "wan up: br-wan made again with its configured ports only (none)" \
    all_of bridge_holds br-wan ";" in_no_bridge "$d2" ";" netd_iface_is wan down || return 1
  move "$d2" "" br-wan
  expect 30 "port 2 in br-wan again: up" netd_iface_is wan up || return 1
  netd_restart_wan
  expect 10 "wan restart: br-wan made again empty, port 2 in no bridge" \
    all_of bridge_holds br-wan ";" in_no_bridge "$d2" || return 1
  move "$d2" "" br-wan
  expect 30 "port 2 in br-wan again: up" netd_iface_is wan up || return 1

  netd_lan_save 192.168.2.1
  expect 10 "a LAN save: br-lan made again with its free configured ports; port 2's device, busy in br-wan, is refused and left down" \
    all_of bridge_holds br-lan $(for d in $devs; do [ "$d" = "$d2" ] || echo "$d"; done) ";" \
    master_is "$d2" br-wan ";" not dev_up "$d2" || return 1
  expect 10 "port 2's device down: br-wan has no link, wan neither up nor pending" \
    netd_iface_is wan down || return 1
  node_exec ip link set "$d2" up
  expect 30 "port 2's device brought up again: up" netd_iface_is wan up || return 1

  node_exec sh -c "uci set network.wan.ipaddr=192.0.2.2 && uci set network.wan.netmask=255.255.255.0 &&
    uci set network.wan.gateway=192.0.2.1 && uci commit network"
  netd_wan_proto_save static
  expect 10 "a WAN protocol save (static): wan restarted, br-wan made again (port 2 in no bridge), static up at once" \
    all_of in_no_bridge "$d2" ";" netd_iface_is wan up ";" status_has wan '"source":"0.0.0.0/0"' \
    ";" no_dhcp_client || return 1

  # A bridge the manager did not make, before it starts: one of its own
  # names is deleted and made anew; another is deleted and its interface
  # has no device.
  sim_event "the network manager stops"
  stop_pid "$(cat "$RUN/netd.pid")"
  expect 10 "the manager stopped: its bridges and their ports stay as they are" \
    all_of bridge_holds br-lan "$d1" "$d3" ";" bridge_holds br-wan || return 1
  node_exec sh -c "uci set network.guest=interface && uci set network.guest.device=br-guest &&
    uci set network.guest.proto=static && uci set network.guest.ipaddr=10.9.9.1 && uci commit network"
  node_exec ip link set "$d1" nomaster
  node_exec ip link add br-guest type bridge
  node_exec ip link set "$d1" master br-guest
  rm -f "$RUN/netd/ready"
  sim_event "the network manager starts, with its old br-lan (port $d3) and a br-guest (port $d1) already there"
  sim_start_netd || return 1
  expect 20 "br-lan deleted and made again with its ports; br-guest deleted, its port freed, guest without a device (NO_DEVICE)" \
    all_of bridge_holds br-lan $devs ";" no_bridge br-guest ";" netd_iface_is guest nodevice || return 1
}
