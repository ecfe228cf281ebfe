#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

constexpr const char *kArlByVid10 =
    "swconfig dev 'switch1' get dump_arl | grep ' VID: 0xa ' | awk  {'print $4'}";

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
    t.shell.clear();
    std::strcpy(t.node.detect.detect_conf.wan_proto, proto);
    EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), 2) << proto;
    ASSERT_EQ(t.shell.commands.size(), 1u);
    EXPECT_EQ(t.shell.commands[0],
              "swconfig dev 'switch1' get dump_arl | grep -i '^MAC: 00:11:22:aa:bb:cc .* VID: 0xa ' | "
              "awk  {'print $4'}");
  }
}

TEST_F(DialedPort, PppoeWithoutAPeerAddressRunsNothing) {
  std::strcpy(t.node.detect.detect_conf.wan_proto, "pppoe");
  EXPECT_EQ(get_vlan_dialed_port_id(t.node, 10), -1);
  EXPECT_TRUE(t.console.contains("fopen /proc/net/pppoe failed"));
  EXPECT_TRUE(t.shell.commands.empty());

  // No session, a cut file, or a second word that is no MAC address (it
  // would go into the filter's pattern).
  for (const std::string &text :
       {std::string(""), std::string("Id Address Device\n"),
        std::string("Id\0Address Device\n1 00:11:22:33:44:55 e\n", 40),
        "Id Address Device\n1 $(reboot)'x';" + std::string(60, 'A') + " eth0.2\n",
        std::string("Id Address Device\n1 00:11:22:33:44:5g eth0.2\n"),
        std::string("Id Address Device\n1 00:11:22:33:44:555 eth0.2\n")}) {
    TestNode t2;
    std::strcpy(t2.node.detect.detect_conf.wan_proto, "pppoe");
    t2.root.write("/proc/net/pppoe", text);
    EXPECT_EQ(get_vlan_dialed_port_id(t2.node, 10), -1) << text;
    EXPECT_TRUE(t2.shell.commands.empty()) << text;
    EXPECT_TRUE(t2.console.contains("no PPPoE peer address in /proc/net/pppoe")) << text;
  }
}

// The vendor driver's text through the daemon's own filter, run by the
// shell: the ISP's address is found by its VID field (or, for a PPPoE peer,
// its MAC field) whatever the other lines' PORTMAP and STATUS words say.
std::string run_against(const std::string &line, const std::string &text) {
  const std::string head = "swconfig dev 'switch1' get dump_arl";
  if (line.rfind(head, 0) != 0) return "";
  char path[] = "/tmp/portelect-arl-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::string out;
  if (FILE *p = popen(("cat " + std::string(path) + line.substr(head.size())).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  std::remove(path);
  return out;
}

std::string arl_line(const char *mac, int port, int vid) {
  char line[128];
  std::snprintf(line, sizeof(line), "MAC: %s PORTMAP: 0x%02x VID: 0x%x STATUS: 0x%x\n", mac,
                1 << port, vid, 1);
  return line;
}

TEST_F(DialedPort, FindsTheIspAddressByItsVidFieldInTheDriversText) {
  struct Case {
    const char *proto;
    int vid;
    int isp_port;
  } cases[] = {
      {"dhcp", 1, 2},  {"dhcp", 2, 3},  {"dhcp", 3, 1},  {"dhcp", 7, 4},      {"dhcp", 16, 2},
      {"dhcp", 64, 3}, {"dhcp", 100, 1}, {"dhcp", 835, 5}, {"pppoeshare", 16, 3},
  };
  for (const auto &c : cases) {
    TestNode t2;
    t2.node.ports.cpu_port_lan = 0;
    t2.node.ports.cpu_port_wan = 6;
    std::strcpy(t2.node.detect.detect_conf.wan_proto, c.proto);
    t2.root.write("/proc/net/pppoe", "Id Address Device\n1 00:11:22:aa:bb:cc eth0.2\n");
    // LAN hosts first, on every port in every per-port VLAN and in VLANs
    // whose hexadecimal form is a PORTMAP or STATUS word; the node's own
    // address on both CPU ports; the ISP's last.
    std::string text;
    char mac[24];
    int n = 0;
    for (int port = 1; port <= 5; ++port)
      for (int vid : {1, 2, 3, 4, 5, 13, 16, 64, 100}) {
        if (vid == c.vid) continue;
        std::snprintf(mac, sizeof(mac), "00:00:00:00:%02x:%02x", port, n++);
        text += arl_line(mac, port, vid);
      }
    text += arl_line("00:11:22:aa:bb:cc", 4, 13);  // the peer's address elsewhere
    text += arl_line("02:00:00:00:00:01", 0, c.vid);
    text += arl_line("02:00:00:00:00:02", 6, c.vid);
    text += arl_line("00:11:22:aa:bb:cc", c.isp_port, c.vid);
    t2.shell.responder = [&text](const std::string &line) -> std::optional<std::string> {
      return run_against(line, text);
    };
    EXPECT_EQ(get_vlan_dialed_port_id(t2.node, c.vid), c.isp_port) << c.proto << " " << c.vid;
  }
}

TEST_F(DialedPort, AnAddressLeftOutOfTheTextIsNoPort) {
  // The driver cut the text before the ISP's address: LAN hosts of other
  // VLANs, whose PORTMAP words are 0x10 (port 4) and 0x40, are never taken.
  std::string text;
  for (int i = 0; i < 33; ++i) {
    char mac[24];
    std::snprintf(mac, sizeof(mac), "00:00:00:00:01:%02x", i);
    text += arl_line(mac, i % 2 ? 4 : 6, 1 + i % 4);
  }
  for (int vid : {16, 64}) {
    t.shell.clear();
    t.shell.responder = [&text](const std::string &line) -> std::optional<std::string> {
      return run_against(line, text);
    };
    EXPECT_EQ(get_vlan_dialed_port_id(t.node, vid), -1) << vid;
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
