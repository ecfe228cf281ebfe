/*
 * Builds the text of a board's configuration files from BoardOptions and writes them under the
 * test node's root. The package functions each return one whole file as a string, and write_board
 * puts those at their paths and then registers the network devices with the fake kernel. The two
 * status functions stand apart: they build JSON reply text and touch no file.
 */
#include "board.h"

namespace portelect::test {

// The arguments go in as they are, with no JSON escaping, so they must hold no quotes or
// backslashes.
std::string wan_status_json(const std::string &proto, const std::string &state,
                            const std::string &gateway) {
  std::string s = "{\"proto\":\"" + proto + "\",\"state\":\"" + state + "\"";
  // Without a gateway the reply has no "route" key at all, not an empty array.
  if (!gateway.empty())
    s += ",\"route\":[{\"target\":\"0.0.0.0\",\"mask\":0,\"nexthop\":\"" + gateway + "\"}]";
  return s + "}";
}

std::string profile_package(int ports) {
  std::string s =
      "config switch 'switch'\n"
      "\toption wan_eth 'eth0'\n"
      "\toption lan_eth 'eth1'\n"
      "\toption cpu_port_wan '5'\n"
      "\toption cpu_port '0'\n";
  // Ports count from 1 and the device suffix equals the switch port: eth0.2 sits on switch_port 2.
  for (int i = 1; i <= ports; ++i)
    s += "\nconfig port\n\toption name 'eth0." + std::to_string(i) + "'\n\toption switch_port '" +
         std::to_string(i) + "'\n";
  return s;
}

std::string stock_status_json(const std::string &proto, bool up, bool pending,
                              const std::string &gateway) {
  std::string s = std::string("{\"up\":") + (up ? "true" : "false") +
                  ",\"pending\":" + (pending ? "true" : "false") +
                  ",\"available\":true,\"autostart\":true,\"proto\":\"" + proto +
                  "\",\"device\":\"br-wan\"";
  if (!gateway.empty())
    s += ",\"route\":[{\"target\":\"0.0.0.0\",\"mask\":0,\"nexthop\":\"" + gateway + "\"}]";
  return s + ",\"data\":{}}";
}

std::string network_package(int devices, bool isp_vlan, int isp_vlan_id,
                            const std::string &wan_proto) {
  std::string s;
  // With devices 0 no device section is written, but lan and wan still are.
  for (int i = 1; i <= devices; ++i)
    s += "config device\n\toption name 'eth0." + std::to_string(i) + "'\n\n";
  s += "config interface 'lan'\n\toption ifname 'br-lan'\n\n";
  s += "config interface 'wan'\n\toption ifname 'br-wan'\n";
  if (!wan_proto.empty()) s += "\toption proto '" + wan_proto + "'\n";
  if (isp_vlan)
    s += "\nconfig vlan 'vlan'\n\toption enable '1'\n\toption id '" + std::to_string(isp_vlan_id) +
         "'\n\toption priority '3'\n";
  return s;
}

std::string vlan_package(int ports) {
  std::string s;
  // Sections count from 0 while ports count from 1: 4 ports give vlan0 to vlan3, then guest.
  for (int k = 0; k < ports; ++k)
    s += "config switch_vlan 'vlan" + std::to_string(k) + "'\n\toption ports ''\n\n";
  s += "config switch_vlan 'guest'\n\toption ports ''\n";
  return s;
}

void write_board(TestPlatform &t, const BoardOptions &o) {
  // Only a negative value means "as many as ports"; 0 is a real count. With ports 4 and
  // network_devices 2, the profile, interfaces and VLAN files cover four ports, while the network
  // file and the kernel know just eth0.1 and eth0.2.
  int devices = o.network_devices < 0 ? o.ports : o.network_devices;
  t.root.write("/etc/profile.d/profile", profile_package(o.ports));
  std::string interfaces;
  for (int i = 1; i <= o.ports; ++i)
    interfaces += "config interface\n\toption name 'eth0." + std::to_string(i) + "'\n\n";
  t.root.write("/etc/profile.d/interfaces", interfaces);
  t.root.write("/etc/vlan.d/vlan", vlan_package(o.ports));
  t.root.write("/etc/config/network", network_package(devices, o.isp_vlan, o.isp_vlan_id,
                                                      o.stock ? o.wan_type : ""));
  if (!o.stock)
    t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type '" + o.wan_type + "'\n");
  t.root.write("/etc/config/portElection",
               "config path\n\toption detect_mod '" + o.mod_path + "'\n");
  // The section is written even when mode is empty, so the file exists and just lacks the option.
  t.root.write("/etc/config/portElect",
               o.mode.empty() ? "config portElection\n"
                              : "config portElection\n\toption mode '" + o.mode + "'\n");
  for (int i = 1; i <= devices; ++i) t.kernel.add_device("eth0." + std::to_string(i));
}

}  // namespace portelect::test
