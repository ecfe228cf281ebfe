// Regression: with no ISP VLAN id (a board whose network configuration has
// no vlan section reads network.vlan.enable as -1, which asks for mode 3),
// the mode-3 writer reloaded the interface table and then stopped. The table
// then named devices that were in no bridge while the mode-1 devices stayed
// in br-wan, so after the first reset the WAN answer was never seen again
// and every cycle restarted the dial.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board.h"
#include "portelect/core.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::port_section;
using test::Sections;

std::string wan_reply(const char *state) {
  return std::string(R"({"up":true,"proto":"dhcp","state":")") + state + R"(","route":[]})";
}

TEST(IspVlanClearWithoutId, LaysOutTheSearchAsWithoutIspVlan) {
  for (const char *vlan : {"", "\nconfig vlan 'vlan'\n\toption enable '1'\n"}) {
    SCOPED_TRACE(*vlan ? "enable without id" : "no vlan section");
    test::SwitchBoard b;
    b.root.write("/etc/config/network", test::network_package(4, false, 10) + vlan);
    // The entries as mode 1 leaves them.
    for (int i = 0; i < 4; ++i)
      std::snprintf(b.entry(i).name, IFNAME_SIZE, i == 1 ? "eth0" : "eth1.%d", i + 1);
    uci_set_switch_vlan_clear(b.node);

    EXPECT_EQ(b.table()["vlan0"], port_section("5t 1", "1"));
    EXPECT_EQ(b.table()["vlan3"], port_section("0t 4", "4"));
    for (int i = 0; i < 4; ++i) {
      const std::string name = "eth0." + std::to_string(i + 1);
      EXPECT_STREQ(b.entry(i).name, name.c_str());
      EXPECT_FALSE(b.shell.matching("^brctl addif br-wan '" + name + "'$").empty()) << name;
    }
    EXPECT_FALSE(b.shell.matching("^swconfig dev 'switch1' load /etc/vlan.d/vlan$").empty());
  }
}

TEST(WanResetWithoutIspVlanSection, ReplugBringsTheWanBackUp) {
  test::TestNode t;
  test::write_board(t);
  t.kernel.add_device("eth0");
  bool plugged = false;
  t.shell.responder = [&plugged](const std::string &line) -> std::optional<std::string> {
    if (line.rfind("sh /usr/lib/portElect/port_detect.sh ", 0) != 0) return std::nullopt;
    return std::string(plugged && line.back() == '2' ? "1\n" : "0\n");
  };
  auto cycle = [&t] {
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
  };
  // The device the table names for switch port 2.
  auto port2_device = [&t] {
    for (int k = 0; k < if_array_walk_len(t.node); ++k)
      if (t.node.ports.if_array[k].utp_port_id == 2)
        return std::string(t.node.ports.if_array[k].name);
    return std::string();
  };
  t.bus.set_status("network.interface.internet", wan_reply("disconnected"));
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  port_elect_handle_timeout(t.node);

  plugged = true;
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.bus.set_status("network.interface.internet", wan_reply("connected"));
  cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
  ASSERT_EQ(port2_device(), "eth0");

  // Unplugged: down, then the kept WAN port shows no link and the layout is
  // reset for a new search, the table back on the per-port devices.
  plugged = false;
  t.bus.set_status("network.interface.internet", wan_reply("disconnected"));
  t.shell.clear();
  for (int i = 0; i < 2; ++i) cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_DOWN);
  ASSERT_EQ(port2_device(), "eth0.2");
  EXPECT_FALSE(t.shell.matching("^brctl addif br-wan 'eth0.2'$").empty());

  // Plugged again: the module marks the answer on port 2's device in br-wan.
  plugged = true;
  t.bus.set_status("network.interface.internet", wan_reply("connected"));
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.shell.clear();
  cycle();
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  EXPECT_TRUE(t.shell.matching("^ubus call network reload").empty());
}

}  // namespace
}  // namespace portelect
