// The road of one event: a DHCP uplink plugged into a port of a stand-alone
// router whose WAN is down, from the port poll of the next cycle through to
// the switch layout, the profile names and the restarted services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "portelect/core.h"
#include "portelect/ports.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::port_section;
using test::Sections;
using test::TestNode;

std::string wan_reply(const char *state) {
  return std::string(R"({"up":true,"proto":"dhcp","state":")") + state + R"(","route":[]})";
}

// Index of the first command equal to line at or after from; npos when none.
size_t find_from(const std::vector<std::string> &commands, size_t from, const std::string &line) {
  for (size_t i = from; i < commands.size(); ++i)
    if (commands[i] == line) return i;
  return std::string::npos;
}

TEST(UplinkScenario, DhcpUplinkOnAPortBringsTheWanUpAndReLaysTheSwitch) {
  TestNode t;
  test::write_board(t);
  t.bus.set_status("network.interface.internet", wan_reply("disconnected"));
  t.shell.answer("port_detect\\.sh", "0\n");

  // Start-up as main does it, then the first cycle: detecting, no link.
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  port_elect_handle_timeout(t.node);
  ASSERT_EQ(t.node.sw.last_flag, SET_FLAG_NORMAL);
  ASSERT_EQ(t.node.detect.last_status, STATUS_DOWN);

  // The uplink on switch port 2: link, the DHCP reply seen by the module on
  // eth0.2, and the network service connected.
  t.shell.answer("port_detect\\.sh 2$", "1\n");
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.kernel.add_device("eth0");
  t.bus.set_status("network.interface.internet", wan_reply("connected"));
  t.shell.clear();
  t.kernel.advance(5);
  port_elect_handle_timeout(t.node);

  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_DIALED);
  EXPECT_EQ(t.node.ports.if_array[1].is_wan, 1);

  // The switch table of mode 1: the WAN port untagged on the WAN CPU port.
  Sections table = test::read_vlan_table(t);
  EXPECT_EQ(table["vlan0"], port_section("0t 1", "1"));
  EXPECT_EQ(table["vlan1"], port_section("5 2", "2"));
  EXPECT_EQ(table["vlan2"], port_section("0t 3", "3"));
  EXPECT_EQ(table["vlan3"], port_section("0t 4", "4"));
  EXPECT_EQ(t.kernel.flags("eth0"), PRIV_FLAG_DHCP);

  // In this order: the carrier files, the bridge moves, the load, the
  // profile names, the restarts and the refresh of iptv and qos.
  const std::vector<std::string> road = {
      "echo 1 > /tmp/net/'eth0.2'/carrier",
      "echo 1 > /tmp/net/br-wan/carrier",
      "brctl addif br-lan 'eth0.1'",
      "brctl addif br-wan 'eth0'",
      "swconfig dev 'switch1' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid",
      "uci -c /etc/profile.d set interfaces.@interface[0].name='eth1.1'",
      "uci -c /etc/profile.d set interfaces.@interface[1].name='eth0'",
      "uci -c /etc/profile.d set interfaces.@interface[2].name='eth1.3'",
      "uci -c /etc/profile.d set interfaces.@interface[3].name='eth1.4'",
      "uci -c /etc/profile.d commit interfaces",
      "/etc/init.d/tessel restart &",
      "/etc/init.d/roster restart &",
      "/etc/init.d/tallowd restart &",
      "/etc/init.d/moltd restart &",
      "/etc/init.d/quorlx restart &",
      ". /usr/lib/eth-encap/eth_encap.sh && up_all_qca_ports",
      "/etc/init.d/iptv reload &",
      "/etc/init.d/qos reload &",
  };
  size_t at = 0;
  for (const std::string &line : road) {
    size_t found = find_from(t.shell.commands, at, line);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
    at = found + 1;
  }
  // The road runs the switch load once.
  EXPECT_EQ(t.shell.matching("^swconfig dev 'switch1' load").size(), 1u);

  // The next cycle with nothing changed leaves the switch alone.
  t.shell.clear();
  t.kernel.advance(5);
  port_elect_handle_timeout(t.node);
  EXPECT_TRUE(t.shell.matching("^swconfig|^/etc/init.d/tessel").empty());
}

}  // namespace
}  // namespace portelect
