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

static int clamp_slots(int n) { return n < 0 ? 0 : (n > IF_ARRAY_MAX ? IF_ARRAY_MAX : n); }

int profile_port_count(const Node &node) {
  return clamp_slots(node.ports.interface_profile.eth_port_num);
}

int table_count(const Node &node) { return clamp_slots(node.ports.if_array_num); }

int table_walk_count(const Node &node) {
  int n = table_count(node);
  int i = 0;
  while (i < n && node.ports.if_array[i].name[0] != '\0') ++i;
  return i;
}

void write_port_section(Node &node, const char *fn, int k, const char *ports, const char *id) {
  char section[SHORT_TEXT_SIZE];
  format_text(section, sizeof(section), "vlan%d", k);
  uci_set_vlan_option(node, section, "ports", ports);
  uci_set_vlan_option(node, section, "vlan", id);
  uci_set_vlan_option(node, section, "vid", id);
  LOG_D_AS(node, fn, "uci set vlan.%s.ports=%s", section, ports);
  LOG_D_AS(node, fn, "uci set vlan.%s.vlan=%s", section, id);
  LOG_D_AS(node, fn, "uci set vlan.%s.vid=%s", section, id);
}

void write_per_port_layout(Node &node, const char *fn) {
  PortsState &p = node.ports;
  const int n = profile_port_count(node);
  for (int k = 0; k < n; ++k) {
    // The first half of the ports rides the WAN CPU port, the rest the LAN one.
    const int cpu_port = k < n / 2 ? p.cpu_port_wan : p.cpu_port_lan;
    const int port_id = p.interface_profile.port_ids[k];
    char ports[SHORT_TEXT_SIZE];
    char id[SHORT_TEXT_SIZE];
    format_text(ports, sizeof(ports), "%dt %d", cpu_port, port_id);
    format_text(id, sizeof(id), "%d", port_id);
    write_port_section(node, fn, k, ports, id);
    copy_name(p.if_array[k].name, p.interface_profile.eth_name[k]);
    p.if_array[k].cpu_port_id = cpu_port;
  }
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
