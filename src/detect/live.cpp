// Liveness checks of the WAN connection and the still world's bound on dial
// restarts. What the kernel already knows is read first (its ARP table, a
// file); a command runs only where nothing else can tell, and never in a
// steady cycle.
#include "portelect/live.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portelect/command.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

namespace {

// A test build without these checks: the daemon as its classic rules alone
// give it, for the scenarios that show the invariant watch biting.
#ifdef PORTELECT_FAULT_NO_LIVE_CHECKS
constexpr bool LIVE_CHECKS = false;
#else
constexpr bool LIVE_CHECKS = true;
#endif

constexpr const char *ARP_TABLE = "/proc/net/arp";
constexpr const char *PPPOE_SESSIONS = "/proc/net/pppoe";
// Enough for a few hundred neighbours; an entry past it counts as unknown.
constexpr size_t ARP_READ_MAX = 32 * 1024;
constexpr size_t PPPOE_READ_MAX = 4096;
// ATF_COM: the kernel holds a resolved address for the entry.
constexpr unsigned ARP_FLAG_COMPLETE = 0x2;

enum class Table { Missing, Read };

// The next blank-separated hex number of the line at at, read as strtoul
// reads it; false at the line's end or at no number.
bool hex_field(const char *&at, unsigned long *out) {
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '\n' || *at == '\0') return false;
  char *end = nullptr;
  *out = std::strtoul(at, &end, 16);
  if (end == at) return false;
  at = end;
  return true;
}

// The table's lines are taken apart where they lie: a line whose first
// word is not ip is passed over without a copy, and the type and flags of
// one that is are read as sscanf's "%s %x %x" reads them. mac (when given,
// 18 bytes) gets the address of a resolved entry.
NeighKnown neigh_state(Node &node, const char *ip, Table *table, char *mac = nullptr) {
  std::string text;
  *table = Table::Missing;
  if (ip[0] == '\0' || !node.platform.files.read_file(ARP_TABLE, text, ARP_READ_MAX))
    return NeighKnown::Unknown;
  *table = Table::Read;
  NeighKnown known = NeighKnown::Unknown;
  const size_t ip_len = std::strlen(ip);
  const char *p = std::strchr(text.c_str(), '\n');  // past the header line
  while (p) {
    const char *line = p + 1;
    p = std::strchr(line, '\n');
    while (*line == ' ' || *line == '\t') ++line;
    const size_t word = std::strcspn(line, " \t\n");
    if (word != ip_len || std::strncmp(line, ip, ip_len) != 0) continue;
    const char *at = line + word;
    unsigned long type = 0, flags = 0;
    if (!hex_field(at, &type) || !hex_field(at, &flags)) continue;
    // One resolved entry (on any device) is an answer.
    if (flags & ARP_FLAG_COMPLETE) {
      if (mac) {  // the hardware address, the next word
        while (*at == ' ' || *at == '\t') ++at;
        const size_t hw = std::min(std::strcspn(at, " \t\n"), size_t{17});
        std::memcpy(mac, at, hw);
        mac[hw] = '\0';
      }
      return NeighKnown::Answers;
    }
    known = NeighKnown::Unanswered;
  }
  return known;
}

void note_gateway(LiveState &live, NeighKnown known) {
  live.gateway_state = known == NeighKnown::Answers ? 1 : known == NeighKnown::Unanswered ? 2 : 0;
}

bool gateway_on_ethernet(const detect_conf_t &conf) {
  return std::strcmp(conf.wan_proto, "dhcp") == 0 && conf.vpn_proto[0] == '\0';
}

// The hold lasts while the world stays as it was: a port held out of a
// search that is still on goes back into br-wan, where the search hears a
// cable plugged into it. A WAN laid out since has placed every port itself.
void rejoin_search(Node &node) {
  const unsigned held = node.detect.live.held_out;
  if (held == 0 || wan_port_laid_out(node)) return;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info *entry = &node.ports.if_array[i];
    if ((held & front_port_bit(*entry)) == 0 || entry->bridgePort != BRIDGE_PORT_LAN) continue;
    LOG_E(node, "%s back in br-wan for the search: the world changed", entry->name);
    mv_if_br_wan(node, entry, 1);
  }
}

}  // namespace

NeighKnown kernel_neigh_state(Node &node, const char *ip) {
  Table table;
  return neigh_state(node, ip, &table);
}

void live_world_check(Node &node, const char *wan_proto, int reload) {
  LiveState &live = node.detect.live;
  live.down_rule = StatusRule::None;
  if (std::strcmp(wan_proto, "none") != 0) live.proto_none_runs = 0;
  // The ports as the cycle's poll found them: a table load since (a reset,
  // another mode's table) clears the entries' carriers, but no cable moved.
  const unsigned links = node.ports.polled_links;
  // A run without a reply names no protocol: that is no change of it.
  const bool proto_changed = wan_proto[0] != '\0' && std::strcmp(wan_proto, live.world_proto) != 0;
  if (links == live.world_links && !proto_changed && reload == 0) return;
  live.world_links = links;
  if (proto_changed) std::snprintf(live.world_proto, sizeof(live.world_proto), "%s", wan_proto);
  if (live.restarts_held != 0) LOG_E(node, "the world changed: dial restarts allowed again");
  live.still_restarts = 0;
  live.restarts_held = 0;
  rejoin_search(node);
  live.held_out = 0;
  live.lease_dead = 0;
  live.dead_gateway[0] = '\0';
}

