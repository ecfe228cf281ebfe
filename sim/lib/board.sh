# The 4-port board's files, written under the node's per-run root before
# it boots. The scenario sets BOARD_* first (see sandbox.sh for defaults).
# BOARD_FAULT breaks the board on purpose, to show that the switch stand-in
# bites: "wrong-cpu-port" names the third port on the WAN base device
# (eth0.3) although its VLAN is tagged on the LAN CPU port, "no-device"
# leaves the device option out of that port's switch_vlan section.

# Position (from 0) of port $1 in the board's port list.
board_port_index() {
  local k=0 q
  for q in $BOARD_PORTS; do
    [ "$q" = "$1" ] && { echo "$k"; return; }
    k=$((k + 1))
  done
}

# The Ethernet VLAN device of port $1 as the per-port layout delivers it:
# the first half of the ports on the WAN CPU port (eth0), the rest on the
# LAN CPU port (eth1).
board_port_dev() {
  local k n
  k=$(board_port_index "$1")
  n=$(echo $BOARD_PORTS | wc -w)
  if [ "$k" -lt $((n / 2)) ] || { [ "$BOARD_FAULT" = wrong-cpu-port ] && [ "$k" = 2 ]; }; then
    echo "eth0.$1"
  else
    echo "eth1.$1"
  fi
}

board_write_files() {
  root=$1
  mkdir -p "$root/etc/config" "$root/etc/profile.d" "$root/etc/vlan.d" "$root/etc/init.d" \
    "$root/tmp" "$root/var/state" "$root/usr/lib/portElect" "$root/usr/lib/eth-encap"

  {
    printf "config switch 'switch'\n\toption wan_eth 'eth0'\n\toption lan_eth 'eth1'\n"
    printf "\toption cpu_port_wan '5'\n\toption cpu_port '0'\n"
    for p in $BOARD_PORTS; do
      printf "\nconfig port\n\toption name '%s'\n\toption switch_port '%s'\n" "$(board_port_dev "$p")" "$p"
    done
  } >"$root/etc/profile.d/profile"
  for p in $BOARD_PORTS; do
    printf "config interface\n\toption name '%s'\n\n" "$(board_port_dev "$p")"
  done >"$root/etc/profile.d/interfaces"

  # The table the board boots with, as the per-port layout writes it: one
  # VLAN per port, the first half tagged on the WAN CPU port, the rest on
  # the LAN CPU port; the guest VLAN on the LAN CPU port alone.
  {
    printf "config switch\n\toption name 'switch1'\n\toption enable_vlan '1'\n\n"
    for p in $BOARD_PORTS; do
      k=$(board_port_index "$p")
      cpu=0
      [ "$k" -lt $(($(echo $BOARD_PORTS | wc -w) / 2)) ] && cpu=5
      printf "config switch_vlan 'vlan%s'\n" "$k"
      [ "$BOARD_FAULT" = no-device ] && [ "$k" = 2 ] || printf "\toption device 'switch1'\n"
      printf "\toption vlan '%s'\n\toption vid '%s'\n\toption ports '%st %s'\n\n" "$p" "$p" "$cpu" "$p"
    done
    printf "config switch_vlan 'guest'\n\toption device 'switch1'\n\toption vlan '%s'\n" "$BOARD_GUEST_VLAN"
    printf "\toption vid '%s'\n\toption ports '0t'\n" "$BOARD_GUEST_VLAN"
  } >"$root/etc/vlan.d/vlan"

  {
    for p in $BOARD_PORTS; do
      dev=$(board_port_dev "$p")
      printf "config device\n\toption type '8021q'\n\toption ifname '%s'\n\toption vid '%s'\n\toption name '%s'\n\n" \
        "${dev%%.*}" "$p" "$dev"
    done
    # the ISP VLAN's device, on the LAN base device: where the search layout
    # (every port tagged in the ISP VLAN, on the LAN CPU port) delivers it
    if [ -n "$BOARD_ISP_VLAN" ]; then
      printf "config device\n\toption type '8021q'\n\toption ifname 'eth1'\n\toption vid '%s'\n\toption name 'eth1.%s'\n\n" \
        "$BOARD_ISP_VLAN" "$BOARD_ISP_VLAN"
    fi
    printf "config interface 'lan'\n\toption ifname 'br-lan'\n\toption proto 'static'\n"
    printf "\toption ipaddr '192.168.1.1'\n\toption netmask '255.255.255.0'\n\n"
    printf "config interface 'wan'\n\toption ifname 'br-wan'\n\toption proto '%s'\n" "$BOARD_WAN_TYPE"
    if [ "$BOARD_WAN_TYPE" = static ]; then
      printf "\toption ipaddr '%s'\n\toption netmask '255.255.255.0'\n\toption gateway '%s'\n" \
        "$BOARD_STATIC_IP" "$BOARD_STATIC_GW"
    fi
    printf "\nconfig interface 'wanv6'\n\toption ifname 'br-wan'\n\toption proto 'dhcpv6'\n"
    if [ -n "$BOARD_ISP_VLAN" ]; then
      printf "\nconfig vlan 'vlan'\n\toption enable '1'\n\toption id '%s'\n\toption priority '3'\n" "$BOARD_ISP_VLAN"
    else
      printf "\nconfig vlan 'vlan'\n\toption enable '0'\n"
    fi
  } >"$root/etc/config/network"
  printf "config interface 'wan'\n\toption wan_type '%s'\n\nconfig interface 'wanv6'\n\toption wan_type '%s'\n" \
    "$BOARD_WAN_TYPE" "$BOARD_WANV6_TYPE" >"$root/etc/config/network_sync"
  printf "config protocol 'wanv6'\n\toption enable '%s'\n" "$BOARD_IPV6" >"$root/etc/config/protocol"
  printf "config path\n\toption detect_mod '/lib/modules/portelect.ko'\n" >"$root/etc/config/portElection"
  if [ -n "$BOARD_MODE" ]; then
    printf "config portElection\n\toption mode '%s'\n" "$BOARD_MODE"
  else
    printf "config portElection\n"
  fi >"$root/etc/config/portElect"
  printf "config wifi-iface 'guest'\n\toption enable '0'\n\toption vlan_id '%s'\n" "$BOARD_GUEST_VLAN" \
    >"$root/etc/config/wifi"
  printf "config repacd 'repacd'\n\toption enable '1'\n" >"$root/etc/config/repacd"

  # Mesh state that other services of the node publish.
  if [ "$BOARD_BOUND" = 1 ]; then
    echo 1 >"$root/tmp/is_binded"
    printf '{ "role": "%s", "group": "sim-mesh" }\n' "$BOARD_ROLE" >"$root/tmp/group-info"
  fi

  cp "$SIM_HOME/board/port_detect.sh" "$SIM_HOME/board/phyLinkUp.sh" \
    "$SIM_HOME/board/portVlanMemberUpdate.sh" "$root/usr/lib/portElect/"
  cp "$SIM_HOME/board/eth_encap.sh" "$root/usr/lib/eth-encap/"
  for s in network iptv qos tessel roster tallowd moltd quorlx; do
    cp "$SIM_HOME/board/init-script" "$root/etc/init.d/$s"
  done
}

# The run of a broken-board scenario: the plain start of detection, which
# the switch stand-in must refuse with its reason.
broken_board_run() {
  isp_create up dhcp
  sim_start_daemon || return 1
  expect 30 "detecting: every port in br-wan, switch mode 0, not connected" \
    all_of ports_in br-wan 1 2 3 4 ";" mode_is 0 ";" result_is 1 || return 1
}
