// The detection kernel module: loaded for br-wan with our pid while WAN
// detection runs, for br-lan otherwise, never both. The marks record our own
// commands, not the kernel's state, so a failed load is not retried; only
// the first load of a process clears what an earlier process left.
#include "portelect/command.h"
#include "portelect/ports.h"

namespace portelect {

namespace {
// The module stays loaded when the daemon ends, so a daemon respawned by
// procd may find the last life's load in place: for the other bridge, or
// with a pid that is gone. An insmod over it fails unseen and detection
// would never see an answer. The first load of a life therefore unloads
// first (a failing rmmod when nothing is loaded is harmless).
void clear_stale_load(Node &node) {
  PortsState &p = node.ports;
  if (p.mod_stale_cleared != 0) return;
  p.mod_stale_cleared = 1;
  run_cmd(node, "rmmod %s", p.mod_path);
}
}  // namespace

void load_mod_wan(Node &node) {
  unload_mod_lan(node);
  PortsState &p = node.ports;
  if (p.mod_wan_loaded != 0) return;
  clear_stale_load(node);
  run_cmd(node, "insmod %s br_name=br-wan port_elect_pid=%d", p.mod_path,
          node.platform.kernel.pid());
  p.mod_wan_loaded = 1;
}

void unload_mod_wan(Node &node) {
  PortsState &p = node.ports;
  if (p.mod_wan_loaded != 1) return;
  run_cmd(node, "rmmod %s", p.mod_path);
  p.mod_wan_loaded = 0;
}

void load_mod_lan(Node &node) {
  unload_mod_wan(node);
  PortsState &p = node.ports;
  if (p.mod_lan_loaded != 0) return;
  clear_stale_load(node);
  run_cmd(node, "insmod %s br_name=%s", p.mod_path, Raw{"br-lan"});
  p.mod_lan_loaded = 1;
}

void unload_mod_lan(Node &node) {
  PortsState &p = node.ports;
  if (p.mod_lan_loaded != 1) return;
  run_cmd(node, "rmmod %s", p.mod_path);
  p.mod_lan_loaded = 0;
}

}  // namespace portelect
