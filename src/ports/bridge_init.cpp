// The first layout of the node: interface table, carrier files, bridges,
// detection module and switch mode. Run at start-up and on every change of
// the decision whether WAN detection is needed.
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"

namespace portelect {

int bridge_handle_init(Node &node) {
  PortsState &p = node.ports;
  profile_info &prof = p.interface_profile;

  std::memset(prof.eth_name, 0, sizeof(prof.eth_name));
  for (int &id : prof.port_ids) id = -1;
  // The reader's own failure leaves the cleared profile; nothing to decide on.
  uci_get_profile_ethname_and_ports_and_num(node, prof.eth_name, prof.port_ids, &prof.eth_port_num,
                                            PROFILE_PORTS_MAX);
  LOG_D(node, "eth_port_num is %d", prof.eth_port_num);
  for (int i = 0; i < PROFILE_PORTS_MAX; ++i) {
    LOG_D(node, "interface_profile.eth_name[%d] is %s", i, prof.eth_name[i]);
    LOG_D(node, "interface_profile.port_ids[%d] is %d", i, prof.port_ids[i]);
  }

  if (uci_get_wanname_and_lanname(node, p.wan_name, p.lan_name) != 0) {
    LOG_E(node, "get wanname and lanname failed");
    return -1;
  }
  if (uci_get_cpu_ports(node, &p.cpu_port_wan, &p.cpu_port_lan) != 0) {
    LOG_E(node, "get wan_cpu_port and lan_cpu_port failed");
    return -1;
  }
  uci_get_switch_profile(node, node.sw.switch_name, &node.sw.vlan_count);
  LOG_D(node, "switch %s, %d VLAN entries", node.sw.switch_name, node.sw.vlan_count);

  std::memset(p.if_array, 0, sizeof(p.if_array));
  ++node.sw.table_generation;  // a mode laid out on the old table must be laid again
  if (uci_get_detect_ifs(node, p.if_array, &p.if_array_num) != 0 || p.if_array_num > IF_ARRAY_MAX) {
    LOG_E(node, "get the if array failed.");
    return -1;
  }
  if_array_portid_init(node);
  if_array_cpu_port_reset(node);
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    const if_info &e = p.if_array[i];
    LOG_D(node, "init if_array[%d].name = %s", i, e.name);
    LOG_D(node, "init if_array[%d].vlanid = %d", i, e.vlanid);
    LOG_D(node, "init if_array[%d].utp_port_id = %d", i, e.utp_port_id);
  }

  std::memset(p.mod_path, 0, sizeof(p.mod_path));
  if (uci_get_detect_path(node, "detect_mod", p.mod_path, static_cast<int>(sizeof(p.mod_path)),
                          static_cast<const char *>(nullptr)) != 0 ||
      p.mod_path[0] == '\0') {
    LOG_E(node, "get the mod path failed.");
    return -1;
  }
  LOG_D(node, "the mod path is %s ", p.mod_path);

  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    run_cmd(node, "mkdir -p /tmp/net/%s", e.name);
    run_cmd(node, "echo 0 > /tmp/net/%s/carrier", e.name);
    e.carrier = 0;
  }
  run_cmd(node, "mkdir -p /tmp/net/br-wan");
  run_cmd(node, "mkdir -p /tmp/net/eth0");
  set_br_wan_carrier(node, 0);

  int mode;
  if (port_elect_need_detect(node) != 0) {
    LOG_D(node, "port_elect_need_detect is OK");
    mv_all_if_br_wan(node);
    load_mod_wan(node);
    // Read for the IPv6 side (wanv6_state, lanv6); the IPv4 record is not used.
    detect_conf_t scratch = {};
    ubus_get_internet_info(node, &scratch);
    ubus_get_internet_v6_info(node);
    bool any_tagged = false;
    for (int i = 0; i < n; ++i) any_tagged = any_tagged || p.if_array[i].tagged != 0;
    mode =
        p.if_array_num == prof.eth_port_num && !any_tagged ? SET_FLAG_NORMAL : SET_FLAG_VLAN_CLEAR;
  } else {
    LOG_D(node, "port_elect_need_detect is GG");
    mv_all_if_br_lan(node);
    load_mod_lan(node);
    mode = SET_FLAG_APMODE_OR_RE;
  }
  set_switch_vlan(node, mode);
  return 0;
}

}  // namespace portelect
