// Connection detection: probes, gateway checks, status machine, result file.
#pragma once

#include <cstdint>
#include <cstring>

#include "portelect/node.h"

namespace portelect {

// Whether the WAN status record shows the static protocol: the one test the
// status machine, the WAN search and the status object share.
inline bool wan_proto_is_static(const detect_conf_t &conf) {
  return std::strncmp(conf.wan_proto, "static", 6) == 0;
}

// 1 when the configured protocol's answer is marked in flags; sets wanv4/wanv6.
int proto_is_set(Node &node, if_info *entry, uint32_t flags);

// 1 when the gateway answered the ARP probe and its MAC was read, else 0.
int check_default_gateway(Node &node);
// 1 when a non-zero MAC for gateway on ifname is in the ARP table (gw_mac).
int update_default_gateway_mac(Node &node, const char *ifname, const char *gateway);

// One run of the status machine; always 1.
int update_detect_status(Node &node, int reload);
// Resets the port layout for a new WAN search; always 1.
int clear_interface_status(Node &node, int is_static);

// Asks the network service for a new dial: "disconnect" where it has it,
// else the interfaces down and up again.
void ask_manager_redial(Node &node);

// Lays out the forced WAN interface name (the selection by name) and keeps
// which entry it made the WAN; renews the dial when that moved the WAN off
// a connected port. The selection's result.
int apply_forced_layout(Node &node, const char *name);
// In place of detection while a forced WAN is applied: lays the forced
// layout again if the node was re-laid, and publishes the forced port's
// status. Always 1.
int hold_forced_wan(Node &node);
// Whether a force in effect lost its entry: a rebuilt table no longer
// holds it (the ISP VLAN's device once the VLAN is off).
bool forced_entry_lost(const Node &node);

// Whether a WAN port is laid out (chosen, kept, or a WAN-port mode).
bool wan_port_laid_out(const Node &node);
// Whether the WAN protocol differs from the last one seen (an unread status
// and "none" do not count); remembers the protocol.
bool wan_protocol_changed(Node &node);
// Whether to leave a kept WAN port that has link but no working connection
// for a new search, because another port answered; counts runs.
bool failover_due(Node &node, int new_status, int wan_link, int is_static, int vlan_enable);

// Writes /tmp/portElection when value (0 up, 1 down) changed.
void save_detect_result(Node &node, int value);

}  // namespace portelect
