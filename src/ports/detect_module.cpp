// The detection kernel module: loaded for br-wan with our pid while WAN
// detection runs, for br-lan otherwise, never both. The marks record our own
// commands, not the kernel's state, so a failed load is not retried.
#include "portelect/command.h"
#include "portelect/ports.h"

namespace portelect {

void load_mod_wan(Node &node) {
  unload_mod_lan(node);
  PortsState &p = node.ports;
  if (p.mod_wan_loaded != 0) return;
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
