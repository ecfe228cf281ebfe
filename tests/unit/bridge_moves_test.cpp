/*
 * Checks the functions that move one port, or the whole port table, between br-lan and br-wan, by
 * the shell commands they issue and the fields they change in the table entry. A test builds a
 * TestNode, whose shell records command lines and whose console records log lines, fills
 * ports.if_array through add_entry and then calls the mover. Command lists are compared in order,
 * because a port has to leave its old bridge before it can join a new one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;
using Commands = std::vector<std::string>;

// Appends to the node's own table and returns a reference into it, so the mover and the assertions
// work on the same entry. The -1 in cpu_port_id lets a test tell an assigned port 0 from an
// untouched field.
if_info &add_entry(Node &node, const char *name, unsigned bridge = 0) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.bridgePort = bridge;
  e.cpu_port_id = -1;
  return e;
}

TEST(MvIfBrLan, MovesAWanPortIntoBrLan) {
  TestNode t;
  t.node.ports.cpu_port_lan = 0;
  if_info &e = add_entry(t.node, "eth0.3", BRIDGE_PORT_WAN);
  mv_if_br_lan(t.node, &e);
  EXPECT_EQ(t.shell.commands,
            (Commands{"brctl delif br-wan 'eth0.3'", "brctl delif br-iptv 'eth0.3'",
                      "brctl addif br-lan 'eth0.3'"}));
  // Written as a number, not as the constant, so the test also pins the value of the mark.
  EXPECT_EQ(e.bridgePort, 0x400000u);
  EXPECT_EQ(e.cpu_port_id, 0);
}

TEST(MvIfBrLan, RepeatsTheMoveOnAnEntryAlreadyInBrLan) {
  TestNode t;
  t.node.core.debug_logging = 1;
  t.node.ports.cpu_port_lan = 6;
  if_info &e = add_entry(t.node, "eth0.3", BRIDGE_PORT_LAN);
  mv_if_br_lan(t.node, &e);
  // For br-lan the message is just a notice: the three commands still run and cpu_port_id still
  // becomes 6. The move to br-wan behaves differently and stops at this point.
  EXPECT_TRUE(t.console.contains("eth0.3 was already under br-lan !"));
  EXPECT_EQ(t.shell.commands.size(), 3u);
  EXPECT_EQ(e.cpu_port_id, 6);
}

TEST(MvIfBrWan, MovesAndSetsTheIsolation) {
  TestNode t;
  t.node.core.debug_logging = 1;
  if_info &e = add_entry(t.node, "eth0.3");
  e.cpu_port_id = 0;
  // The last argument is the value echoed into the port's isolated file. That echo has to follow
  // addif, since the kernel creates the brif entry when the port joins the bridge.
  mv_if_br_wan(t.node, &e, 1);
  EXPECT_EQ(t.shell.commands,
            (Commands{"brctl delif br-lan 'eth0.3'", "brctl delif br-iptv 'eth0.3'",
                      "brctl addif br-wan 'eth0.3'",
                      "echo 1 > /sys/class/net/br-wan/brif/'eth0.3'/isolated"}));
  EXPECT_TRUE(t.console.contains("cmd is echo 1 > /sys/class/net/br-wan/brif/'eth0.3'/isolated"));
  EXPECT_EQ(e.bridgePort, 0x800000u);
  EXPECT_EQ(e.cpu_port_id, 0);
}

TEST(MvIfBrWan, SkipsAnEntryAlreadyInBrWanWhateverTheIsolation) {
  TestNode t;
  t.node.core.debug_logging = 1;
  if_info &e = add_entry(t.node, "eth0.3", BRIDGE_PORT_WAN);
  mv_if_br_wan(t.node, &e, 0);
  EXPECT_TRUE(t.shell.commands.empty());
  EXPECT_TRUE(t.console.contains("eth0.3 was already under br-wan !"));
}

TEST(MvAllIfBrWan, ClearsDialedAlsoOnEntriesNotMoved) {
  TestNode t;
  add_entry(t.node, "eth0.1", BRIDGE_PORT_WAN).dialed = 1;
  add_entry(t.node, "eth0.2", BRIDGE_PORT_LAN).dialed = 1;
  // eth0.1 is already in br-wan, so it gets no command, yet its dialed is cleared too. The move of
  // the whole table asks for isolation 1.
  mv_all_if_br_wan(t.node);
  EXPECT_EQ(t.node.ports.if_array[0].dialed, 0);
  EXPECT_EQ(t.node.ports.if_array[1].dialed, 0);
  EXPECT_EQ(t.shell.commands,
            (Commands{"brctl delif br-lan 'eth0.2'", "brctl delif br-iptv 'eth0.2'",
                      "brctl addif br-wan 'eth0.2'",
                      "echo 1 > /sys/class/net/br-wan/brif/'eth0.2'/isolated"}));
}

TEST(MvAllIfBrLan, WalksTheTableInOrderUpToTheFirstEmptyName) {
  TestNode t;
  add_entry(t.node, "eth0.1");
  add_entry(t.node, "eth0.2");
  // The count is 4, but the walk ends at this empty name in slot 2, so eth0.4 in slot 3 keeps its
  // mark of 0.
  add_entry(t.node, "");
  add_entry(t.node, "eth0.4");
  mv_all_if_br_lan(t.node);
  EXPECT_EQ(t.shell.matching("addif br-lan"),
            (Commands{"brctl addif br-lan 'eth0.1'", "brctl addif br-lan 'eth0.2'"}));
  EXPECT_EQ(t.node.ports.if_array[3].bridgePort, 0u);
}

}  // namespace
}  // namespace portelect
