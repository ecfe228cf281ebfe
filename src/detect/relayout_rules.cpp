// When the status machine lays the search out again besides a lost link:
// after a change of the WAN protocol, and to fail over from a WAN port that
// keeps its link but no longer carries a working connection.
#include <cstdio>
#include <cstring>

#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "src/config/text_util.h"

namespace portelect {

namespace {

// Runs in a row that the kept WAN port has link and no working connection
// while another port answered, before the search is laid out again: 30 s,
// the slowest dial the network service takes (a PPPoE session or a DHCP
// client that lost its server and rebinds). A WAN that comes back within
// that keeps its layout; a dead one is left within 30 to 35 s.
constexpr int FAILOVER_RUNS = 6;
// Runs UP in a row after which a failover may happen again in a world
// whose links did not change: five minutes of a working connection.
constexpr int FAILOVER_REARM_RUNS = 60;

// The links of the table's ports, one bit each.
unsigned link_mask(const Node &node) {
  unsigned mask = 0;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].carrier != 0) mask |= 1u << i;
  return mask;
}

// Whether the answer of the configured protocol is marked on the device.
bool answered_on(Node &node, if_info *entry, const char *device) {
  unsigned flags = 0;
  if (device[0] == '\0' || get_if_priv_flag(node, device, &flags) != 0) return false;
  return proto_is_set(node, entry, flags) != 0;
}

// A port other than the WAN's with link that answered the search. Its
// mark sits on the device it had in the search layout (the WAN-port modes
// rename it) or on the one it has now.
const if_info *standby_that_answered(Node &node) {
  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    if (e.is_wan == 1 || e.dialed != 0 || e.carrier == 0) continue;
    if (answered_on(node, &e, e.name)) return &e;
    const char *search_name = i < p.interface_profile.eth_port_num && i < PROFILE_PORTS_MAX
                                  ? p.interface_profile.eth_name[i]
                                  : "";
    if (std::strncmp(search_name, e.name, IFNAME_SIZE) != 0 && answered_on(node, &e, search_name))
      return &e;
  }
  return nullptr;
}

}  // namespace

bool wan_port_laid_out(const Node &node) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].is_wan == 1 || node.ports.if_array[i].dialed != 0) return true;
  return node.sw.last_flag == SET_FLAG_DIALED || node.sw.last_flag == SET_FLAG_VLAN_DIALED;
}

bool wan_protocol_changed(Node &node) {
  DetectState &d = node.detect;
  const char *proto = d.detect_conf.wan_proto;
  // An unread status or protocol "none" is no new protocol, nor is a VPN,
  // which runs over the WAN port as it is.
  if (proto[0] == '\0' || std::strcmp(proto, "none") == 0 || d.detect_conf.vpn_proto[0] != '\0')
    return false;
  const bool changed = d.last_wan_proto[0] != '\0' &&
                       std::strncmp(d.last_wan_proto, proto, sizeof(d.last_wan_proto)) != 0;
  copy_bounded(d.last_wan_proto, sizeof(d.last_wan_proto), proto);
  return changed;
}

bool failover_due(Node &node, int new_status, int wan_link, int is_static, int vlan_enable) {
  DetectState &d = node.detect;
  // Any link that came or went is a new world: a failover may happen again.
  const unsigned links = link_mask(node);
  if (links != d.failover_links) {
    d.failover_links = links;
    d.failover_spent = 0;
  }
  if (new_status == STATUS_UP) {
    d.failover_runs = 0;
    if (++d.failover_up_runs >= FAILOVER_REARM_RUNS) d.failover_spent = 0;
    return false;
  }
  d.failover_up_runs = 0;
  // Only a kept port with link, under a protocol whose answers mark ports
  // (not static, not through the ISP VLAN's one device), and once a world.
  if (wan_link != 1 || is_static || vlan_enable == 1 || d.failover_spent) {
    d.failover_runs = 0;
    return false;
  }
  const if_info *standby = standby_that_answered(node);
  if (!standby) {
    d.failover_runs = 0;
    return false;
  }
  if (++d.failover_runs < FAILOVER_RUNS) return false;
  d.failover_runs = 0;
  d.failover_spent = 1;
  LOG_E_AS(node, "update_detect_status",
           "no working connection on the WAN port for %d cycles, port %d answered: search again",
           FAILOVER_RUNS, standby->utp_port_id);
  return true;
}

}  // namespace portelect
