// Bridge port clean-up: after a table rewrite the Ethernet members of br-wan,
// br-lan and br-iptv are reconciled with the interface table.
#include <cstring>

#include "portelect/command.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "vlan_table.h"

namespace portelect {

namespace {

constexpr char kFn[] = "bridge_delete_unuse_add_use";
constexpr char kShowBrWan[] = "brctl show br-wan | grep eth | awk '{print $NF}'";
constexpr char kShowBrLan[] = "brctl show br-lan | grep eth | awk '{print $NF}'";
constexpr char kShowBrIptv[] = "brctl show br-iptv | grep eth | awk '{print $NF}'";
constexpr size_t LINE_SIZE = 128;

// Calls on_member with each Ethernet member the pipeline prints. False when
// the pipeline cannot be started.
template <typename F>
bool for_each_eth_member(Node &node, const char *pipeline, F on_member) {
  std::unique_ptr<CommandStream> out = read_cmd(node, pipeline);
  if (!out) return false;
  char line[LINE_SIZE];
  while (out->read_line(line, sizeof(line))) {
    line[strcspn(line, "\n")] = '\0';
    LOG_D_AS(node, kFn, "get the line:%s.", line);
    // Only names that begin with "eth": grep also passes veth pairs.
    if (std::strncmp(line, "eth", 3) != 0) continue;
    on_member(line);
  }
  out->close();
  return true;
}

// Index of the table entry named name (every index below if_array_num, empty
// names included), or -1.
int table_index_of(const Node &node, const char *name) {
  const int count = vlan_table::table_count(node);
  for (int i = 0; i < count; ++i)
    if (std::strncmp(node.ports.if_array[i].name, name, IFNAME_SIZE) == 0) return i;
  return -1;
}

template <typename... A>
void run_logged(Node &node, const char *fmt, const A &...a) {
  char cmd[CMD_BUF_SIZE];
  if (cmd_format(node, cmd, CMD_BOUND, fmt, a...) != 0) return;
  run_line(node, cmd);
  LOG_D_AS(node, kFn, "cmd is %s", cmd);
}

// Every table entry ends in br-wan, nothing else of Ethernet stays in any
// of the three bridges.
void gather_all_in_br_wan(Node &node) {
  bool present[IF_ARRAY_MAX] = {};
  bool ok = for_each_eth_member(node, kShowBrWan, [&](const char *member) {
    int i = table_index_of(node, member);
    if (i >= 0)
      present[i] = true;
    else
      run_logged(node, "brctl delif br-wan %s", member);
  });
  if (!ok) {
    LOG_E_AS(node, kFn, "Failed to get brctl show br-wan.");
    return;
  }
  ok = for_each_eth_member(node, kShowBrLan, [&](const char *member) {
    run_logged(node, "brctl delif br-lan %s", member);
  });
  if (!ok) {
    LOG_E_AS(node, kFn, "Failed to get brctl show br-lan.");
    return;
  }
  ok = for_each_eth_member(node, kShowBrIptv, [&](const char *member) {
    run_logged(node, "brctl delif br-iptv %s", member);
  });
  if (!ok) {
    LOG_E_AS(node, kFn, "Failed to get brctl show br-iptv.");
    return;
  }
  const int count = vlan_table::table_count(node);
  for (int i = 0; i < count; ++i) {
    // A move like the others: the entry's record says where it now is, so
    // the layout held each cycle is this one.
    node.ports.if_array[i].bridgePort = BRIDGE_PORT_WAN;
    if (present[i]) continue;
    const char *name = node.ports.if_array[i].name;
    run_logged(node, "brctl addif br-wan %s", name);
    set_isolate_mode(node, name, 1);
  }
}

// Ethernet members that are not table entries leave br-lan and br-wan.
void drop_unknown_members(Node &node) {
  auto drop_from = [&](const char *fmt) {
    return [&node, fmt](const char *member) {
      if (table_index_of(node, member) < 0) run_logged(node, fmt, member);
    };
  };
  if (!for_each_eth_member(node, kShowBrLan, drop_from("brctl delif br-lan %s"))) {
    LOG_E_AS(node, kFn, "Failed to get brctl show br-lan.");
    return;
  }
  if (!for_each_eth_member(node, kShowBrWan, drop_from("brctl delif br-wan %s"))) {
    LOG_E_AS(node, kFn, "Failed to get brctl show br-wan .");
    return;
  }
}

}  // namespace

void bridge_delete_unuse_add_use(Node &node, int flag) {
  if (flag == 0)
    gather_all_in_br_wan(node);
  else
    drop_unknown_members(node);
}

}  // namespace portelect
