// The node's place in a mesh group, as other services publish it.
#include <string>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "src/config/json_text.h"
#include "src/config/text_util.h"
#include "src/config/uci_read.h"

namespace portelect {
namespace {

constexpr const char *BINDING_FILE = "/tmp/is_binded";
constexpr const char *GROUP_INFO_FILE = "/tmp/group-info";
// A group-info file is a few hundred bytes; anything beyond this is not one.
constexpr size_t GROUP_INFO_MAX = 64 * 1024;

// The neighbour bit mask, -1 when the option is absent or holds no number.
long read_neigh_mask(Node &node, const char *fn) {
  OptionRead r = read_uci_option(node, "repacd.repacd.eth_HasNeigh", "lookup ptr",
                                 {nullptr, "/var/state", false});
  if (r.status == OptionStatus::NoContext) {
    LOG_E_AS(node, fn, "uci_alloc_context failed...");
    return 0;
  }
  long mask = -1;
  if (r.status == OptionStatus::Found) {
    std::string head = r.value.substr(0, 63);
    leading_int(head.c_str(), &mask);
  }
  return mask;
}

}  // namespace

int get_binding_status(Node &node) {
  std::string text;
  if (!node.platform.files.read_file(BINDING_FILE, text, 15)) return 0;
  long value = 0;
  return leading_int(text.c_str(), &value) && value == 1 ? 1 : 0;
}

int get_current_role(Node &node, char *buf) {
  std::string text;
  JsonPtr info;
  if (node.platform.files.read_file(GROUP_INFO_FILE, text, GROUP_INFO_MAX + 1) &&
      text.size() <= GROUP_INFO_MAX)
    info = parse_json(text);
  if (!info) {
    LOG_E(node, "open %s error...", GROUP_INFO_FILE);
    return -1;
  }
  const char *role = json_string_member(info.get(), "role");
  if (!role || !buf) return -1;
  copy_bounded(buf, 16, role);
  LOG_D(node, "role is %s", buf);
  return 0;
}

int uciGetEthHasNeigh(Node &node) { return read_neigh_mask(node, __func__) > 0 ? 1 : 0; }

// A neighbour that disappears is still reported once more, so one missed
// reading does not flip the layout.
int has_neigh_packets(Node &node) {
  int &last = node.config.last_has_neigh;
  if (uciGetEthHasNeigh(node) == 1) {
    last = 1;
    return 1;
  }
  int held = last == 1 ? 1 : 0;
  last = 0;
  return held;
}

void detect_notify_br_update(Node &node) {
  char cmd[CMD_BUF_SIZE];
  if (cmd_format(node, cmd, CMD_BOUND_128, "ubus send tallowd.configure '{}'") != 0) return;
  LOG_D(node, "cmd: %s", cmd);
  run_line(node, cmd);
}

}  // namespace portelect
