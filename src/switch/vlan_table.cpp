// The switch VLAN table (package "vlan" in /etc/vlan.d), its option setter,
// the interface table reload and the per-port layout shared by the writers.
#include "vlan_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"

namespace portelect {

namespace vlan_table {

void format_text(char *buf, size_t size, const char *fmt, ...) {
  if (size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
}

void append_text(char *buf, size_t size, const char *piece) {
  size_t len = strnlen(buf, size);
  if (len + 1 >= size) return;
  std::snprintf(buf + len, size - len, "%s", piece);
}

void copy_name(char *dst, const char *src) {
  std::snprintf(dst, IFNAME_SIZE, "%.*s", IFNAME_SIZE - 1, src);
}

static int clamp(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

int profile_port_count(const Node &node) {
  return clamp(node.ports.interface_profile.eth_port_num, PROFILE_PORTS_MAX);
}

int table_count(const Node &node) { return clamp(node.ports.if_array_num, IF_ARRAY_MAX); }

int table_walk_count(const Node &node) {
  int n = table_count(node);
  int i = 0;
  while (i < n && node.ports.if_array[i].name[0] != '\0') ++i;
  return i;
}

namespace {

// A section whose id cannot be its own index: an id past the table, the
// guest VLAN's (whose section holds that index), or an id an earlier
// section already has (the ISP VLAN with a port's id). Any other id (even a
// negative one, which the switch refuses either way) stays as it is.
bool misfit(const Node &node, const PortSection *sections, int k, int guest) {
  const PortSection &s = sections[k];
  if (s.cleared) return false;
  if (s.vid >= node.sw.vlan_count || s.vid == guest) return true;
  for (int j = 0; j < k; ++j)
    if (!sections[j].cleared && sections[j].vid == s.vid) return true;
  return false;
}

}  // namespace

void fit_entry_indexes(Node &node, const PortSection *sections, int n, int *index) {
  // The guest section keeps its own entry, at the guest VLAN's id.
  const int guest = uci_get_guest_vlan_id(node);
  bool misfits[PROFILE_PORTS_MAX] = {};
  bool any_misfit = false;
  for (int k = 0; k < n; ++k) {
    index[k] = sections[k].vid;
    misfits[k] = misfit(node, sections, k, guest);
    any_misfit = any_misfit || misfits[k];
  }
  if (!any_misfit) return;

  auto taken = [&](int candidate, int self) {
    if (candidate == guest) return true;
    for (int k = 0; k < n; ++k)
      if (k != self && !sections[k].cleared && index[k] == candidate) return true;
    return false;
  };
  for (int k = 0; k < n; ++k) {
    if (!misfits[k]) continue;
    int candidate = 1;
    while (candidate < node.sw.vlan_count && taken(candidate, k)) ++candidate;
    if (candidate < node.sw.vlan_count) {
      index[k] = candidate;
    } else {
      // Nothing is free: the id stays the index, which the switch refuses.
      LOG_E(node, "no free entry of the %d-entry VLAN table for vid %d", node.sw.vlan_count,
            sections[k].vid);
      index[k] = sections[k].vid;
    }
  }
}

void write_port_sections(Node &node, const char *fn, const PortSection *sections, int n) {
  int index[PROFILE_PORTS_MAX];
  if (n > PROFILE_PORTS_MAX) n = PROFILE_PORTS_MAX;
  fit_entry_indexes(node, sections, n, index);
  for (int k = 0; k < n; ++k) {
    char section[SHORT_TEXT_SIZE];
    char entry[SHORT_TEXT_SIZE] = {};
    char vid[SHORT_TEXT_SIZE] = {};
    format_text(section, sizeof(section), "vlan%d", k);
    if (!sections[k].cleared) {
      format_text(entry, sizeof(entry), "%d", index[k]);
      format_text(vid, sizeof(vid), "%d", sections[k].vid);
    }
    const char *ports = sections[k].ports;
    uci_set_vlan_option(node, section, "ports", ports);
    uci_set_vlan_option(node, section, "vlan", entry);
    uci_set_vlan_option(node, section, "vid", vid);
    LOG_D_AS(node, fn, "uci set vlan.%s.ports=%s", section, ports);
    LOG_D_AS(node, fn, "uci set vlan.%s.vlan=%s", section, entry);
    LOG_D_AS(node, fn, "uci set vlan.%s.vid=%s", section, vid);
  }
}

void write_per_port_layout(Node &node, const char *fn) {
  PortsState &p = node.ports;
  const int n = profile_port_count(node);
  PortSection sections[PROFILE_PORTS_MAX] = {};
  for (int k = 0; k < n; ++k) {
    // The first half of the ports rides the WAN CPU port, the rest the LAN one.
    const int cpu_port = k < n / 2 ? p.cpu_port_wan : p.cpu_port_lan;
    const int port_id = p.interface_profile.port_ids[k];
    format_text(sections[k].ports, SHORT_TEXT_SIZE, "%dt %d", cpu_port, port_id);
    sections[k].vid = port_id;
    copy_name(p.if_array[k].name, p.interface_profile.eth_name[k]);
    p.if_array[k].cpu_port_id = cpu_port;
  }
  write_port_sections(node, fn, sections, n);
}

}  // namespace vlan_table

void uci_set_vlan_option(Node &node, const char *section, const char *option, const char *value) {
  std::unique_ptr<ConfigContext> ctx = node.platform.config.alloc_context();
  if (!ctx) {
    node.platform.console.write_stdout("ntp failed: uci_alloc_context failed.\n");
    return;
  }
  ctx->set_confdir("/etc/vlan.d");
  // A missing section is neither created nor reported; the commit then
  // writes nothing new.
  ctx->set("vlan", section ? section : "", option ? option : "", value ? value : "");
  ctx->commit("vlan");
  ctx->unload("vlan");
}

int if_array_reload(Node &node) {
  PortsState &p = node.ports;
  // Bridge membership is kept by position: the bridges still hold what the
  // last moves put there, whatever names the reload brings.
  unsigned saved[IF_ARRAY_MAX] = {};
  const int before = vlan_table::table_walk_count(node);
  for (int i = 0; i < before; ++i) saved[i] = p.if_array[i].bridgePort;

  std::memset(p.if_array, 0, sizeof(p.if_array));
  if (uci_get_detect_ifs(node, p.if_array, &p.if_array_num) != 0 || p.if_array_num > IF_ARRAY_MAX) {
    node.sw.table_reload_failed = 1;
    return -1;
  }
  node.sw.table_reload_failed = 0;
  if_array_portid_init(node);
  if_array_cpu_port_reset(node);

  const int after = vlan_table::table_walk_count(node);
  for (int i = 0; i < after; ++i) p.if_array[i].bridgePort = saved[i];
  return 0;
}

}  // namespace portelect
