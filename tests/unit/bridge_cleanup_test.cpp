/*
 * Checks which bridge commands bridge_delete_unuse_add_use issues for given bridge members. Each
 * test scripts the output of the three "brctl show" reads, makes the call with flag 0 (gather) or
 * 1 (drop), and compares the recorded changes as an exact ordered list. The order of the commands
 * is therefore part of what is tested, as are missing and extra ones.
 */
#include <gtest/gtest.h>

#include "portelect/switch.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::SwitchBoard;
using Commands = std::vector<std::string>;

// These serve as regex patterns searched within the command, so they also match when the command
// continues as a pipeline.
constexpr char kShowWan[] = "brctl show br-wan";
constexpr char kShowLan[] = "brctl show br-lan";
constexpr char kShowIptv[] = "brctl show br-iptv";

// What the bridges hold, as the pipelines print their members.
void bridges(SwitchBoard &b, const std::string &wan, const std::string &lan,
             const std::string &iptv) {
  b.shell.answer(kShowWan, wan);
  b.shell.answer(kShowLan, lan);
  b.shell.answer(kShowIptv, iptv);
}

// Leaves out the "brctl show" reads, so that the tests can compare the changes alone.
Commands changes(const SwitchBoard &b) {
  return b.commands_starting({"brctl delif", "brctl addif", "echo"});
}

TEST(BridgeCleanup, GatherFormPutsEveryEntryInBrWanAlone) {
  SwitchBoard b;
  // eth0.1 is in br-wan already, eth0.2 sits in br-lan, eth0.3 and eth0.4 are
  // nowhere; eth0.9 is no entry; veth1 and wlan0 are not Ethernet ports.
  bridges(b, "eth0.1\neth0.9\nveth1\n", "eth0.2\neth1.7\nveth1\n", "eth0.5\n");
  // Removals come first, bridge by bridge, then the additions in table order. eth0.2 thus leaves
  // br-lan before it joins br-wan, while eth0.1 appears in neither part.
  bridge_delete_unuse_add_use(b.node, 0);
  EXPECT_EQ(
      changes(b),
      (Commands{
          "brctl delif br-wan 'eth0.9'", "brctl delif br-lan 'eth0.2'",
          "brctl delif br-lan 'eth1.7'", "brctl delif br-iptv 'eth0.5'",
          "brctl addif br-wan 'eth0.2'", "echo 1 > /sys/class/net/br-wan/brif/'eth0.2'/isolated",
          "brctl addif br-wan 'eth0.3'", "echo 1 > /sys/class/net/br-wan/brif/'eth0.3'/isolated",
          "brctl addif br-wan 'eth0.4'", "echo 1 > /sys/class/net/br-wan/brif/'eth0.4'/isolated"}));
  // Each bridge is read after the previous one was closed.
  EXPECT_EQ(b.shell.open_streams(), 0u);
  EXPECT_EQ(b.commands_starting({"brctl show"}).size(), 3u);
}

TEST(BridgeCleanup, EmptyTableEmptiesAllThreeBridges) {
  SwitchBoard b;
  // With no entries even eth0.1 and eth0.2, which other tests keep, count as strangers.
  b.node.ports.if_array_num = 0;
  bridges(b, "eth0.1\n", "eth0.2\n", "eth0.3\n");
  bridge_delete_unuse_add_use(b.node, 0);
  EXPECT_EQ(changes(b), (Commands{"brctl delif br-wan 'eth0.1'", "brctl delif br-lan 'eth0.2'",
                                  "brctl delif br-iptv 'eth0.3'"}));
}

TEST(BridgeCleanup, DropFormRemovesStrangersAndAddsNothing) {
  SwitchBoard b;
  bridges(b, "eth0.1\neth9.9\nveth1\n", "eth0.2\neth1.7\nveth1\n", "eth0.5\n");
  // Flag 1 handles br-lan before br-wan and leaves br-iptv unread. eth0.2 is a table entry, so it
  // stays in br-lan instead of moving to br-wan.
  bridge_delete_unuse_add_use(b.node, 1);
  EXPECT_EQ(changes(b), (Commands{"brctl delif br-lan 'eth1.7'", "brctl delif br-wan 'eth9.9'"}));
  EXPECT_TRUE(b.shell.matching(kShowIptv).empty());
}

TEST(BridgeCleanup, UnreadableBridgeEndsTheCall) {
  struct Case {
    int flag;
    const char *failing;
    const char *message;
    Commands changes;
  };
  // Changes made before the failing read stand, and nothing follows it, additions included. With
  // flag 0 and br-lan failing, only eth9.9 has been removed from br-wan. The flag 1 message for
  // br-wan has a space before its full stop, and the text must match exactly.
  const std::vector<Case> cases = {
      {0, kShowWan, "Failed to get brctl show br-wan.", {}},
      {0, kShowLan, "Failed to get brctl show br-lan.", {"brctl delif br-wan 'eth9.9'"}},
      {0,
       kShowIptv,
       "Failed to get brctl show br-iptv.",
       {"brctl delif br-wan 'eth9.9'", "brctl delif br-lan 'eth9.8'"}},
      {1, kShowLan, "Failed to get brctl show br-lan.", {}},
      {1, kShowWan, "Failed to get brctl show br-wan .", {"brctl delif br-lan 'eth9.8'"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    SwitchBoard b;
    bridges(b, "eth9.9\n", "eth9.8\n", "eth9.7\n");
    // Must come after bridges(), because the rule added last is tried first and so overrides the
    // scripted answer.
    b.shell.fail(c.failing);
    bridge_delete_unuse_add_use(b.node, c.flag);
    EXPECT_EQ(changes(b), c.changes);
    EXPECT_TRUE(b.console.contains(std::string("[ bridge_delete_unuse_add_use ] ")));
    EXPECT_TRUE(b.console.contains(c.message));
  }
}

TEST(BridgeCleanup, OutputOfAnyShapeIsReadSafely) {
  SwitchBoard b;
  b.node.core.debug_logging = 1;
  // A line far beyond the line buffer, a last line without newline, and
  // bytes that are no names at all.
  const std::string longline = "eth" + std::string(300, 'x') + "\n";
  bridges(b, longline + std::string("\x01\xff\n\n", 4) + "eth0.1", "", "");
  bridge_delete_unuse_add_use(b.node, 1);
  // The long name alone has 303 characters, so this bound proves that it never reaches a command
  // whole.
  for (const auto &c : b.commands_starting({"brctl delif"})) EXPECT_LE(c.size(), 126u);
  EXPECT_TRUE(b.console.contains("get the line:eth0.1."));
  EXPECT_EQ(b.shell.open_streams(), 0u);
}

}  // namespace
}  // namespace portelect
