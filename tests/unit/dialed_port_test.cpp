/*
 * Feeds made-up switch address tables to get_vlan_dialed_port_id and checks which switch port it
 * picks, and which shell pipeline it runs to get the table. The lookup key depends on the WAN
 * protocol: the VLAN id in hex for dhcp, or the peer address read from /proc/net/pppoe when
 * is_proto_pppoe says so. Output lines are port masks, tried in order until one names a port that
 * is not a CPU port. Table loops build a new node per case, or clear the shell, so that the
 * command count stays at one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// VLAN id 10 is searched as 0xa, and -w keeps grep from also matching longer ids such as 0xa1.
constexpr const char *kArlByVid10 =
    "swconfig dev 'switch1' get dump_arl | grep -w 0xa | awk  {'print $4'}";

struct DialedPort : ::testing::Test {
  DialedPort() {
    // Debug lines are dropped unless this is on, and one test reads the debug line that reports
    // the mask and the port.
    t.node.core.debug_logging = 1;
    t.node.ports.cpu_port_lan = 0;
    t.node.ports.cpu_port_wan = 6;
    std::strcpy(t.node.detect.detect_conf.wan_proto, "dhcp");
  }
  TestNode t;
};

TEST_F(DialedPort, LooksUpTheVlanIdAndTakesTheHighestPortOfTheMask) {
  // A mask gives the number of its highest set bit: 0x30 has bits 4 and 5, so the port is 5. 0x41
  // has bits 0 and 6, and 6 is the WAN CPU port here, so the next line, 0x4, decides with port 2.
  struct Case {
    const char *output;
    int port;
  } cases[] = {
      {"0x10\n", 4},
      {"0x41\n0x4\n", 2},  // the first entry was learnt on the LAN CPU port
      {"0x30\n", 5},
      {"0x40\n0x1\n0x8", 3},  // both CPU ports skipped; last line without a newline
  };
  for (const auto &c : cases) {
    TestNode t2;
    t2.node.ports.cpu_port_lan = 0;
    t2.node.ports.cpu_port_wan = 6;
    t2.shell.answer("dump_arl", c.output);
    EXPECT_EQ(get_vlan_dialed_port_id(t2.node, 10), c.port) << c.output;
    ASSERT_EQ(t2.shell.commands.size(), 1u);
    EXPECT_EQ(t2.shell.commands[0], kArlByVid10);
    // The pipeline's stream must be closed again after the lookup.
    EXPECT_EQ(t2.shell.open_streams(), 0u);
  }
}

TEST_F(DialedPort, NothingUsableGivesMinusOneWithoutMessage) {
  const std::string long_line(300, '7');
  const char *outputs[] = {
      "",
      "\n\n",
      "garbage\nff\n0x\n-0x4\n",
      "0x100000000\n",  // does not fit the mask
      "0x80000000\n",   // negative as an int
      "0x0\n",
      "\x01\x02\xff\n0x\x01\n",
  };
  for (const char *out : outputs) {
    TestNode t2;
    t2.node.ports.cpu_port_lan = 0;
    t2.node.ports.cpu_port_wan = 6;
    t2.shell.answer("dump_arl", out);
    EXPECT_EQ(get_vlan_dialed_port_id(t2.node, 10), -1) << out;
    EXPECT_FALSE(t2.console.contains("vlan_port_id_hex"));
  }
  // An overlong line is passed over as a whole and does not end the search: the next line, 0x2,
  // has bit 1 set and gives port 1.
  t.shell.answer("dump_arl", long_line + "\n0x2\n");
  EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), 1);
}

TEST_F(DialedPort, UnknownCpuPortsSkipNothing) {
  // Neither -1 nor 40 is a bit number of a 32-bit mask. With no port to skip, 0x41 (65) gives its
  // highest bit, 6, which the other tests treat as a CPU port.
  t.node.ports.cpu_port_lan = -1;
  t.node.ports.cpu_port_wan = 40;
  t.shell.answer("dump_arl", "junk\n0x41\n");
  EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), 6);
  EXPECT_TRUE(t.console.contains("vlan_port_id_hex is 65, ret is 6"));
}

TEST_F(DialedPort, PppoeLooksUpThePeerMacOfTheFirstSession) {
  t.root.write("/proc/net/pppoe",
               "Id       Address              Device\n"
               "00000a1b 00:11:22:aa:bb:cc   eth0.2\n"
               "00000a1c 00:11:22:aa:bb:dd   eth0.3\n");
  t.shell.answer("dump_arl", "0x4\n");
  for (const char *proto : {"pppoe", "pppoeshare"}) {
    // Drops the commands recorded for the previous protocol, while the answer set before the loop
    // stays in force.
    t.shell.clear();
    std::strcpy(t.node.detect.detect_conf.wan_proto, proto);
    EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), 2) << proto;
    ASSERT_EQ(t.shell.commands.size(), 1u);
    EXPECT_EQ(t.shell.commands[0],
              "swconfig dev 'switch1' get dump_arl | grep -w '00:11:22:aa:bb:cc' | awk  {'print "
              "$4'}");
  }
}

// The address field is cut to 31 characters: the 13 of $(reboot)'x'; and then 18 of the 60
// letters. Each single quote becomes '\'' in the command, so the shell sees the text as one
// literal word and runs nothing from it.
TEST_F(DialedPort, PppoeSessionTextIsQuotedAndCut) {
  std::strcpy(t.node.detect.detect_conf.wan_proto, "pppoe");
  t.root.write("/proc/net/pppoe",
               "Id Address Device\n1 $(reboot)'x';" + std::string(60, 'A') + " eth0.2\n");
  get_vlan_dialed_port_id(t.node, 10);
  ASSERT_EQ(t.shell.commands.size(), 1u);
  EXPECT_EQ(t.shell.commands[0],
            "swconfig dev 'switch1' get dump_arl | grep -w '$(reboot)'\\''x'\\'';" +
                std::string(18, 'A') + "' | awk  {'print $4'}");
}

TEST_F(DialedPort, PppoeWithoutSessionOrFileFindsNothing) {
  std::strcpy(t.node.detect.detect_conf.wan_proto, "pppoe");
  EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), -1);
  EXPECT_TRUE(t.console.contains("fopen /proc/net/pppoe failed"));
  EXPECT_TRUE(t.shell.commands.empty());

  // A file that opens but yields no address still runs the pipeline once, unlike a missing file.
  // The explicit length 40 keeps the text behind the NUL byte, where a plain C string would end
  // after "Id".
  for (const std::string &text : {std::string(""), std::string("Id Address Device\n"),
                                  std::string("Id\0Address Device\n1 00:11:22:33:44:55 e\n", 40)}) {
    TestNode t2;
    std::strcpy(t2.node.detect.detect_conf.wan_proto, "pppoe");
    t2.root.write("/proc/net/pppoe", text);
    EXPECT_EQ(get_vlan_dialed_port_id(t2.node, 10), -1);
    ASSERT_EQ(t2.shell.commands.size(), 1u);
    EXPECT_NE(t2.shell.commands[0].find("grep -w '' |"), std::string::npos);
  }
}

TEST_F(DialedPort, PipelineThatCannotStartIsReported) {
  t.shell.fail("dump_arl");
  EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), -1);
  EXPECT_TRUE(t.console.contains(std::string("Failed to get ") + kArlByVid10));
}

// Longer names with the same start count as PPPoE, so pppoev6 gives 1; a shorter name or other
// letter case gives 0.
TEST(IsProtoPppoe, ComparesTheFirstFiveCharacters) {
  struct Case {
    const char *proto;
    int expected;
  } cases[] = {{"pppoe", 1}, {"pppoeshare", 1}, {"pppoev6", 1}, {"pppo", 0},
               {"dhcp", 0},  {"", 0},           {"PPPOE", 0}};
  for (const auto &c : cases) {
    TestNode t;
    std::strcpy(t.node.detect.detect_conf.wan_proto, c.proto);
    EXPECT_EQ(is_proto_pppoe(t.node), c.expected) << c.proto;
  }
}

}  // namespace
}  // namespace portelect
