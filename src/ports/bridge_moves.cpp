// Bridge membership of the VLAN devices. bridgePort records the daemon's own
// last move, not a reading of the bridges.
#include "portelect/command.h"
#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

// Always performed in full, even on an entry already marked as in br-lan:
// callers rely on it to put cpu_port_id back.
void mv_if_br_lan(Node &node, if_info *entry) {
  if (!entry) return;
  if (entry->bridgePort == BRIDGE_PORT_LAN)
    LOG_D(node, "%s was already under br-lan !", entry->name);
#ifndef PORTELECT_FAULT_NO_LAN_MOVE  // a test build that records the move only
  run_cmd(node, "brctl delif br-wan %s", entry->name);
  run_cmd(node, "brctl delif br-iptv %s", entry->name);
  run_cmd(node, "brctl addif br-lan %s", entry->name);
#endif
  entry->bridgePort = BRIDGE_PORT_LAN;
  entry->cpu_port_id = node.ports.cpu_port_lan;
}

// The ISP VLAN's device (no front port) is no LAN port: in br-lan it would
// join the ISP's VLAN to the LAN wherever the switch tags that VLAN to the
// LAN CPU port, as the search's table does (and keeps when mode 4 fails).
// Not the WAN, it is in no bridge.
void mv_if_off_wan(Node &node, if_info *entry) {
  if (!entry) return;
  if (entry->utp_port_id >= 0) {  // the table gives the VLAN's device port -1
    mv_if_br_lan(node, entry);
    return;
  }
  if (entry->bridgePort == 0) return;
  run_cmd(node, "brctl delif br-wan %s", entry->name);
  run_cmd(node, "brctl delif br-lan %s", entry->name);
  entry->bridgePort = 0;
}

// Skipped entirely on an entry already in br-wan: the chosen WAN port keeps
// the isolation it got when it entered.
void mv_if_br_wan(Node &node, if_info *entry, int isolate) {
  if (!entry) return;
  if (entry->bridgePort == BRIDGE_PORT_WAN) {
    LOG_D(node, "%s was already under br-wan !", entry->name);
    return;
  }
  run_cmd(node, "brctl delif br-lan %s", entry->name);
  run_cmd(node, "brctl delif br-iptv %s", entry->name);
  run_cmd(node, "brctl addif br-wan %s", entry->name);
  entry->bridgePort = BRIDGE_PORT_WAN;
  set_isolate_mode(node, entry->name, isolate);
}

void set_isolate_mode(Node &node, const char *name, int mode) {
  if (!name) return;
  char cmd[CMD_BUF_SIZE];
  if (cmd_format(node, cmd, CMD_BOUND, "echo %d > /sys/class/net/br-wan/brif/%s/isolated", mode,
                 name) != 0)
    return;
  run_line(node, cmd);
  LOG_D(node, "cmd is %s", cmd);
}

void mv_all_if_br_lan(Node &node) {
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) mv_if_br_lan(node, &node.ports.if_array[i]);
}

void mv_all_if_br_wan(Node &node) {
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    node.ports.if_array[i].dialed = 0;
    mv_if_br_wan(node, &node.ports.if_array[i], 1);
  }
}

}  // namespace portelect
