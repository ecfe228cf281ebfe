// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/config.h"

namespace portelect {
// The int functions here answer a constant 0 without looking at the node or their arguments, so
// callers see success while their string buffers keep whatever they held. For the flag and id
// getters, 0 reads as off or id 0, not as a failure. A program may hold one definition per
// signature, so a body here cannot be linked beside another for the same function.
int uci_get_wanv6_enable(Node &, char *) { return 0; }
int uci_get_wan_type(Node &, char *) { return 0; }
int uci_get_wanv6_type(Node &, char *) { return 0; }
int uci_get_detect_mode(Node &, char *, int) { return 0; }
int uci_get_wan_name(Node &, char *) { return 0; }
int uci_get_vlan_enable(Node &) { return 0; }
int uci_get_guest_enable(Node &) { return 0; }
int uci_get_vlan_id(Node &) { return 0; }
int uci_get_vlan_priority(Node &) { return 0; }
int uci_get_guest_vlan_id(Node &) { return 0; }
int ubus_get_internet_info(Node &, detect_conf_t *) { return 0; }
int ubus_get_internet_v6_info(Node &) { return 0; }
int get_binding_status(Node &) { return 0; }
int get_current_role(Node &, char *) { return 0; }
int uciGetEthHasNeigh(Node &) { return 0; }
int has_neigh_packets(Node &) { return 0; }
void detect_notify_br_update(Node &) {}
// Neither the table nor the count is written, so a caller must set the count beforehand.
int uci_get_detect_ifs(Node &, if_info *, int *) { return 0; }
int uci_get_detect_path(Node &, const char *, char *, int, ...) { return 0; }
int uci_get_wanname_and_lanname(Node &, char *, char *) { return 0; }
int uci_get_cpu_ports(Node &, int *, int *) { return 0; }

}  // namespace portelect
