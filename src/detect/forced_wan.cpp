// A forced WAN interface is a layout the daemon holds: laid out once, laid
// again whenever something else re-laid the node (a reload, a change of the
// mesh decision, a reset), and reported by its own port's state.
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "portelect/switch.h"

namespace portelect {

namespace {

// The entry the selection made the WAN; -1 when there is none.
int chosen_wan(const Node &node) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].is_wan == 1) return i;
  return -1;
}

// The forced layout as it was laid out: the forced entry alone in br-wan,
// every other one in br-lan (or in no bridge: the ISP VLAN's dialed port),
// the switch in a WAN-port mode.
bool forced_layout_intact(const Node &node) {
  const int f = node.detect.forced_index;
  const int n = if_array_walk_len(node);
  if (f < 0 || f >= n) return false;
  if (node.sw.last_flag != SET_FLAG_DIALED && node.sw.last_flag != SET_FLAG_VLAN_DIALED)
    return false;
  for (int i = 0; i < n; ++i) {
    const if_info &e = node.ports.if_array[i];
    if (i == f) {
      if (e.is_wan != 1 || e.bridgePort != BRIDGE_PORT_WAN) return false;
    } else if (e.is_wan == 1 || e.bridgePort == BRIDGE_PORT_WAN) {
      return false;
    }
  }
  return true;
}

// A new lease through the forced port: the one held came from the port
// that was the WAN before. The layout is not reset.
void renew_dial(Node &node) {
  DetectState &d = node.detect;
  LOG_E_AS(node, "update_detect_status", "force_wan: the WAN moved to another port, dial again.");
  // The table for the forced port is loaded in the background: a dial
  // before it is in place would reach the old port's ISP again.
  switch_load_wait(node);
  ask_manager_redial(node);
  ++d.dial_restarts;
  d.dial_restart_uptime = node.core.last_uptime;
  d.dial_restart_reason = DialRestartReason::ForcedMove;
}

// The status on the forced port: UP while it has link and the network
// service reports the WAN connected (IPv4 or IPv6); a status that could not
// be read keeps the last one.
int forced_status(const Node &node, bool link) {
  if (!link) return STATUS_DOWN;
  const char *state = node.detect.detect_conf.state;
  if (std::strcmp(state, "connected") == 0 ||
      std::strncmp(node.config.wanv6_state, "connected", 9) == 0)
    return STATUS_UP;
  return state[0] == '\0' ? node.detect.last_status : STATUS_DOWN;
}

}  // namespace

int apply_forced_layout(Node &node, const char *name) {
  DetectState &d = node.detect;
  const int before = chosen_wan(node);
  const int ret = update_bridge_port(node, 1, name);
  const int now = chosen_wan(node);
  d.forced_index = now;
  if (now >= 0) {
    d.forced_v4 = node.ports.if_array[now].wanv4;
    d.forced_v6 = node.ports.if_array[now].wanv6;
  }
  // Connected through another port: that lease is not usable here.
  if (before >= 0 && now >= 0 && before != now && d.last_status == STATUS_UP) renew_dial(node);
  return ret;
}

bool forced_entry_lost(const Node &node) {
  const DetectState &d = node.detect;
  if (d.auto_detect != 0 || node.core.force_wan_name[0] == '\0') return false;
  return d.forced_index < 0 || d.forced_index >= if_array_walk_len(node);
}

int hold_forced_wan(Node &node) {
  DetectState &d = node.detect;
  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  if (d.forced_index < 0 || d.forced_index >= n) return 1;  // the caller ends such a force

  bool intact = forced_layout_intact(node);
#ifdef PORTELECT_FAULT_NO_FORCE_HOLD  // a test build whose force a re-layout undoes
  intact = true;
#endif
  if (!intact) {
    // Something re-laid the node: the table may have been rebuilt, so the
    // entry gets back the answer its force was taken on, and no other
    // entry's IPv6 answer can take the place.
    if_info &f = p.if_array[d.forced_index];
    LOG_E_AS(node, "update_detect_status", "force_wan: the node was re-laid, %s is the WAN again",
             f.name);
    f.wanv4 = d.forced_v4;
    f.wanv6 = d.forced_v6;
    if (f.wanv4 != 1)
      for (int i = 0; i < n; ++i)
        if (i != d.forced_index) p.if_array[i].wanv6 = 0;
    update_bridge_port(node, 1, f.name);
    note_status_rule(node, StatusRule::Forced);
  }

  // The status is the forced port's own: its link and the connection on it.
  std::memset(&d.detect_conf, 0, sizeof(d.detect_conf));
  ubus_get_internet_info(node, &d.detect_conf);
  ubus_get_internet_v6_info(node);
  const if_info &f = p.if_array[d.forced_index];
  const bool link = f.carrier != 0;
  const int status = forced_status(node, link);
  set_wan_link_status(node, link ? 1 : 2);
  if (status != d.last_status)
    note_status_rule(node, status == STATUS_UP ? StatusRule::Forced
                           : link              ? StatusRule::Disconnected
                                               : StatusRule::WanPortLinkLost);
  save_detect_result(node, status);
  d.last_status = status;
  return 1;
}

}  // namespace portelect
