// The standard board of the tests: N ports eth0.1..eth0.N on switch ports
// 1..N, WAN CPU port 5 on eth0, LAN CPU port 0 on eth1, with the network,
// profile, VLAN table and own configuration files in place.
#pragma once

#include <cstdint>
#include <string>

#include "test_node.h"

namespace portelect::test {

struct BoardOptions {
  int ports = 4;
  int network_devices = -1;  // -1: as many as ports
  bool isp_vlan = false;
  int isp_vlan_id = 10;
  std::string mode;  // own mode option; empty: no option
  std::string wan_type = "dhcp";
  // A stock image: no network_sync package, the WAN type as network.wan.proto.
  bool stock = false;
  std::string mod_path = "/lib/modules/portelect.ko";
};

// Writes the board's files under the node's root and registers its devices
// in the fake kernel.
void write_board(TestPlatform &t, const BoardOptions &opts = {});

// A network service's interface status reply; with a gateway, its default
// route.
std::string wan_status_json(const std::string &proto, const std::string &state,
                            const std::string &gateway = "");
// The MAC address the tests give a static gateway.
constexpr uint8_t kGatewayMac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};

// The text of each file, for tests that want to vary one.
std::string profile_package(int ports);
// With wan_proto, the wan section names its protocol as a stock image does.
std::string network_package(int devices, bool isp_vlan, int isp_vlan_id,
                            const std::string &wan_proto = "");
// netifd's own status of an interface: no "state", the booleans up and
// pending; with a gateway, its default route.
std::string stock_status_json(const std::string &proto, bool up, bool pending,
                              const std::string &gateway = "");
std::string vlan_package(int ports);

}  // namespace portelect::test
