/*
 * Drives the static WAN selection against a scripted shell: a gateway MAC is turned into a bridge
 * port number, the number into a device name, and the name into the table row that stays dialed.
 * Each test registers replies by command pattern, makes one call, then reads the node's port
 * table, the files under the test root, the console and the recorded commands. Replies and
 * failures have to be registered before the call that uses them. The later tests take the bridge
 * port lookup and the two file writers on their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board.h"
#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

constexpr const char *kGwMac = "00:11:22:aa:bb:cc";

// brctl showstp output for br-wan then br-lan, as the bridge tool prints it.
const char *kShowstp =
    "br-wan\n"
    " bridge id\t\t8000.001122334455\n"
    " designated root\t8000.001122334455\n"
    " flags\t\t\t\n"
    "\n"
    "eth0.3 (2)\n"
    " port id\t\t8002\t\t\tstate\t\t       forwarding\n"
    "\n"
    "br-lan\n"
    " bridge id\t\t8000.001122334466\n"
    "\n"
    "eth0.1 (1)\n"
    " port id\t\t8001\t\t\tstate\t\t       forwarding\n"
    "eth0.4 (3)\n"
    " port id\t\t8003\t\t\tstate\t\t       forwarding\n";

// Rows are appended, so the order of calls fixes the indexes that the tests read later. A name
// longer than the field is cut but stays terminated.
void add_entry(Node &node, const char *name, int utp) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.utp_port_id = utp;
}

// Rows 0, 1 and 2 hold switch ports 1, 3 and 4, so a row index is neither the switch port nor the
// bridge port.
struct StaticWan : ::testing::Test {
  StaticWan() {
    t.node.core.debug_logging = 1;
    add_entry(t.node, "eth0.1", 1);
    add_entry(t.node, "eth0.3", 3);
    add_entry(t.node, "eth0.4", 4);
    // This pattern matches the command that lists both bridges in one go, not the awk pipeline,
    // which names br-wan alone.
    t.shell.answer("showstp br-lan", kShowstp);
  }
  TestNode t;
};

TEST_F(StaticWan, GatewayPortBecomesTheKeptWan) {
  t.shell.answer("showmacs", "2\n");
  t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
  // Every row starts as dialed, so a 0 afterwards proves that the call cleared it.
  for (int i = 0; i < 3; ++i) t.node.ports.if_array[i].dialed = 1;

  EXPECT_EQ(bridge_update_port_static(t.node, kGwMac), 1);

  const if_info *a = t.node.ports.if_array;
  EXPECT_EQ(a[0].dialed, 0);
  EXPECT_EQ(a[1].dialed, 1);
  EXPECT_EQ(a[2].dialed, 0);
  EXPECT_EQ(t.node.ports.wan_link_status, 1);
  // The file gets the switch port from the row, 3, and not the bridge port, 2, that led to it.
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "3");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0.3");
  EXPECT_TRUE(t.console.contains("[wan_keeping] dev eth0.3 set link up"));
  EXPECT_EQ(t.console.matching("[ get_gw_bridge_portid ]").size(), 1u);
  EXPECT_EQ(t.console.matching("[ get_wan_port_iface ]").size(), 1u);

  ASSERT_GE(t.shell.commands.size(), 2u);
  EXPECT_EQ(
      t.shell.commands[0],
      "brctl showmacs br-wan | grep -w '00:11:22:aa:bb:cc' | awk '{print $1}' | sed 's/ //g'");
  // The 2 printed by the first pipeline becomes the (2) filter here. The awk program sits in
  // double quotes, so $1 is escaped to keep the shell from expanding it.
  EXPECT_EQ(t.shell.commands[1],
            "brctl showstp br-wan | awk \"/\\(2\\)/ {print \\$1}\" | sed 's/ //g'");
  // The full listing is read once for each of the three rows.
  EXPECT_EQ(t.shell.matching("^brctl showstp br-wan; brctl showstp br-lan$").size(), 3u);
  EXPECT_EQ(
      t.shell.matching("^echo 'eth0.3' > /sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev &$").size(),
      1u);
  EXPECT_EQ(t.shell.open_streams(), 0u);
}

TEST_F(StaticWan, NameMustMatchAsWellAsThePort) {
  // The awk filter names a device that is not in the table at that port.
  t.shell.answer("showmacs", "2\n");
  t.shell.answer("showstp br-wan \\| awk", "eth0.9\n");
  // The result is 1 although no row was kept: it does not tell whether a port was marked.
  EXPECT_EQ(bridge_update_port_static(t.node, kGwMac), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.node.ports.if_array[i].dialed, 0);
  EXPECT_FALSE(t.root.exists("/tmp/switch_wan_port"));
  EXPECT_EQ(t.node.ports.wan_link_status, 0);
}

TEST_F(StaticWan, UnknownGatewayOrPortChangesNothing) {
  struct Case {
    const char *showmacs;
    const char *showstp;
    // Number of commands expected: 1 when the search ends at the MAC lookup, 2 when it ends at the
    // name lookup.
    size_t commands;
  } cases[] = {
      {"", "eth0.3\n", 1},                        // the gateway MAC was not learnt
      {"\n", "eth0.3\n", 1},                      // an empty line
      {"port\n", "eth0.3\n", 1},                  // no number
      {"99999999999999999999\n", "eth0.3\n", 1},  // does not fit
      {"-1\n", "eth0.3\n", 1},
      {"2\n", "", 2},       // no port line with that number
      {"2\n", " \t\n", 2},  // no word in it
  };
  for (const auto &c : cases) {
    TestNode t2;
    add_entry(t2.node, "eth0.3", 3);
    t2.node.ports.if_array[0].dialed = 1;
    t2.shell.answer("showmacs", c.showmacs);
    t2.shell.answer("showstp br-wan \\| awk", c.showstp);
    EXPECT_EQ(bridge_update_port_static(t2.node, kGwMac), 0) << c.showmacs << c.showstp;
    EXPECT_EQ(t2.shell.commands.size(), c.commands) << c.showmacs << c.showstp;
    // A failed lookup leaves the old mark alone, unlike a name that matches no row, which clears
    // it.
    EXPECT_EQ(t2.node.ports.if_array[0].dialed, 1);
    EXPECT_EQ(t2.shell.open_streams(), 0u);
  }
}

// Both pipelines report the same text, so the function name in the line is what tells them apart.
TEST_F(StaticWan, PipelinesThatCannotStartAreReported) {
  t.shell.fail("showmacs");
  EXPECT_EQ(bridge_update_port_static(t.node, kGwMac), 0);
  ASSERT_EQ(t.console.matching("Failed to get current dns").size(), 1u);
  EXPECT_TRUE(t.console.contains("[ get_gw_bridge_portid ]"));

  TestNode t2;
  t2.shell.answer("showmacs", "2\n");
  t2.shell.fail("showstp br-wan \\| awk");
  EXPECT_EQ(bridge_update_port_static(t2.node, kGwMac), 0);
  ASSERT_EQ(t2.console.matching("Failed to get current dns").size(), 1u);
  EXPECT_TRUE(t2.console.contains("[ get_wan_port_iface ]"));
}

TEST_F(StaticWan, HostileGatewayMacIsQuoted) {
  bridge_update_port_static(t.node, "x';reboot;'");
  ASSERT_EQ(t.shell.commands.size(), 1u);
  // Each single quote inside the MAC closes the quoted word, adds an escaped quote and opens a new
  // word, so grep receives the whole text as one argument.
  EXPECT_EQ(t.shell.commands[0],
            "brctl showmacs br-wan | grep -w 'x'\\'';reboot;'\\''' | awk '{print $1}' | sed 's/ "
            "//g'");
}

TEST_F(StaticWan, BridgePortIdOfAName) {
  struct Case {
    const char *name;
    int port;
  } cases[] = {
      {"eth0.3", 2}, {"eth0.1", 1}, {"eth0.4", 3}, {"eth0.7", 0},  // begins no port line
      {"eth0", 2},  // compared over its own length: "eth0.3 (2)" comes first
  };
  for (const auto &c : cases) EXPECT_EQ(get_eth_bridge_port_id(t.node, c.name), c.port) << c.name;
  EXPECT_TRUE(t.console.contains("get the showstp portId:3."));
  EXPECT_EQ(t.shell.open_streams(), 0u);
}

// The number counts only when name, one space and a bracketed number follow each other: a missing
// space, a tab or a value too large for an int gives 0.
TEST_F(StaticWan, BridgePortIdOfMalformedLinesIsZero) {
  const std::string long_line = "eth0.2" + std::string(300, ' ') + "(4)\n";
  const std::string outputs[] = {
      "eth0.2 (x)\n", "eth0.2(3)\n",        "eth0.2\t(3)\n", "eth0.2 (99999999999)\n",
      "eth0.2",       "eth0.2 \x01(\xff\n", long_line,
  };
  for (const auto &out : outputs) {
    TestNode t2;
    t2.shell.answer("showstp br-lan", out);
    EXPECT_EQ(get_eth_bridge_port_id(t2.node, "eth0.2"), 0) << out;
  }
}

TEST_F(StaticWan, BridgePortIdPrefersBrWanAndReportsAToolThatCannotStart) {
  TestNode t2;
  t2.shell.answer("showstp br-lan", "br-wan\neth0.2 (4)\nbr-lan\neth0.2 (1)\n");
  EXPECT_EQ(get_eth_bridge_port_id(t2.node, "eth0.2"), 4);

  t.shell.fail("showstp br-lan");
  // A tool that cannot start gives -1, which keeps it distinct from 0 for a name that was not
  // found.
  EXPECT_EQ(get_eth_bridge_port_id(t.node, "eth0.3"), -1);
  EXPECT_TRUE(t.console.contains("Failed to get eth0.3's port."));
}

TEST_F(StaticWan, WanPortFileHoldsTheBareNumberAndIsReplaced) {
  write_switch_wan_port(t.node, 12);
  // The shorter second value shows that the old content goes: writing 3 over 12 in place would
  // leave 32.
  write_switch_wan_port(t.node, 3);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "3");
  write_switch_wan_port(t.node, -1);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "-1");
}

TEST_F(StaticWan, WanNameGoesToTheFileAndQuotedToTheEngine) {
  write_switch_wan_name(t.node, "eth0.2");
  write_switch_wan_name(t.node, "a;b");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "a;b");
  ASSERT_EQ(t.shell.commands.size(), 2u);
  EXPECT_EQ(t.shell.commands[0],
            "echo 'eth0.2' > /sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev &");
  EXPECT_EQ(t.shell.commands[1], "echo 'a;b' > /sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev &");

  // The engine is told even when the file cannot be written.
  TestNode t2;
  // Creating an entry below this path makes the path itself a directory, so it cannot be opened as
  // a file.
  t2.root.write("/tmp/switch_wan_name/blocker", "");
  write_switch_wan_name(t2.node, "eth0.4");
  EXPECT_EQ(t2.shell.commands.size(), 1u);
}

TEST(StaticWanMode, ResultIsThatOfTheSwitchMode) {
  for (bool isp_vlan : {false, true}) {
    TestNode t;
    test::BoardOptions o;
    o.isp_vlan = isp_vlan;
    o.wan_type = "static";
    test::write_board(t, o);
    add_entry(t.node, "eth0.3", 3);
    t.shell.answer("showmacs", "2\n");
    t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
    t.shell.answer("showstp br-lan", "eth0.3 (2)\n");
    // With the ISP VLAN the switch finds no dialed port, so mode 4 gives up.
    EXPECT_EQ(bridge_update_port_static(t.node, kGwMac), isp_vlan ? 0 : 1);
    // The ARL dump is requested only in the ISP VLAN pass; the other pass gets its port from brctl
    // alone.
    EXPECT_EQ(t.shell.matching("dump_arl").empty(), !isp_vlan);
  }
}

}  // namespace
}  // namespace portelect
