// Method messages, status replies and the group-info file, all outside text:
// whatever arrives, no crash, no leak, no overrun, a forced WAN name is one
// of the table's, and the status object, with the same text in its names and
// WAN fields, is strict JSON in valid UTF-8 within one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json-c/json.h>

#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/status_object.h"
#include "src/config/text_util.h"
#include "src/config/wan_status.h"
#include "test_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace portelect;
  static test::TestNode *t = [] {
    auto *n = new test::TestNode;
    copy_bounded(n->node.ports.if_array[0].name, IFNAME_SIZE, "eth0.1");
    copy_bounded(n->node.ports.if_array[1].name, IFNAME_SIZE, "eth0.2");
    n->node.ports.if_array_num = 3;  // the third takes its name from the input
    n->node.core.debug_logging = 1;
    return n;
  }();
  // The node's temporary root goes when the fuzzer exits.
  static const int cleanup = std::atexit([] { delete t; });
  (void)cleanup;
  std::string text(reinterpret_cast<const char *>(data), size);
  Node &node = t->node;
  // A name as the configuration could hold it: up to 15 bytes, cut at a NUL.
  copy_bounded(node.ports.if_array[2].name, IFNAME_SIZE, text.c_str());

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

  // The reply's strings in the WAN record, and the input's last byte as the
  // detection flags of a port.
  node.detect.detect_conf = conf;
  node.ports.if_array[2].probe_seen = size ? static_cast<uint32_t>(data[size - 1]) << 24 : 0;
  std::string reply;
  if (handle_status(node, nullptr, reply) != 0 || reply.size() > STATUS_JSON_MAX) std::abort();
  json_tokener *tok = json_tokener_new();
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object *status = json_tokener_parse_ex(tok, reply.data(), static_cast<int>(reply.size()));
  const bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                     tok->char_offset == static_cast<int>(reply.size());
  json_tokener_free(tok);
  if (!status || !whole || !json_object_is_type(status, json_type_object)) std::abort();
  json_object_put(status);

  t->console.clear();
  t->shell.clear();
  return 0;
}
