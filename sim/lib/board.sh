# The 4-port board's files, written under the node's per-run root before
# it boots. The scenario sets BOARD_* first (see sandbox.sh for defaults).

board_write_files() {
  root=$1
  mkdir -p "$root/etc/config" "$root/etc/profile.d" "$root/etc/vlan.d" "$root/etc/init.d" \
    "$root/tmp" "$root/var/state" "$root/usr/lib/portElect" "$root/usr/lib/eth-encap"

  {
    printf "config switch 'switch'\n\toption wan_eth 'eth0'\n\toption lan_eth 'eth1'\n"
    printf "\toption cpu_port_wan '5'\n\toption cpu_port '0'\n"
    for p in $BOARD_PORTS; do
      printf "\nconfig port\n\toption name 'eth0.%s'\n\toption switch_port '%s'\n" "$p" "$p"
    done
  } >"$root/etc/profile.d/profile"
  for p in $BOARD_PORTS; do
    printf "config interface\n\toption name 'eth0.%s'\n\n" "$p"
  done >"$root/etc/profile.d/interfaces"

  # The table the board boots with: one VLAN per port, the first half on
  # the WAN CPU port, the rest on the LAN CPU port.
  k=0
  for p in $BOARD_PORTS; do
    cpu=0
    [ "$k" -lt 2 ] && cpu=5
    printf "config switch_vlan 'vlan%s'\n\toption ports '%st %s'\n\toption vlan '%s'\n\toption vid '%s'\n\n" \
      "$k" "$cpu" "$p" "$p" "$p"
    k=$((k + 1))
  done >"$root/etc/vlan.d/vlan"
  printf "config switch_vlan 'guest'\n\toption ports '0t '\n" >>"$root/etc/vlan.d/vlan"

  {
    for p in $BOARD_PORTS; do printf "config device\n\toption name 'eth0.%s'\n\n" "$p"; done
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
