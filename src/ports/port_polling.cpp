// Port link polling. A VLAN device's own carrier says nothing about the
// switch port behind it, so each port is asked through the board script and
// the answer is published in carrier files for the rest of the system.
#include <cctype>
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

namespace {

// A decimal integer at the start of text (leading blanks and a sign allowed);
// 0 when there is none. text holds at most 8 characters, so it cannot
// overflow.
int parse_leading_int(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

}  // namespace

int poll_port_status(Node &node) {
  PortsState &p = node.ports;
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    const if_info &e = p.if_array[i];
    LOG_D(node, "init if_array[%d].name = %s", i, e.name);
    LOG_D(node, "init if_array[%d].bridgePort = %x", i, e.bridgePort);
    LOG_D(node, "init if_array[%d].cpu_port_id = %d", i, e.cpu_port_id);
    LOG_D(node, "init if_array[%d].utp_port_id = %d", i, e.utp_port_id);
    LOG_D(node, "init if_array[%d].vlanid = %d", i, e.vlanid);
    LOG_D(node, "init if_array[%d].carrier = %d", i, e.carrier);
  }

  int br_wan_link = 0;
  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    char cmd[CMD_BUF_SIZE];
    if (cmd_format(node, cmd, CMD_BOUND, "sh /usr/lib/portElect/port_detect.sh %d",
                   e.utp_port_id) != 0)
      return -1;
    LOG_D(node, "poll_port_status cmd is %s", cmd);
    auto out = read_line(node, cmd);
    if (!out) return -1;

    char answer[8 + 1];
    std::memset(answer, 0, sizeof(answer));
    size_t got = out->read(answer, 8);
    answer[got < 8 ? got : 8] = '\0';
    int status = parse_leading_int(answer);

    e.carrier = status == 1 ? 1 : 0;
    LOG_D(node, " %s get link %d, status is %d", e.name, e.carrier, status);
    if (e.bridgePort == BRIDGE_PORT_WAN) br_wan_link |= e.carrier;

    run_cmd(node, "mkdir -p /tmp/net/%s", e.name);
    run_cmd(node, "echo %d > /tmp/net/%s/carrier", e.carrier, e.name);
    out->close();
  }
  record_polled_links(node);
  set_br_wan_carrier(node, br_wan_link);
  return 0;
}

void record_polled_links(Node &node) {
  unsigned links = 0;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    const if_info &e = node.ports.if_array[i];
    // The ISP VLAN's device (no front port) has no cable of its own.
    if (e.carrier != 0) links |= front_port_bit(e);
  }
  node.ports.polled_links = links;
}

unsigned front_port_bit(const if_info &entry) {
  const int port = entry.utp_port_id;
  return port > 0 && port < 32 ? 1u << static_cast<unsigned>(port) : 0;
}

void set_br_wan_carrier(Node &node, int value) {
  PortsState &p = node.ports;
  p.br_wan_carrier = value;
  if (value == p.br_wan_carrier_saved) return;
  // A failed write (a full /tmp leaves the file empty) is not counted as
  // done, so the next poll writes the file again.
  if (run_cmd(node, "echo %d > /tmp/net/br-wan/carrier", value) == 0)
    p.br_wan_carrier_saved = value;
}

int get_br_wan_carrier(Node &node) { return node.ports.br_wan_carrier; }

void update_port_status(Node &node) {
  PortsState &p = node.ports;
  int changed = 0;
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    if (e.carrier != p.last_carrier[i]) changed = 1;
    LOG_D(node, "ifname[%s] carrier[%d].", e.name, e.carrier);
    if (e.carrier != p.last_carrier[i] && e.carrier == 0) {
      LOG_E(node, "port update : %s", e.name);
      set_if_priv_flag(node, e.name, 0, PRIV_FLAG_DETECT_MASK);
    }
    p.last_carrier[i] = e.carrier;
  }

  int neigh = has_neigh_packets(node);
  if ((changed && neigh != 0) || neigh != p.last_eth_neigh) {
    node.platform.kernel.sleep(3);
    run_cmd(node, "ubus send tallowd.configure '{}'");
    p.last_eth_neigh = neigh;
  }
}

}  // namespace portelect
