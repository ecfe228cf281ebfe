// Static WAN keeping: with no protocol answer to mark the WAN port, the port
// behind which br-wan learnt the gateway's MAC becomes the kept WAN.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"

namespace portelect {

namespace {

constexpr size_t LINE_SIZE = 128;

bool parse_int(const char *text, char **end, int *out) {
  errno = 0;
  long v = std::strtol(text, end, 10);
  if (*end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first line of a command's output, closed at once; empty when none.
void first_line(CommandStream &stream, char *buf) {
  std::memset(buf, 0, LINE_SIZE);
  if (!stream.read_line(buf, LINE_SIZE)) buf[0] = '\0';
  stream.close();
}

// Gateway MAC to the br-wan port number it was learnt behind; -1 when unknown.
int get_gw_bridge_portid(Node &node, const char *gw_mac) {
  auto stream = read_cmd_bound(
      node, CMD_BOUND_128, "brctl showmacs br-wan | grep -w %s | awk '{print $1}' | sed 's/ //g'",
      gw_mac);
  if (!stream) {
    LOG_E(node, "Failed to get current dns");
    return -1;
  }
  char buf[LINE_SIZE];
  first_line(*stream, buf);
  if (buf[0] == '\0') return -1;
  LOG_D(node, "get showmacs br-wan, the buf is %s", buf);
  char *end = nullptr;
  int port = -1;
  if (!parse_int(buf, &end, &port)) return -1;
  return port;
}

// br-wan port number to the device name of its port line; false when none.
bool get_wan_port_iface(Node &node, int port, char *dev) {
  std::memset(dev, 0, LINE_SIZE);
  auto stream =
      read_cmd_bound(node, CMD_BOUND_128,
                     "brctl showstp br-wan | awk \"/\\(%d\\)/ {print \\$1}\" | sed 's/ //g'", port);
  if (!stream) {
    LOG_E(node, "Failed to get current dns");
    return false;
  }
  char buf[LINE_SIZE];
  first_line(*stream, buf);
  if (buf[0] == '\0') return false;
  LOG_D(node, "get showstp br-wan, the buf is %s", buf);
  const char *p = buf;
  while (*p && is_blank(*p)) ++p;
  size_t n = 0;
  while (p[n] && !is_blank(p[n])) ++n;
  if (n == 0) return false;
  std::memcpy(dev, p, n);  // n < LINE_SIZE: the line itself fits the buffer
  return true;
}

// A showstp port line: the device name, spaces, then "(number)".
bool parse_port_line(const char *line, int *port) {
  const char *p = line;
  while (*p && is_blank(*p)) ++p;
  const char *word = p;
  while (*p && !is_blank(*p)) ++p;
  if (p == word) return false;
  const char *spaces = p;
  while (*p == ' ') ++p;
  if (p == spaces || *p != '(') return false;
  char *end = nullptr;
  return parse_int(p + 1, &end, port);
}

}  // namespace

bool gateway_bridge_device(Node &node, const char *gw_mac, char *dev, size_t cap) {
  int port = get_gw_bridge_portid(node, gw_mac);
  if (port == -1) return false;
  char found[LINE_SIZE];
  if (!get_wan_port_iface(node, port, found)) return false;
  std::snprintf(dev, cap, "%s", found);
  return true;
}

int bridge_update_port_static(Node &node, const char *gw_mac) {
  if (!gw_mac) gw_mac = "";
  int port = get_gw_bridge_portid(node, gw_mac);
  if (port == -1) return 0;
  char dev[LINE_SIZE];
  if (!get_wan_port_iface(node, port, dev)) return 0;

  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info *entry = &p.if_array[i];
    if (get_eth_bridge_port_id(node, entry->name) == port && std::strcmp(entry->name, dev) == 0) {
      entry->dialed = 1;
      LOG_E(node, "[wan_keeping] dev %s set link up", entry->name);
      set_wan_link_status(node, 1);
      LOG_D(node, "move interface %s to br-wan", entry->name);
      mv_if_br_wan(node, entry, 0);
      write_switch_wan_port(node, entry->utp_port_id);
      write_switch_wan_name(node, entry->name);
    } else {
      LOG_D(node, "move interface %s to br-lan", entry->name);
      entry->dialed = 0;
      mv_if_off_wan(node, entry);
    }
  }

  detect_notify_br_update(node);
  if (uci_get_vlan_enable(node) == 1) return set_switch_vlan(node, SET_FLAG_VLAN_DIALED);
  set_switch_vlan(node, SET_FLAG_DIALED);
  return 1;
}

int get_eth_bridge_port_id(Node &node, const char *name) {
  auto stream = read_cmd(node, "brctl showstp br-wan; brctl showstp br-lan");
  if (!stream) {
    LOG_E(node, "Failed to get %s's port.", name);
    return -1;
  }
  // br-wan's lines come first, so a device in both reports its br-wan port.
  int port = 0;
  const size_t len = std::strlen(name);
  char line[LINE_SIZE] = {};
  while (stream->read_line(line, sizeof(line))) {
    LOG_D(node, "get the showstp line:%s.", line);
    if (std::strncmp(line, name, len) == 0) {
      if (!parse_port_line(line, &port)) port = 0;
      LOG_D(node, "get the showstp portId:%d.", port);
      break;
    }
  }
  stream->close();
  return port;
}

void write_switch_wan_port(Node &node, int port) {
  // A file that cannot be written is left alone.
  node.platform.files.write_file("/tmp/switch_wan_port", std::to_string(port));
}

void write_switch_wan_name(Node &node, const char *name) {
  if (!name) name = "";
  node.platform.files.write_file("/tmp/switch_wan_name", name);
  run_cmd(node, "echo %s > /sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev &", name);
}

}  // namespace portelect
