SCENARIO_DESC="the harness alone: switch, cables, ISPs, detection module, flag store"
SCENARIO_SERVICES=0
SCENARIO_NEEDS="pppoe pppoe-server"

flag_of() { node_exec portelect-sim-flags get "$1" 2>/dev/null; }
flag_is() { [ "$(flag_of "$1")" = "$2" ]; }
carrier_is() { [ "$(node_exec sh /usr/lib/portElect/port_detect.sh "$1")" = "$2" ]; }
arl_has() { grep -q -- "$1" <<<"$(node_exec swconfig dev "$BOARD_SWITCH" get dump_arl)"; }
dev_exists() { node_exec ip link show dev "$1" >/dev/null 2>&1; }
no_dev() { ! dev_exists "$1"; }

scenario_run() {
  local p dev
  for p in $BOARD_PORTS; do
    dev=$(board_port_dev "$p")
    node_exec ip link set "$dev" nomaster
    node_exec ip link set "$dev" master br-wan
  done
  node_exec insmod /lib/modules/portelect.ko br_name=br-wan port_elect_pid=1
  expect 5 "port 2 has no link" carrier_is 2 0 || return 1
  isp_create up dhcp
  isp_plug up 2
  expect 5 "port 2 has link" carrier_is 2 1 || return 1
  node_exec timeout 20 dhclient -4 -1 -sf /bin/true -pf /tmp/dhclient.pid -lf /tmp/dhclient.leases br-wan \
    >"$RUN/dhclient.log" 2>&1
  expect 10 "the DHCP reply marked eth0.2 (bit 24)" flag_is eth0.2 0x01000000 || return 1
  expect 5 "the switch learnt the ISP's address behind port 2" arl_has "PORTMAP: 0x04 VID: 0x2 " || return 1
  isp_create ac pppoe
  isp_plug ac 3
  node_exec timeout 10 pppoe -I br-wan -A >"$RUN/pppoe.log" 2>&1
  expect 10 "the PADO marked eth1.3 (bit 25)" flag_is eth1.3 0x02000000 || return 1
  isp_create v6 ipv6
  isp_plug v6 4
  node_exec timeout 15 dhclient -6 -1 -sf /bin/true -pf /tmp/dhclient6.pid -lf /tmp/dhclient6.leases br-wan \
    >"$RUN/dhclient6.log" 2>&1
  expect 15 "the router advertisement marked eth1.4 (bit 26)" flag_is eth1.4 0x04000000 || return 1
  node_exec vconfig add eth1 7
  expect 5 "vconfig made eth1.7" dev_exists eth1.7 || return 1
  node_exec vconfig rem eth1.7
  expect 5 "vconfig removed eth1.7" no_dev eth1.7 || return 1
  node_exec rmmod /lib/modules/portelect.ko
}
