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

int device_vlan_id(const char *name) {
  const char *dot = std::strchr(name, '.');
  return dot ? std::atoi(dot + 1) : 0;
}

int isp_clash_vid(Node &node, int port_vid, int isp_vid) {
  const profile_info &prof = node.ports.interface_profile;
  const int guest = uci_get_guest_vlan_id(node);
  const int limit = node.sw.vlan_count < 4095 ? node.sw.vlan_count : 4095;
  for (int v = port_vid + 10; v > 0 && v < limit; v += 10) {
    bool taken = v == isp_vid || v == guest;
    for (int j = 0; j < prof.eth_port_num && j < PROFILE_PORTS_MAX && !taken; ++j)
      taken = v == prof.port_ids[j] || v == device_vlan_id(prof.eth_name[j]);
    if (!taken) return v;
  }
  return -1;
}

namespace {

// While the ISP VLAN shares the id of board port j's VLAN, that port's
// device was renamed on its own base with another id (uci_get_detect_ifs).
// Its entry keeps the port; an entry that still has the port's old name is
// the ISP VLAN's own device and has no port. A port id, -2 when neither.
int isp_clash_port(Node &node, const if_info &e, int j, int vlan_id) {
  const profile_info &prof = node.ports.interface_profile;
  const int port_vid = device_vlan_id(prof.eth_name[j]);
  if (vlan_id <= 0 || port_vid != vlan_id) return -2;
  const char *dot = std::strchr(prof.eth_name[j], '.');
  const size_t base_len = static_cast<size_t>(dot - prof.eth_name[j]);
  if (std::strncmp(e.name, prof.eth_name[j], IFNAME_SIZE) == 0)
    return uci_get_vlan_enable(node) == 1 ? -1 : -2;
  if (std::strncmp(e.name, prof.eth_name[j], base_len + 1) != 0) return -2;
  const int moved = isp_clash_vid(node, port_vid, vlan_id);
  return moved > 0 && device_vlan_id(e.name) == moved ? prof.port_ids[j] : -2;
}

}  // namespace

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
    bool clash = false;
    for (int j = 0; j < profile_ports && !clash; ++j) {
      const int port = isp_clash_port(node, e, j, vlan_id);
      if (port == -2) continue;
      e.utp_port_id = port;
      clash = true;
      LOG_D(node, "vlan_id is %d, if_array[%d].utp_port_id = %d", vlan_id, i, port);
    }
    for (int j = 0; j < profile_ports && !clash; ++j) {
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