bool live_proto_none_expired(Node &node) {
  if (!LIVE_CHECKS) return false;
  LiveState &live = node.detect.live;
  if (++live.proto_none_runs <= PROTO_NONE_RUNS_MAX) return false;
  LOG_E(node, "protocol none for %d runs: not connected", live.proto_none_runs);
  return true;
}

int live_static_probe(Node &node) {
  DetectState &d = node.detect;
  LiveState &live = d.live;
  if (check_default_gateway(node) == 1) {
    live.static_misses = 0;
    return 1;
  }
  if (!LIVE_CHECKS) return 0;
  // Only a connection that is up is held over a miss: one lost reply is not
  // a lost gateway.
  if (d.last_status != STATUS_UP) {
    live.static_misses = 0;
    return 0;
  }
  for (int retry = 0; retry < STATIC_PROBE_RETRIES; ++retry) {
    if (check_default_gateway(node) == 1) {
      live.static_misses = 0;
      return 1;
    }
  }
  if (++live.static_misses < STATIC_MISSES_DOWN) {
    LOG_E(node, "static gateway %s missed %d times, held until the next cycle", d.detect_conf.gateway,
          1 + STATIC_PROBE_RETRIES);
    return 1;
  }
  live.static_misses = 0;
  return 0;
}

bool live_gateway_lost(Node &node) {
  DetectState &d = node.detect;
  LiveState &live = d.live;
  const char *gw = d.detect_conf.gateway;
  if (!LIVE_CHECKS || !gateway_on_ethernet(d.detect_conf)) return false;
  NeighKnown known = kernel_neigh_state(node, gw);
  note_gateway(live, known);
  if (known != NeighKnown::Unanswered) {
    live.gateway_misses = 0;
    if (known == NeighKnown::Answers && std::strcmp(live.dead_gateway, gw) == 0)
      live.dead_gateway[0] = '\0';
    return false;
  }
  if (++live.gateway_misses < GATEWAY_MISSES_DOWN) return false;
  live.gateway_misses = 0;
  std::snprintf(live.dead_gateway, sizeof(live.dead_gateway), "%s", gw);
  LOG_E(node, "the gateway %s does not answer (the kernel's ARP table): not connected", gw);
  return true;
}

GatewayReady live_gateway_ready(Node &node) {
  DetectState &d = node.detect;
  LiveState &live = d.live;
  const char *gw = d.detect_conf.gateway;
  live.gateway_misses = 0;
  // Only a DHCP lease's gateway is an Ethernet neighbour of br-wan; the
  // others sit behind a session or a tunnel, on no ARP table.
  if (!LIVE_CHECKS || gw[0] == '\0' || !gateway_on_ethernet(d.detect_conf)) return GatewayReady::Yes;
  Table table;
  NeighKnown known = neigh_state(node, gw, &table);
  if (table == Table::Missing) return GatewayReady::Yes;  // no table to ask: as before
  if (known == NeighKnown::Unknown ||
      (known == NeighKnown::Unanswered && std::strcmp(live.dead_gateway, gw) != 0)) {
    // One echo request makes the kernel resolve the gateway's address.
    run_cmd(node, "ping -c 1 -W 1 %s", gw);
    known = neigh_state(node, gw, &table);
  }
  note_gateway(live, known);
  if (known == NeighKnown::Answers) {
    if (std::strcmp(live.dead_gateway, gw) == 0) live.dead_gateway[0] = '\0';
    return GatewayReady::Yes;
  }
  // Not even asked (no address or route yet): the next run asks again.
  if (known == NeighKnown::Unknown) return GatewayReady::NotYet;
  if (std::strcmp(live.dead_gateway, gw) != 0)
    LOG_E(node, "the gateway %s of the connection does not answer: not connected", gw);
  std::snprintf(live.dead_gateway, sizeof(live.dead_gateway), "%s", gw);
  return GatewayReady::Dead;
}

bool live_restart_allowed(Node &node) {
  if (!LIVE_CHECKS) return true;
  LiveState &live = node.detect.live;
  if (live.restarts_held != 0) return false;
  if (live.still_restarts >= STILL_RESTARTS_MAX) {
    live.restarts_held = 1;
    LOG_E(node, "%d dial restarts and nothing changed: no more until a link, the protocol or a "
                "reload changes",
          live.still_restarts);
    return false;
  }
  ++live.still_restarts;
  return true;
}

