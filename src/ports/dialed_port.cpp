// With the ISP VLAN on, the VLAN devices no longer tell which switch port
// reached the WAN; the switch's address table does. The vendor driver
// prints it one address a line, "MAC: aa:bb:cc:dd:ee:ff PORTMAP: 0x%02x
// VID: 0x%x STATUS: 0x%x": the filter names the VID field (and the MAC
// field for a PPPoE peer), since a bare word 0x10 is also the PORTMAP of
// port 4 and would hand over a LAN host's port.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "portelect/command.h"
#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

namespace {

constexpr uint32_t MASK_NONE = 0xffffffffu;  // -1: nothing usable read yet
constexpr size_t PEER_MAC_MAX = 31;
constexpr size_t PPPOE_READ_MAX = 4096;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The words of text, as scanf's %s splits them; stops after max words.
std::vector<std::string> split_words(const std::string &text, size_t max) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < max) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The PPPoE server's MAC: second word of the first session line, after the
// three-word header. Empty when there is no session.
bool read_pppoe_peer(Node &node, std::string &mac) {
  std::string text;
  if (!node.platform.files.read_file("/proc/net/pppoe", text, PPPOE_READ_MAX)) return false;
  text.resize(std::strlen(text.c_str()));  // text ends at a NUL byte, as for the C library
  std::vector<std::string> words = split_words(text, 5);
  mac = words.size() >= 5 ? words[4].substr(0, PEER_MAC_MAX) : std::string();
  return true;
}

// "0x" and hexadecimal digits at the start of line, fitting 32 bits.
bool parse_port_mask(const char *line, uint32_t *mask) {
  if (line[0] != '0' || line[1] != 'x') return false;
  const char *p = line + 2;
  uint64_t v = 0;
  size_t digits = 0;
  while (std::isxdigit(static_cast<unsigned char>(*p))) {
    v = v * 16 +
        static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(*p))
                                  ? *p - '0'
                                  : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    if (v > 0xffffffffu) return false;
    ++p, ++digits;
  }
  if (digits == 0) return false;
  *mask = static_cast<uint32_t>(v);
  return true;
}

// "aa:bb:cc:dd:ee:ff": six pairs of hexadecimal digits. Only such a text
// goes into the filter, unquoted inside its pattern.
bool is_mac_text(const std::string &mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    const bool colon = i % 3 == 2;
    if (colon ? mac[i] != ':' : !std::isxdigit(static_cast<unsigned char>(mac[i]))) return false;
  }
  return true;
}

bool has_port(uint32_t mask, int port) {
  return port >= 0 && port < 32 && (mask & (1u << port)) != 0;
}

int highest_bit(uint32_t mask) {
  int n = -1;
  while (mask) mask >>= 1, ++n;
  return n;
}

}  // namespace

int is_proto_pppoe(Node &node) {
  return std::strncmp(node.detect.detect_conf.wan_proto, "pppoe", 5) == 0 ? 1 : 0;
}

int get_vlan_dialed_port_id(Node &node, int vid) {
  uint32_t mask = MASK_NONE;
  char cmd[CMD_BUF_SIZE] = {};
  int formatted;
  if (is_proto_pppoe(node)) {
    std::string peer;
    if (!read_pppoe_peer(node, peer)) {
      LOG_E(node, "fopen /proc/net/pppoe failed");
      return -1;
    }
    if (!is_mac_text(peer)) {
      LOG_E(node, "no PPPoE peer address in /proc/net/pppoe");
      return -1;
    }
    formatted = cmd_format(node, cmd, CMD_BOUND,
                           "swconfig dev %s get dump_arl | grep -i '^MAC: %s .* VID: 0x%x ' | "
                           "awk  {'print $4'}",
                           node.sw.switch_name, Raw{peer.c_str()}, vid);
  } else {
    formatted = cmd_format(node, cmd, CMD_BOUND,
                           "swconfig dev %s get dump_arl | grep ' VID: 0x%x ' | awk  {'print $4'}",
                           node.sw.switch_name, vid);
  }

  LOG_D(node, "cmd is %s", cmd);
  auto stream = formatted == 0 ? read_line(node, cmd) : nullptr;
  if (!stream) {
    LOG_E(node, "Failed to get %s", cmd);
    return -1;
  }

  char line[CMD_BUF_SIZE] = {};
  while (stream->read_line(line, sizeof(line))) {
    LOG_D(node, "get the line:%s", line);
    parse_port_mask(line, &mask);
    // Entries learnt from the CPU side say nothing about the dialed port.
    if (mask == MASK_NONE || has_port(mask, node.ports.cpu_port_lan) ||
        has_port(mask, node.ports.cpu_port_wan)) {
      mask = MASK_NONE;
      continue;
    }
    break;
  }
  stream->close();

  if (mask == 0 || (mask & 0x80000000u)) return -1;  // 0 or negative as an int
  int port = highest_bit(mask);
  LOG_E(node, "vlan_port_id_hex is %d, ret is %d", static_cast<int>(mask), port);
  return port;
}

}  // namespace portelect
