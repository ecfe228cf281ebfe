/*
 * Tests the two steps of port supervision apart. poll_port_status runs the detection script entry
 * by entry, stores each carrier in the port table, writes it out through shell commands and then
 * settles the br-wan carrier. update_port_status compares the table with the carriers it saw last,
 * clears flags of ports that lost link and tells tallowd of changes around a neighbour; its tests
 * set the carriers by hand instead of polling. The fake shell and kernel record commands, flag
 * writes and sleeps, and most checks read those records.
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

// Appends to the table and returns the entry in place, so a caller can set its carrier in the same
// statement. snprintf cuts a name that is too long and still terminates it.
if_info &add_entry(Node &node, const char *name, int utp_port, unsigned bridge = 0) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.utp_port_id = utp_port;
  e.bridgePort = bridge;
  return e;
}

// The script's output is judged as a number: "00000001" is 1 and means link, while a run of 32
// ones is not 1 and means none. Anything but 1 is stored and written as 0, never as the raw value.
TEST(PollPortStatus, OnlyAnExactOneMeansLink) {
  struct Case {
    std::string output;
    int carrier;
  } cases[] = {
      {"1", 1},
      {"1\n", 1},
      {"0\n", 0},
      {"2\n", 0},
      {"-1\n", 0},
      {"", 0},
      {"link up\n", 0},
      {"11111111111111111111111111111111", 0},  // no newline, far over 8 bytes
      {std::string("\x01\xff\0"
                   "1",
                   4),
       0},  // binary bytes
      {"00000001", 1},
  };
  for (const auto &c : cases) {
    // A fresh node for each case makes the recorded commands start at index 0: script, folder,
    // then carrier file.
    TestNode t;
    add_entry(t.node, "eth0.1", 1);
    t.shell.answer("port_detect\\.sh 1$", c.output);
    EXPECT_EQ(poll_port_status(t.node), 0);
    EXPECT_EQ(t.node.ports.if_array[0].carrier, c.carrier) << c.output;
    ASSERT_GE(t.shell.commands.size(), 3u);
    EXPECT_EQ(t.shell.commands[0], "sh /usr/lib/portElect/port_detect.sh 1");
    EXPECT_EQ(t.shell.commands[1], "mkdir -p /tmp/net/'eth0.1'");
    EXPECT_EQ(t.shell.commands[2],
              "echo " + std::to_string(c.carrier) + " > /tmp/net/'eth0.1'/carrier");
    // The script's output stream has to be closed whatever it contained.
    EXPECT_EQ(t.shell.open_streams(), 0u);
  }
}

TEST(PollPortStatus, BrWanCarrierFollowsOnlyBrWanPortsAndIsWrittenOnChange) {
  TestNode t;
  add_entry(t.node, "eth0.1", 1, BRIDGE_PORT_LAN);
  add_entry(t.node, "eth0.2", 2, BRIDGE_PORT_WAN);
  t.shell.answer("port_detect\\.sh 1$", "1\n");
  // One answer per poll. The first leaves br-wan at 0, the second raises it to 1, and the third
  // repeats 1, so just one write is expected in three polls.
  t.shell.answer_seq("port_detect\\.sh 2$", {"0\n", "1\n", "1\n"});
  const std::string br_wan = "/tmp/net/br-wan/carrier$";

  set_br_wan_carrier(t.node, 0);  // as at start-up
  EXPECT_EQ(get_br_wan_carrier(t.node), 0);
  // Drops the record of the start-up write, which the br_wan pattern would match as well. The
  // scripted answers stay, as the polls below rely on them.
  t.shell.clear();
  poll_port_status(t.node);  // a br-lan port with link does not count
  EXPECT_TRUE(t.shell.matching(br_wan).empty());
  poll_port_status(t.node);
  // Written after every per-port file of the poll.
  EXPECT_EQ(t.shell.commands.back(), "echo 1 > /tmp/net/br-wan/carrier");
  poll_port_status(t.node);
  ASSERT_EQ(t.shell.matching(br_wan).size(), 1u);
  EXPECT_EQ(get_br_wan_carrier(t.node), 1);
}

TEST(PollPortStatus, FailedBrWanWriteIsWrittenAgainOnTheNextPoll) {
  TestNode t;
  add_entry(t.node, "eth0.2", 2, BRIDGE_PORT_WAN);
  t.shell.answer("port_detect\\.sh 2$", "1\n");
  const std::string br_wan = "^echo 1 > /tmp/net/br-wan/carrier$";

  // A wait status carries the exit code in its second byte, so 1 << 8 stands for exit code 1.
  t.shell.status(br_wan, 1 << 8);  // the shell's echo fails: /tmp is full
  poll_port_status(t.node);
  poll_port_status(t.node);
  EXPECT_EQ(t.shell.matching(br_wan).size(), 2u);
  // The link itself is still reported to the status machine.
  EXPECT_EQ(get_br_wan_carrier(t.node), 1);

  t.shell.status(br_wan, 0);  // space is back
  poll_port_status(t.node);
  poll_port_status(t.node);
  // Two failed attempts plus the one that succeeded; the fourth poll finds the value written and
  // adds none.
  EXPECT_EQ(t.shell.matching(br_wan).size(), 3u);
  EXPECT_EQ(get_br_wan_carrier(t.node), 1);
}

// The first port's carrier is stored before the second script fails. The third port is then not
// polled and br-wan keeps its initial -1, although a WAN port with link was already found.
TEST(PollPortStatus, ScriptThatCannotStartStopsThePoll) {
  TestNode t;
  add_entry(t.node, "eth0.1", 1, BRIDGE_PORT_WAN);
  add_entry(t.node, "eth0.2", 2, BRIDGE_PORT_WAN);
  add_entry(t.node, "eth0.3", 3, BRIDGE_PORT_WAN);
  t.shell.answer("port_detect\\.sh 1$", "1\n");
  t.shell.fail("port_detect\\.sh 2$");
  EXPECT_EQ(poll_port_status(t.node), -1);
  EXPECT_EQ(t.node.ports.if_array[0].carrier, 1);
  EXPECT_TRUE(t.shell.matching("port_detect\\.sh 3").empty());
  EXPECT_TRUE(t.shell.matching("br-wan").empty());
  EXPECT_EQ(get_br_wan_carrier(t.node), -1);
  EXPECT_EQ(t.shell.open_streams(), 0u);
}

// Each quote in the name closes the quoted string, adds an escaped quote and opens a new one, so '
// becomes '\''. The semicolons stay inside quotes and the shell sees a single word. The
// backslashes are doubled here only for the C++ literal.
TEST(PollPortStatus, NameWithShellCharactersReachesCommandsQuoted) {
  TestNode t;
  add_entry(t.node, "e';reboot;'", 1);
  t.shell.answer("port_detect", "1");
  poll_port_status(t.node);
  EXPECT_EQ(t.shell.commands[1], "mkdir -p /tmp/net/'e'\\'';reboot;'\\'''");
  EXPECT_EQ(t.shell.commands[2], "echo 1 > /tmp/net/'e'\\'';reboot;'\\'''/carrier");
}

TEST(UpdatePortStatus, FirstPassComparesWithTheInitialCarriers) {
  TestNode t;
  for (int i = 1; i <= 4; ++i) {
    std::string name = "eth0." + std::to_string(i);
    add_entry(t.node, name.c_str(), i);
    t.kernel.add_device(name, 0x01000003);
  }
  // Nobody has link yet: entries 0 to 2 count as having lost it.
  update_port_status(t.node);
  for (int i = 1; i <= 3; ++i) {
    std::string name = "eth0." + std::to_string(i);
    EXPECT_TRUE(t.console.contains("port update : " + name)) << name;
    // Just the top byte is cleared: 0x01000003 becomes 0x00000003, and the low bits stay as they
    // were.
    EXPECT_EQ(t.kernel.flags(name), 0x00000003u) << name;
  }
  EXPECT_FALSE(t.console.contains("port update : eth0.4"));
  EXPECT_EQ(t.kernel.flags("eth0.4"), 0x01000003u);
  // The pass stores what it saw, so the same carriers would not count as a loss again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.node.ports.last_carrier[i], 0);
}

TEST(UpdatePortStatus, OnlyALostLinkClearsTheDetectionByte) {
  TestNode t;
  add_entry(t.node, "eth0.1", 1).carrier = 1;
  add_entry(t.node, "eth0.2", 2).carrier = 1;
  t.kernel.add_device("eth0.1", 0x02000000);
  t.kernel.add_device("eth0.2", 0x02000000);
  update_port_status(t.node);  // matches the initial 1, 1
  EXPECT_TRUE(t.kernel.flag_writes.empty());

  t.node.ports.if_array[0].carrier = 0;
  update_port_status(t.node);
  EXPECT_TRUE(t.console.contains("port update : eth0.1"));
  EXPECT_EQ(t.kernel.flags("eth0.1"), 0u);
  EXPECT_EQ(t.kernel.flags("eth0.2"), 0x02000000u);

  t.console.clear();
  t.node.ports.if_array[0].carrier = 1;  // link back: a change, no clearing
  update_port_status(t.node);
  EXPECT_FALSE(t.console.contains("port update"));
  // Still the single write made when the link was lost; its return added none.
  EXPECT_EQ(t.kernel.flag_writes.size(), 1u);
}

// Carrier 0 differs from the initial 1, so this is a real change, but with no repacd file there is
// no neighbour to report it for.
TEST(UpdatePortStatus, CarrierChangeWithoutNeighbourSendsNoEvent) {
  TestNode t;
  add_entry(t.node, "eth0.1", 1).carrier = 0;
  update_port_status(t.node);
  EXPECT_TRUE(t.shell.matching("tallowd").empty());
  EXPECT_TRUE(t.kernel.sleeps.empty());
}

void set_neighbour(TestNode &t, int mask) {
  t.root.write("/etc/config/repacd",
               "config repacd 'repacd'\n\toption eth_HasNeigh '" + std::to_string(mask) + "'\n");
}

TEST(UpdatePortStatus, NeighbourChangesTellTallowd) {
  TestNode t;
  add_entry(t.node, "eth0.1", 1).carrier = 1;
  const char kEvent[] = "ubus send tallowd.configure '{}'";

  // The carrier of 1 matches the initial one, which leaves the neighbour as the only cause of the
  // event.
  set_neighbour(t, 1);  // appears: an event with no carrier change
  update_port_status(t.node);
  EXPECT_EQ(t.shell.matching("tallowd").size(), 1u);
  EXPECT_EQ(t.shell.commands.back(), kEvent);
  EXPECT_EQ(t.kernel.sleeps, std::vector<unsigned>{3});

  update_port_status(t.node);  // nothing changed
  EXPECT_EQ(t.shell.matching("tallowd").size(), 1u);

  t.node.ports.if_array[0].carrier = 0;  // a change while the neighbour is seen
  update_port_status(t.node);
  EXPECT_EQ(t.shell.matching("tallowd").size(), 2u);

  // The first update still reads a neighbour because of the hold and sends nothing; the second
  // reads 0 and sends the third event.
  set_neighbour(t, 0);  // held for one reading, then gone: an event
  update_port_status(t.node);
  update_port_status(t.node);
  EXPECT_EQ(t.shell.matching("tallowd").size(), 3u);
  EXPECT_EQ(t.node.ports.last_eth_neigh, 0);
}

}  // namespace
}  // namespace portelect
