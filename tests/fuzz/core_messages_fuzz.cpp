// Method messages, status replies and the group-info file, all outside text:
// whatever arrives, no crash, no leak, no overrun, and a forced WAN name is
// one of the table's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portelect/config.h"
#include "portelect/core.h"
#include "src/config/text_util.h"
#include "src/config/wan_status.h"
#include "test_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace portelect;
  static test::TestNode *t = [] {
    auto *n = new test::TestNode;
    copy_bounded(n->node.ports.if_array[0].name, IFNAME_SIZE, "eth0.1");
    copy_bounded(n->node.ports.if_array[1].name, IFNAME_SIZE, "eth0.2");
    n->node.ports.if_array_num = 2;
    n->node.core.debug_logging = 1;
    return n;
  }();
  // The node's temporary root goes when the fuzzer exits.
  static const int cleanup = std::atexit([] { delete t; });
  (void)cleanup;
  std::string text(reinterpret_cast<const char *>(data), size);
  Node &node = t->node;

  if (handle_force_wan(node, text.c_str()) != 0) std::abort();
  // A forced name is always one of the table's.
  const char *forced = node.core.force_wan_name;
  if (strnlen(forced, IFNAME_SIZE) == IFNAME_SIZE ||
      (forced[0] && if_array_contains(node, forced) != 1) || node.core.force_wan_changed > 1)
    std::abort();
  detect_reload(node, text.c_str());
  handle_vlan_conflict(node, text.c_str());
  handle_log(node, text.c_str());
  node.core.debug_logging = 1;
  detect_conf_t conf = {};
  __acquire_conf(node, &conf, text.c_str());
  __acquire_conf_v6(node, text.c_str());
  t->root.write("/tmp/group-info", text);
  char role[16] = {};
  get_current_role(node, role);

  t->console.clear();
  t->shell.clear();
  return 0;
}