void live_blame(Node &node, int index, bool certain) {
  if (index < 0 || index >= IF_ARRAY_MAX) return;
  // The ISP VLAN's device is no switch port: moved to br-lan it would join
  // the ISP's VLAN to the LAN and leave the search nothing to listen on.
  // In mode 4 it stands for the dialed port, which is what is held.
  const unsigned port = front_port_bit(node.ports.if_array[index]);
  if (port == 0) return;
  LiveState &live = node.detect.live;
  const char *gw = node.detect.detect_conf.gateway;
  // The same gateway's lease again, with the earlier suspects held out: it
  // came through another port, so those were guessed wrong.
  const bool again = live.held_out != 0 && gw[0] != '\0' && std::strcmp(live.held_for, gw) == 0;
  live.held_out = certain || again ? port : (live.held_out | port);
  std::snprintf(live.held_for, sizeof(live.held_for), "%s", gw);
}

void live_hold_out(Node &node) {
  LiveState &live = node.detect.live;
  if (live.held_out == 0) return;
  // Holding out the only ports with link would leave the redial no way out.
  // The links as this run's poll found them: a reset reloads the table.
  if ((node.ports.polled_links & ~live.held_out) == 0) return;
  // By port, in the table loaded now: a reset may have loaded another
  // mode's, whose entries sit in other places.
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info *entry = &node.ports.if_array[i];
    if ((live.held_out & front_port_bit(*entry)) == 0) continue;
    LOG_E(node, "%s held out of br-wan for the redial: its gateway did not answer", entry->name);
    mv_if_br_lan(node, entry);
  }
}

bool live_held_out(const Node &node, const if_info &entry) {
  return (node.detect.live.held_out & front_port_bit(entry)) != 0;
}

bool pppoe_session_peer(Node &node, std::string &mac) {
  std::string text;
  mac.clear();
  if (!node.platform.files.read_file(PPPOE_SESSIONS, text, PPPOE_READ_MAX)) return false;
  char peer[32] = {};
  // The header's three words, then the first session's id and peer.
  if (std::sscanf(text.c_str(), "%*s %*s %*s %*s %31s", peer) != 1) return false;
  for (char *c = peer; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  mac = peer;
  return true;
}

namespace {

constexpr const char *BR_WAN_FDB = "/sys/class/net/br-wan/brforward";
constexpr size_t FDB_READ_MAX = 64 * 1024;  // 4096 entries
constexpr size_t FDB_ENTRY_SIZE = 16;       // struct __fdb_entry

// The bridge port number behind which br-wan learnt mac, from the kernel's
// forwarding table in sysfs (no command): 0 when not learnt, -1 when the
// table cannot be read.
int fdb_port_of(Node &node, const char *mac) {
  unsigned char want[6];
  if (std::sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &want[0], &want[1], &want[2], &want[3],
                  &want[4], &want[5]) != 6)
    return 0;
  std::string fdb;
  if (!node.platform.files.read_file(BR_WAN_FDB, fdb, FDB_READ_MAX) || fdb.empty()) return -1;
  for (size_t at = 0; at + FDB_ENTRY_SIZE <= fdb.size(); at += FDB_ENTRY_SIZE) {
    const unsigned char *e = reinterpret_cast<const unsigned char *>(fdb.data() + at);
    // mac[6], port_no, is_local, ageing timer (4), port_hi, pad, unused (2)
    if (e[7] == 0 && std::memcmp(e, want, 6) == 0) return e[6] | (e[12] << 8);
  }
  return 0;
}

// The entry among the answered ones that is br-wan's port number port.
int entry_of_bridge_port(Node &node, int port, const bool *answered, int n) {
  for (int i = 0; i < n; ++i) {
    if (!answered[i]) continue;
    std::string text;
    const std::string path =
        std::string("/sys/class/net/br-wan/brif/") + node.ports.if_array[i].name + "/port_no";
    if (!node.platform.files.read_file(path, text, 32)) continue;
    if (std::strtol(text.c_str(), nullptr, 0) == port) return i;
  }
  return -1;
}

}  // namespace

int lease_gateway_entry(Node &node, const bool *among, int n) {
  if (!LIVE_CHECKS) return -1;
  const detect_conf_t &conf = node.detect.detect_conf;
  char mac[18] = {};
  Table table;
  if (!gateway_on_ethernet(conf) ||
      neigh_state(node, conf.gateway, &table, mac) != NeighKnown::Answers)
    return -1;
  const int port = fdb_port_of(node, mac);
  return port > 0 ? entry_of_bridge_port(node, port, among, n) : -1;
}

int pppoe_peer_entry(Node &node, const bool *answered, int n) {
  if (!LIVE_CHECKS) {  // the first answer in table order
    for (int i = 0; i < n; ++i)
      if (answered[i]) return i;
  }
  std::string peer;
  if (!pppoe_session_peer(node, peer)) return -1;
  // The kernel's own tables first; the bridge tool only where sysfs has none.
  const int port = fdb_port_of(node, peer.c_str());
  if (port >= 0) return port == 0 ? -1 : entry_of_bridge_port(node, port, answered, n);
  char dev[128] = {};
  if (!gateway_bridge_device(node, peer.c_str(), dev, sizeof(dev))) return -1;
  for (int i = 0; i < n; ++i)
    if (answered[i] && std::strcmp(node.ports.if_array[i].name, dev) == 0) return i;
  return -1;
}

}  // namespace portelect
