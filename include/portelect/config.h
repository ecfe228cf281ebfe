// Configuration and state sources: UCI getters, WAN status over ubus, mesh
// state, detection interfaces and board names.
#pragma once

#include "portelect/node.h"

namespace portelect {

// String getters: 0 done (also when the option is absent), 1 failed.
int uci_get_wanv6_enable(Node &node, char *buf);  // 16 bytes
int uci_get_wan_type(Node &node, char *buf);      // 16 bytes
int uci_get_wanv6_type(Node &node, char *buf);    // 32 bytes
// 0 done, -1 failed or absent.
int uci_get_detect_mode(Node &node, char *buf, int size);
int uci_get_wan_name(Node &node, char *buf);  // 16 bytes
// Flags: 1, 0, or -1 for anything else, absent or failed.
int uci_get_vlan_enable(Node &node);
int uci_get_guest_enable(Node &node);
// Numbers: atoi of the value, -1 absent or failed.
int uci_get_vlan_id(Node &node);
int uci_get_vlan_priority(Node &node);
int uci_get_guest_vlan_id(Node &node);

// WAN status over ubus.
int ubus_get_internet_info(Node &node, detect_conf_t *conf);
int ubus_get_internet_v6_info(Node &node);

// Work mode, role and mesh neighbour state.
int get_binding_status(Node &node);
int get_current_role(Node &node, char *buf);  // 16 bytes
int uciGetEthHasNeigh(Node &node);
int has_neigh_packets(Node &node);
void detect_notify_br_update(Node &node);

// Detection interfaces, module path, board names and CPU ports.
int uci_get_detect_ifs(Node &node, if_info *table, int *count);
// (name, buf, size) triples ending with a null name.
int uci_get_detect_path(Node &node, const char *name, char *buf, int size, ...);
int uci_get_wanname_and_lanname(Node &node, char *wan_name, char *lan_name);
int uci_get_cpu_ports(Node &node, int *cpu_port_wan, int *cpu_port_lan);
// The switch's device name and VLAN table size from the board profile
// ("profile.switch.name", "profile.switch.vlans"); an absent option gives the
// default (switch1, 128), an unusable count the default with a level-0 line.
// name holds IFNAME_SIZE bytes.
void uci_get_switch_profile(Node &node, char *name, int *vlan_count);

}  // namespace portelect
