// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/switch.h"

namespace portelect {
int set_switch_vlan(Node &, int) { return 0; }
void uci_set_vlan_option(Node &, const char *, const char *, const char *) {}
int if_array_reload(Node &) { return 0; }
void uci_set_switch_noarmal(Node &) {}
void uci_set_switch_apmode_or_re(Node &) {}
void set_profile_interfaces(Node &) {}
void reload_related_process(Node &, int) {}
void uci_set_switch_dialed(Node &) {}
void uci_set_switch_vlan_clear(Node &) {}
int uci_set_switch_vlan_dialed(Node &) { return 0; }
void set_guest_vlan(Node &, int) {}
void bridge_delete_unuse_add_use(Node &, int) {}

}  // namespace portelect
