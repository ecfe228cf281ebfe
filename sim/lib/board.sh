# The node's board files, written under the node's per-run root before it
# boots: the board's own (profile, interfaces, VLAN table) from its
# description (sim/boards/<board>.board, chosen with run.sh --board), the
# rest from the scenario's BOARD_* settings (see sandbox.sh for defaults).
# BOARD_FAULT breaks the board on purpose, to show that the switch stand-in
# bites: "wrong-cpu-port" names the third port on the WAN base device
# (eth0.3) although its VLAN is tagged on the LAN CPU port, "no-device"
# leaves the device option out of that port's switch_vlan section.

. "$SIM_HOME/lib/board-files.sh"

# The board's Ethernet VLAN device of port $1, as the per-port layout
# delivers it, unless the board is broken on purpose.
board_port_dev() {
  if [ "$BOARD_FAULT" = wrong-cpu-port ] && [ "$(board_port_index "$1")" = 2 ]; then
    echo "$BOARD_WAN_ETH.$1"
  else
    board_layout_dev "$1"
  fi
}

# The switch VLAN table of a deliberately broken board: the generated file
# (stdin) with the fault of BOARD_FAULT worked in.
board_fault_vlan() {
  awk -v fault="$BOARD_FAULT" -v q="'" '
    /^config / { section = $3 }
    # the section of the third port without its device option
    fault == "no-device" && section == q "vlan2" q && $1 == "option" && $2 == "device" { next }
    { print }
  '
}

board_write_files() {
  root=$1
  mkdir -p "$root/etc/config" "$root/etc/profile.d" "$root/etc/vlan.d" "$root/etc/init.d" \
    "$root/tmp" "$root/var/state" "$root/usr/lib/portElect" "$root/usr/lib/eth-encap"

  board_profile_file >"$root/etc/profile.d/profile"
  board_interfaces_file >"$root/etc/profile.d/interfaces"
  board_vlan_file "$BOARD_GUEST_VLAN" | board_fault_vlan >"$root/etc/vlan.d/vlan"

  {
    for p in $BOARD_PORTS; do
      dev=$(board_port_dev "$p")
      printf "config device\n\toption type '8021q'\n\toption ifname '%s'\n\toption vid '%s'\n\toption name '%s'\n\n" \
        "${dev%%.*}" "$p" "$dev"
    done
    # the ISP VLAN's device, on the LAN base device: where the search layout
    # (every port tagged in the ISP VLAN, on the LAN CPU port) delivers it
    if [ -n "$BOARD_ISP_VLAN" ]; then
      printf "config device\n\toption type '8021q'\n\toption ifname '%s'\n\toption vid '%s'\n\toption name '%s.%s'\n\n" \
        "$BOARD_LAN_ETH" "$BOARD_ISP_VLAN" "$BOARD_LAN_ETH" "$BOARD_ISP_VLAN"
    fi
    # The bridges as an image declares them: netifd makes and owns them.
    # br-lan holds every port at boot; br-wan is made empty and takes the
    # port that portElect chooses. Fixed addresses: a bridge would otherwise
    # take a port's address and change it as ports come and go, under the
    # DHCP client's feet.
    printf "config device\n\toption name 'br-lan'\n\toption type 'bridge'\n\toption macaddr '02:00:00:00:00:02'\n"
    for p in $BOARD_PORTS; do printf "\tlist ports '%s'\n" "$(board_port_dev "$p")"; done
    printf "\nconfig device\n\toption name 'br-wan'\n\toption type 'bridge'\n\toption macaddr '02:00:00:00:00:01'\n"
    printf "\toption bridge_empty '1'\n\n"
    printf "config interface 'lan'\n\toption device 'br-lan'\n\toption proto 'static'\n"
    printf "\toption ipaddr '192.168.1.1'\n\toption netmask '255.255.255.0'\n\n"
    printf "config interface 'wan'\n\toption device 'br-wan'\n\toption proto '%s'\n" "$BOARD_WAN_TYPE"
    if [ "$BOARD_WAN_TYPE" = static ]; then
      printf "\toption ipaddr '%s'\n\toption netmask '255.255.255.0'\n\toption gateway '%s'\n" \
        "$BOARD_STATIC_IP" "$BOARD_STATIC_GW"
    fi
    # stock images declare no IPv6 uplink unless it is used
    if [ "$BOARD_IPV6" = on ]; then
      printf "\nconfig interface 'wanv6'\n\toption device 'br-wan'\n\toption proto 'dhcpv6'\n"
    fi
    if [ -n "$BOARD_ISP_VLAN" ]; then
      printf "\nconfig vlan 'vlan'\n\toption enable '1'\n\toption id '%s'\n\toption priority '3'\n" "$BOARD_ISP_VLAN"
    else
      printf "\nconfig vlan 'vlan'\n\toption enable '0'\n"
    fi
  } >"$root/etc/config/network"
  # the platform's own package; a stock image has none
  if [ "$SIM_NETD" = platform ]; then
    printf "config interface 'wan'\n\toption wan_type '%s'\n\nconfig interface 'wanv6'\n\toption wan_type '%s'\n" \
      "$BOARD_WAN_TYPE" "$BOARD_WANV6_TYPE" >"$root/etc/config/network_sync"
  fi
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
    all_of ports_in br-wan $BOARD_PORTS ";" mode_is 0 ";" result_is 1 || return 1
}

# The board's port at position $1 (from 1) of its port list, and its last
# port: the scenarios that run on every board name their ports so.
board_port() { echo $BOARD_PORTS | cut -d' ' -f"$1"; }
board_last_port() { echo $BOARD_PORTS | awk '{ print $NF }'; }
# The board's ports but $1.
board_ports_but() { for q in $BOARD_PORTS; do [ "$q" = "$1" ] || printf '%s ' "$q"; done; }
