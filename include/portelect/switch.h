// Switch and VLAN configuration.
#pragma once

#include "portelect/node.h"

namespace portelect {

// Applies a switch VLAN mode; 1, or 0 when the mode-4 writer failed.
int set_switch_vlan(Node &node, int set_flag);
void uci_set_vlan_option(Node &node, const char *section, const char *option, const char *value);
int if_array_reload(Node &node);
void uci_set_switch_noarmal(Node &node);
void uci_set_switch_apmode_or_re(Node &node);
void set_profile_interfaces(Node &node);
void reload_related_process(Node &node, int set_flag);

// Table writers of modes 1, 3 and 4.
void uci_set_switch_dialed(Node &node);
void uci_set_switch_vlan_clear(Node &node);
int uci_set_switch_vlan_dialed(Node &node);

void set_guest_vlan(Node &node, int do_set);

// Loads /etc/vlan.d/vlan into the switch, in the background or waited for,
// once the load started before has ended (waiting at most 10 s).
void switch_load(Node &node, bool background);
// Waits for the background load started last: 0, or -1 after the bound.
int switch_load_wait(Node &node);
// One console line when the switch's driver lacks dump_arl.
void check_switch_driver(Node &node);
void bridge_delete_unuse_add_use(Node &node, int flag);

}  // namespace portelect
