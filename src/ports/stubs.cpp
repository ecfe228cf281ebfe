// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/ports.h"

namespace portelect {
void if_array_portid_init(Node &) {}
void if_array_cpu_port_reset(Node &) {}
int get_eth_port_num(Node &) { return 0; }
int uci_get_profile_ethname_and_ports_and_num(Node &, char (*)[IFNAME_SIZE], int *, int *, int) { return 0; }
int get_if_priv_flag(Node &, const char *, unsigned *) { return 0; }
void set_if_priv_flag(Node &, const char *, int, unsigned) {}
void clear_dialed_flag(Node &) {}
int poll_port_status(Node &) { return 0; }
void update_port_status(Node &) {}
void set_br_wan_carrier(Node &, int) {}
int get_br_wan_carrier(Node &) { return 0; }
void mv_if_br_lan(Node &, if_info *) {}
void mv_if_br_wan(Node &, if_info *, int) {}
void set_isolate_mode(Node &, const char *, int) {}
void mv_all_if_br_lan(Node &) {}
void mv_all_if_br_wan(Node &) {}
int __is_if_wan(Node &, if_info *, int *, int) { return 0; }
int get_wan_if(Node &, int *) { return 0; }
int update_bridge_port(Node &, int, const char *) { return 0; }
int get_wan_link_status(Node &) { return 0; }
void set_wan_link_status(Node &, int) {}
void update_wan_link_status(Node &) {}
int bridge_update_port_static(Node &, const char *) { return 0; }
int get_eth_bridge_port_id(Node &, const char *) { return 0; }
void write_switch_wan_port(Node &, int) {}
void write_switch_wan_name(Node &, const char *) {}
void load_mod_wan(Node &) {}
void unload_mod_wan(Node &) {}
void load_mod_lan(Node &) {}
void unload_mod_lan(Node &) {}
int get_vlan_dialed_port_id(Node &, int) { return 0; }
int is_proto_pppoe(Node &) { return 0; }
int bridge_handle_init(Node &) { return 0; }

}  // namespace portelect
