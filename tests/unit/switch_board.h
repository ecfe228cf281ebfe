// A node on the standard board with the state the start-up leaves behind
// (profile, CPU ports, base names, one table entry per port), and the switch
// VLAN table read back with the UCI engine, for the switch tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/node.h"
#include "test_node.h"

namespace portelect::test {

using Options = std::map<std::string, std::string>;
using Sections = std::map<std::string, Options>;

// Every section of /etc/vlan.d/vlan with its options; empty when the package
// cannot be loaded.
inline Sections read_vlan_table(TestPlatform &t) {
  Sections out;
  auto ctx = t.platform.config.alloc_context();
  if (!ctx) return out;
  ctx->set_confdir("/etc/vlan.d");
  const ConfigPackage *pkg = ctx->load("vlan");
  if (!pkg) return out;
  for (const auto &s : pkg->sections) {
    Options &o = out[s.name];
    for (const auto &opt : s.options) o[opt.name] = opt.value;
  }
  return out;
}

inline Options port_section(const std::string &ports, const std::string &id) {
  return {{"ports", ports}, {"vlan", id}, {"vid", id}};
}

struct SwitchBoard : TestNode {
  explicit SwitchBoard(const BoardOptions &o = {}) : ports(o.ports) {
    write_board(*this, o);
    PortsState &p = node.ports;
    std::snprintf(p.wan_name, sizeof(p.wan_name), "eth0");
    std::snprintf(p.lan_name, sizeof(p.lan_name), "eth1");
    p.cpu_port_wan = 5;
    p.cpu_port_lan = 0;
    p.interface_profile.eth_port_num = ports;
    for (int k = 0; k < PROFILE_PORTS_MAX; ++k) p.interface_profile.port_ids[k] = -1;
    for (int k = 0; k < ports && k < PROFILE_PORTS_MAX; ++k) {
      std::snprintf(p.interface_profile.eth_name[k], IFNAME_SIZE, "eth0.%d", k + 1);
      p.interface_profile.port_ids[k] = k + 1;
      if_info &e = p.if_array[k];
      std::snprintf(e.name, IFNAME_SIZE, "eth0.%d", k + 1);
      e.vlanid = k + 1;
      e.utp_port_id = k + 1;
      e.cpu_port_id = -1;
    }
    p.if_array_num = ports < IF_ARRAY_MAX ? ports : IF_ARRAY_MAX;
    kernel.add_device("eth0");
    kernel.add_device("eth1");
  }

  if_info &entry(int i) { return node.ports.if_array[i]; }
  Sections table() { return read_vlan_table(*this); }
  // Commands whose line begins with one of the prefixes, in order.
  std::vector<std::string> commands_starting(std::initializer_list<const char *> prefixes) const {
    std::vector<std::string> out;
    for (const auto &c : shell.commands)
      for (const char *p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
    return out;
  }

  int ports;
};

}  // namespace portelect::test
