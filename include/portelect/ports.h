// Port and bridge management: interface table, private flags, link polling,
// bridge moves, WAN selection, static WAN keeping, module control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portelect/node.h"

namespace portelect {

// Interface table.
// The table walk: the number of entries visited from index 0 while the index
// is below if_array_num (and the table's size) and the entry is named.
inline int if_array_walk_len(const Node &node) {
  const PortsState &p = node.ports;
  int n = 0;
  while (n < p.if_array_num && n < IF_ARRAY_MAX && p.if_array[n].name[0] != '\0') ++n;
  return n;
}
void if_array_portid_init(Node &node);
void if_array_cpu_port_reset(Node &node);
int get_eth_port_num(Node &node);
// Board profile reader: port names and switch port numbers.
int uci_get_profile_ethname_and_ports_and_num(Node &node, char (*names)[IFNAME_SIZE],
                                              int *port_ids, int *count, int capacity);

// Private flags.
int get_if_priv_flag(Node &node, const char *name, unsigned *flags);
void set_if_priv_flag(Node &node, const char *name, int op, unsigned mask);
void clear_dialed_flag(Node &node);
// Clears the detection byte of every entry, after a new layout for a search:
// a device that the switch writers name again may still carry the marks of
// an earlier search, which would count as an answer now.
void clear_detect_marks(Node &node);

// Link polling and carrier files.
int poll_port_status(Node &node);
// Records which front ports the entries' carriers give link, as the poll
// leaves them.
void record_polled_links(Node &node);
// The entry's front port as a bit of a port mask (bit N for switch port N);
// 0 for an entry that is none (the ISP VLAN's device).
unsigned front_port_bit(const if_info &entry);
void update_port_status(Node &node);
void set_br_wan_carrier(Node &node, int value);
int get_br_wan_carrier(Node &node);

// Bridge moves.
void mv_if_br_lan(Node &node, if_info *entry);
void mv_if_br_wan(Node &node, if_info *entry, int isolate);
// An entry the layout does not make the WAN: br-lan, or no bridge for one
// that is no front port.
void mv_if_off_wan(Node &node, if_info *entry);
void set_isolate_mode(Node &node, const char *name, int mode);
void mv_all_if_br_lan(Node &node);
void mv_all_if_br_wan(Node &node);

// The layout held against other programs.
// The bridge dev is in, as the kernel has it: 1 and its name in out (cap
// bytes), 0 when dev is in no bridge, -1 when the kernel has no such device.
int bridge_master_of(const Node &node, const char *dev, char *out, size_t cap);
// Puts back into br-lan or br-wan every entry that another program took out
// of the bridge the daemon last moved it into; no command runs while the
// layout is intact.
void hold_layout(Node &node);

// WAN port selection.
int __is_if_wan(Node &node, if_info *entry, int *is_wan_dev, int keeping);
int get_wan_if(Node &node, int *found);
int update_bridge_port(Node &node, int by_name, const char *name);
int get_wan_link_status(Node &node);
void set_wan_link_status(Node &node, int value);
void update_wan_link_status(Node &node);

// Static-mode WAN keeping.
int bridge_update_port_static(Node &node, const char *gw_mac);
int get_eth_bridge_port_id(Node &node, const char *name);
// The br-wan member behind which br-wan learnt gw_mac, into dev (cap bytes);
// false when it cannot be told.
bool gateway_bridge_device(Node &node, const char *gw_mac, char *dev, size_t cap);
void write_switch_wan_port(Node &node, int port);
void write_switch_wan_name(Node &node, const char *name);

// Detection kernel module.
void load_mod_wan(Node &node);
void unload_mod_wan(Node &node);
void load_mod_lan(Node &node);
void unload_mod_lan(Node &node);

// The VLAN id that a port's own VLAN port_vid takes while the ISP VLAN has
// that same id: port_vid + 10, + 20 ... the first that is neither the ISP
// VLAN's, the guest VLAN's nor any board port's, and fits the switch's
// table; -1 when none does.
int isp_clash_vid(Node &node, int port_vid, int isp_vid);
// The VLAN id in a device name "base.N"; 0 without one.
int device_vlan_id(const char *name);

// Dialed port discovery.
int get_vlan_dialed_port_id(Node &node, int vid);
int is_proto_pppoe(Node &node);

// Start-up layout; 0, or -1 when a configuration read failed.
int bridge_handle_init(Node &node);

}  // namespace portelect
