// The guest VLAN: its switch members in the "guest" section and its VLAN
// devices in br-lan, kept in line with the current switch layout.
#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/switch.h"
#include "vlan_table.h"

namespace portelect {

namespace {

bool is_lan_port(const if_info &e) { return e.bridgePort == BRIDGE_PORT_LAN && e.utp_port_id > 0; }

void append_port(char *list, int port_id) {
  char piece[vlan_table::SHORT_TEXT_SIZE];
  vlan_table::format_text(piece, sizeof(piece), "%dt ", port_id);
  vlan_table::append_text(list, vlan_table::LIST_TEXT_SIZE, piece);
}

}  // namespace

void set_guest_vlan(Node &node, int do_set) {
  PortsState &p = node.ports;
  const int guest_enable = uci_get_guest_enable(node);
  const int g = uci_get_guest_vlan_id(node);

  char lan_list[vlan_table::LIST_TEXT_SIZE];
  char both_list[vlan_table::LIST_TEXT_SIZE];
  vlan_table::format_text(lan_list, sizeof(lan_list), "%dt ", p.cpu_port_lan);
  vlan_table::format_text(both_list, sizeof(both_list), "%dt %dt ", p.cpu_port_wan, p.cpu_port_lan);

  // The enable value is only reported: the guest VLAN follows the layout
  // whether or not the guest network is on.
  LOG_E(node, "do_set is %d, guest_enable is %d", do_set, guest_enable);

  const int ports = vlan_table::profile_port_count(node);
  if (g > 0 && g == uci_get_vlan_id(node) && uci_get_vlan_enable(node) == 1) {
    // The ISP VLAN has the guest VLAN's id: one vid cannot be both in the
    // switch, and the guest devices would be the ISP VLAN's own. The guest
    // VLAN stays off the switch while the ISP VLAN is on.
    LOG_E(node, "the guest VLAN %d is the ISP VLAN's id: the guest VLAN is left off the switch", g);
    uci_set_vlan_option(node, "guest", "ports", "");
    return;
  }
  if (do_set == 0) {
    uci_set_vlan_option(node, "guest", "ports", lan_list);
    // The devices go before their bridge membership; either may be gone.
    run_cmd(node, "vconfig rem %s.%d", p.lan_name, g);
    run_cmd(node, "vconfig rem %s.%d", p.wan_name, g);
    run_cmd(node, "brctl delif br-lan %s.%d", p.lan_name, g);
    run_cmd(node, "brctl delif br-lan %s.%d", p.wan_name, g);
  } else if (do_set == 1) {
    for (int k = 0; k < ports; ++k) {
      const if_info &e = p.if_array[k];
      if (is_lan_port(e) && e.cpu_port_id != -1) append_port(lan_list, e.utp_port_id);
    }
    uci_set_vlan_option(node, "guest", "ports", lan_list);
    run_cmd(node, "vconfig add %s %d", p.lan_name, g);
    run_cmd(node, "ifconfig %s.%d up", p.lan_name, g);
    run_cmd(node, "brctl addif br-lan %s.%d", p.lan_name, g);
  } else {
    for (int k = 0; k < ports; ++k) {
      const if_info &e = p.if_array[k];
      if (is_lan_port(e)) append_port(both_list, e.utp_port_id);
    }
    uci_set_vlan_option(node, "guest", "ports", both_list);
    run_cmd(node, "vconfig add %s %d", p.wan_name, g);
    run_cmd(node, "ifconfig %s.%d up", p.wan_name, g);
    run_cmd(node, "vconfig add %s %d", p.lan_name, g);
    run_cmd(node, "ifconfig %s.%d up", p.lan_name, g);
    // Both CPU ports are members of the guest VLAN, so the switch forwards
    // between its two devices: with both in br-lan every broadcast would
    // circle through the switch and the bridge for ever. One of them in the
    // bridge reaches the whole guest VLAN.
    run_cmd(node, "brctl addif br-lan %s.%d", p.lan_name, g);
  }
}

}  // namespace portelect
