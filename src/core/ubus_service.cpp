// The methods of the ubus object "portElect" and the two pieces of state that
// they hand to the detection logic.
#include <cstring>
#include <mutex>

#include "portelect/core.h"
#include "portelect/log.h"
#include "src/config/json_text.h"
#include "src/config/text_util.h"

namespace portelect {

int if_array_contains(Node &node, const char *name) {
  // A name of 16 characters or more can equal no entry.
  if (!name || strnlen(name, IFNAME_SIZE) == IFNAME_SIZE) return 0;
  const PortsState &ports = node.ports;
  for (int i = 0; i < ports.if_array_num && i < IF_ARRAY_MAX; ++i) {
    const char *entry = ports.if_array[i].name;
    if (entry[0] == '\0') return 0;
    if (std::strncmp(entry, name, IFNAME_SIZE) == 0) return 1;
  }
  return 0;
}

int handle_force_wan(Node &node, const char *msg_json) {
  if (!msg_json) return 0;
  JsonPtr msg = parse_json(msg_json, std::strlen(msg_json));
  // Only an object is a message; anything else changes nothing.
  if (!msg || !json_object_is_type(msg.get(), json_type_object)) return 0;
  const char *candidate = json_string_member(msg.get(), "wan");

  CoreState &core = node.core;
  char before[IFNAME_SIZE];
  std::memcpy(before, core.force_wan_name, IFNAME_SIZE);
  if (candidate && if_array_contains(node, candidate) == 1)
    copy_bounded(core.force_wan_name, IFNAME_SIZE, candidate);
  else
    std::memset(core.force_wan_name, 0, IFNAME_SIZE);
  // Overwritten on every call: a repeat before the status machine ran says
  // "unchanged" again.
  core.force_wan_changed = std::memcmp(before, core.force_wan_name, IFNAME_SIZE) != 0 ? 1 : 0;
  return 0;
}

int detect_reload(Node &node, const char *) {
  long uptime = 0;
  if (node.platform.kernel.uptime(&uptime) != 0) {
    // Recorded anyway: a time of 0 makes the cycle wait the full settle time.
    LOG_D(node, "get reload time failed.");
    uptime = 0;
  }
  std::lock_guard<std::mutex> lock(node.core.reload_lock);
  node.core.reload_pending = 1;
  node.core.reload_uptime = static_cast<int>(uptime);
  return 0;
}

int handle_log(Node &node, const char *) {
  node.core.debug_logging = node.core.debug_logging == 0 ? 1 : 0;
  return 0;
}

int handle_vlan_conflict(Node &, const char *) { return 0; }

int take_reload_request(Node &node, int *pending, int *uptime) {
  std::lock_guard<std::mutex> lock(node.core.reload_lock);
  if (pending) *pending = node.core.reload_pending;
  if (uptime) *uptime = node.core.reload_uptime;
  node.core.reload_pending = 0;
  node.core.reload_uptime = 0;
  return 0;
}

}  // namespace portelect
