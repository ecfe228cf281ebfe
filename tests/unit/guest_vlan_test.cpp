#include <gtest/gtest.h>

#include "portelect/switch.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::BoardOptions;
using test::SwitchBoard;

constexpr char kWifi[] = "config wifi-iface 'guest'\n\toption enable '1'\n\toption vlan_id '100'\n";

// Entry i of the standard board: bridge, switch port and CPU port.
void lay(SwitchBoard &b, int i, unsigned bridge, int utp, int cpu) {
  b.entry(i).bridgePort = bridge;
  b.entry(i).utp_port_id = utp;
  b.entry(i).cpu_port_id = cpu;
}

BoardOptions six_ports() {
  BoardOptions o;
  o.ports = 6;
  return o;
}

std::vector<std::string> guest_commands(const SwitchBoard &b) {
  return b.commands_starting({"vconfig", "ifconfig", "brctl"});
}

TEST(GuestVlan, MembersAndDevicesFollowTheRequest) {
  struct Case {
    int do_set;
    std::string ports;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {0,
       "0t ",
       {"vconfig rem 'eth1'.100", "vconfig rem 'eth0'.100", "brctl delif br-lan 'eth1'.100",
        "brctl delif br-lan 'eth0'.100"}},
      {1,
       "0t 2t 4t ",
       {"vconfig add 'eth1' 100", "ifconfig 'eth1'.100 up", "brctl addif br-lan 'eth1'.100"}},
      // Both devices, but only one in br-lan: the switch joins the two in
      // the guest VLAN, so both in the bridge would make a loop.
      {2,
       "5t 0t 2t 4t ",
       {"vconfig add 'eth0' 100", "ifconfig 'eth0'.100 up", "vconfig add 'eth1' 100",
        "ifconfig 'eth1'.100 up", "brctl addif br-lan 'eth1'.100"}},
      // Any other request acts as 2.
      {3,
       "5t 0t 2t 4t ",
       {"vconfig add 'eth0' 100", "ifconfig 'eth0'.100 up", "vconfig add 'eth1' 100",
        "ifconfig 'eth1'.100 up", "brctl addif br-lan 'eth1'.100"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.do_set);
    SwitchBoard b;
    b.root.write("/etc/config/wifi", kWifi);
    // Entries 1 and 3 are in br-lan on switch ports 2 and 4.
    lay(b, 0, BRIDGE_PORT_WAN, 1, 5);
    lay(b, 1, BRIDGE_PORT_LAN, 2, 0);
    lay(b, 2, 0, 3, 0);
    lay(b, 3, BRIDGE_PORT_LAN, 4, 0);
    set_guest_vlan(b.node, c.do_set);
    EXPECT_EQ(b.table()["guest"], (test::Options{{"ports", c.ports}}));
    EXPECT_EQ(guest_commands(b), c.commands);
  }
}

TEST(GuestVlan, OnlyLanPortsWithASwitchPortAreMembers) {
  struct Case {
    int do_set;
    std::string ports;
  };
  // A LAN entry without CPU port counts for the both-CPU list only; switch
  // port 0, br-wan and never-moved entries never count.
  for (const Case &c : {Case{1, "0t 2t "}, Case{2, "5t 0t 2t 6t "}}) {
    SCOPED_TRACE(c.do_set);
    SwitchBoard b(six_ports());
    b.root.write("/etc/config/wifi", kWifi);
    lay(b, 0, BRIDGE_PORT_WAN, 1, 5);
    lay(b, 1, BRIDGE_PORT_LAN, 2, 0);
    lay(b, 2, 0, 3, 0);
    lay(b, 3, BRIDGE_PORT_LAN, 0, 0);
    lay(b, 4, BRIDGE_PORT_WAN, 5, 0);
    lay(b, 5, BRIDGE_PORT_LAN, 6, -1);
    set_guest_vlan(b.node, c.do_set);
    EXPECT_EQ(b.table()["guest"], (test::Options{{"ports", c.ports}}));
  }
}

TEST(GuestVlan, ReportsTheEnableValueOnEveryCall) {
  SwitchBoard b;
  b.root.write("/etc/config/wifi", "config wifi-iface 'guest'\n\toption enable '0'\n");
  set_guest_vlan(b.node, 1);
  b.root.remove("/etc/config/wifi");
  set_guest_vlan(b.node, 0);
  EXPECT_TRUE(b.console.contains("do_set is 1, guest_enable is 0"));
  EXPECT_TRUE(b.console.contains("do_set is 0, guest_enable is -1"));
  // An unreadable guest VLAN id is used as -1.
  EXPECT_FALSE(b.shell.matching("^vconfig add 'eth1' -1$").empty());
}

}  // namespace
}  // namespace portelect
