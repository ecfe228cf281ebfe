// The interface table's own operations and the board-profile reader that
// fills interface_profile.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

void if_array_portid_init(Node &node) {
  PortsState &p = node.ports;
  const profile_info &prof = p.interface_profile;
  int vlan_id = uci_get_vlan_id(node);
  int profile_ports = prof.eth_port_num < PROFILE_PORTS_MAX ? prof.eth_port_num : PROFILE_PORTS_MAX;
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    e.utp_port_id = -1;
    // eth0.2 is renamed eth0.12 when the ISP VLAN id is 2; its port stays 2.
    if (std::strcmp(e.name, "eth0.12") == 0 && vlan_id == 2) {
      e.utp_port_id = 2;
      LOG_D(node, "vlan_id is 2, if_array[%d].utp_port_id = %d", i, 2);
    }
    for (int j = 0; j < profile_ports; ++j) {
      LOG_D(node, "if_array[%d].ifName is %s, len is %d", i, e.name,
            static_cast<int>(strnlen(e.name, IFNAME_SIZE)));
      LOG_D(node, "interface_profile.eth_name[%d] is %s, len is %d", j, prof.eth_name[j],
            static_cast<int>(strnlen(prof.eth_name[j], IFNAME_SIZE)));
      if (std::strncmp(e.name, prof.eth_name[j], IFNAME_SIZE) == 0) {
        e.utp_port_id = prof.port_ids[j];
        LOG_D(node, "if_array[%d].utp_port_id = %d", i, e.utp_port_id);
        break;
      }
    }
  }
}

void if_array_cpu_port_reset(Node &node) {
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) node.ports.if_array[i].cpu_port_id = -1;
}

int get_eth_port_num(Node &node) { return node.ports.interface_profile.eth_port_num; }

namespace {

const ConfigOption *find_string_option(const ConfigSection &s, const char *name) {
  for (const auto &o : s.options)
    if (o.name == name && !o.is_list) return &o;
  return nullptr;
}

// A whole decimal integer in int range, nothing else.
bool parse_port_number(const std::string &text, int *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// Stands in for the profile library: the "port" sections of the board
// profile, in file order, one slot each. Slots past the count are left as the
// caller cleared them.
int uci_get_profile_ethname_and_ports_and_num(Node &node, char (*names)[IFNAME_SIZE], int *port_ids,
                                              int *count, int capacity) {
  if (!names || !port_ids || !count || capacity < 1) return -1;
  auto ctx = node.platform.config.alloc_context();
  if (!ctx) return -1;
  ctx->set_confdir("/etc/profile.d");
  const ConfigPackage *pkg = ctx->load("profile");
  if (!pkg) {
    LOG_E(node, "load profile failed.");
    return -1;
  }
  int n = 0;
  for (const auto &s : pkg->sections) {
    if (n >= capacity) break;
    if (s.type != "port") continue;
    const ConfigOption *name = find_string_option(s, "name");
    if (!name || name->value.empty()) {
      LOG_E(node, "profile port without a name skipped.");
      continue;
    }
    std::memset(names[n], 0, IFNAME_SIZE);
    std::snprintf(names[n], IFNAME_SIZE, "%s", name->value.c_str());
    const ConfigOption *port = find_string_option(s, "switch_port");
    int id = -1;
    if (!port || !parse_port_number(port->value, &id)) {
      LOG_E(node, "profile port %s has no valid switch_port.", names[n]);
      id = -1;
    }
    port_ids[n] = id;
    ++n;
  }
  *count = n;
  ctx->unload("profile");
  return 0;
}

}  // namespace portelect
