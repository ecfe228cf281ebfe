SCENARIO_DESC="the network manager's own events on a node that runs portElect: interface restarts, saves, reloads, a lost WAN link, a dial restart"
SCENARIO_CASES="wan-restart lan-save proto-save reload-detecting reload-connected link-lost dial-restart"

# One case a run (run.sh netd-events:CASE), on either flavour (--netd). The
# manager re-makes its bridges with their configured ports only, so after
# each restart or save the layout must come back: the WAN port in br-wan,
# every other port in br-lan, every port device up, connected. The watch
# holds the status object to the bridges throughout.

# Every device in br-wan or br-lan is up (a manager may leave one down).
port_devices_up() {
  ! node_exec ip -o link show | grep -E ' master br-(wan|lan) ' | grep -qv '[<,]UP[,>]'
}
# Connected on port $1 with the layout in place, by the node's own devices.
settled_on() { all_of uplink_on "$1" ";" port_devices_up ";" netd_iface_is wan up; }

connected_on_2() {
  isp_create up dhcp
  sim_start_daemon || return 1
  isp_plug up 2
  expect 90 "the uplink on port 2 is the WAN, connected" settled_on 2
}

scenario_run() {
  local mark
  case $SCENARIO_CASE in
    wan-restart)
      connected_on_2 || return 1
      netd_restart_wan
      expect 60 "wan restarted (br-wan made again empty): the layout comes back, connected" settled_on 2
      ;;
    lan-save)
      connected_on_2 || return 1
      netd_lan_save
      expect 60 "a LAN save (br-lan made again with its configured ports): the layout comes back, connected" \
        settled_on 2
      ;;
    proto-save)
      connected_on_2 || return 1
      node_exec sh -c "uci set network.wan.ipaddr=$BOARD_STATIC_IP && uci set network.wan.netmask=255.255.255.0 &&
        uci set network.wan.gateway=$BOARD_STATIC_GW && uci commit network"
      netd_wan_proto_save static
      expect 90 "the WAN protocol saved as static (wan restarted): the same line is the WAN again, connected" \
        settled_on 2
      ;;
    reload-detecting)
      isp_create up dhcp
      start_searching || return 1
      netd_reload
      hold 15 "a reload during detection changes nothing: every port in br-wan, not connected" searching || return 1
      isp_plug up 2
      expect 90 "the uplink plugged in afterwards is found, connected" settled_on 2
      ;;
    reload-connected)
      connected_on_2 || return 1
      mark=$(netd_journal_lines)
      netd_reload
      hold 15 "a reload with nothing changed: the layout and the lease stay, connected" settled_on 2 || return 1
      step "the manager kept its DHCP client (no setup since the reload)" \
        not netd_journal_since "$mark" "interface wan .*setup"
      ;;
    link-lost)
      connected_on_2 || return 1
      isp_unplug up
      expect 60 "the WAN link lost: search again with every port in br-wan, not connected" searching || return 1
      isp_plug up 3
      expect 90 "plugged into port 3: found there, connected" settled_on 3
      ;;
    dial-restart)
      connected_on_2 || return 1
      mark=$(netd_journal_lines)
      isp_move_between_polls up 3 || return 1
      expect 90 "the cable moved to port 3 between polls: the dial is restarted and port 3 is the WAN" \
        settled_on 3 || return 1
      if [ "$SIM_NETD" = stock ]; then
        step "the dial restart went through a method the stock manager has" \
          netd_journal_since "$mark" "call network.interface.wan \(restart\|down\|renew\)"
      else
        step "the dial restart went through the platform's disconnect" \
          netd_journal_since "$mark" "call network.interface.wan disconnect"
      fi
      ;;
  esac
}
