// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/ports.h"

namespace portelect {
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
int get_vlan_dialed_port_id(Node &, int) { return 0; }
int is_proto_pppoe(Node &) { return 0; }

}  // namespace portelect
