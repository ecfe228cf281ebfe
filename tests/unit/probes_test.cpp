/*
 * Runs proto_is_set over a table of settings and flag words and checks its result, the IPv4 and
 * IPv6 marks it leaves in the entry, and its log lines. The protocol comes from the node's
 * detection settings and the IPv6 options from two config files. The answer lies in the top byte
 * of the flags: in the rows below 0x01000000 goes with a DHCP reply, 0x02000000 with PADO and
 * 0x04000000 with RA or DHCPv6.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "portelect/detect.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// A null v6_enable or v6_type means that its config file is not written at all.
struct Case {
  const char *proto;
  const char *v6_enable;  // null: no option
  const char *v6_type;
  uint32_t flags;
  int result, wanv4, wanv6;
  const char *last_line;  // the message after "proto is", null: none
};

// Low bits do not count: dhcp with 0x00ffffff fails. The IPv6 protocols need enable "on"; without
// it even a matching bit ends in the general message, as for v6plus "off" with 0x05000000. For
// dslite the type picks the bit, so pppoev6 accepts 0x02000000 where dhcpv6 does not. Names match
// exactly, so "DHCP" is unknown.
const Case kCases[] = {
    {"dhcp", nullptr, nullptr, 0x01000000, 1, 1, 0, "eth0.2 has recieved DHCP reply!"},
    {"dhcp", "on", nullptr, 0x02000000, 0, 0, 0, "eth0.2 has not recieved PADO or DHCP reply!"},
    {"dhcp", nullptr, nullptr, 0x00ffffff, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"pppoe", nullptr, nullptr, 0x02000000, 1, 1, 0, "eth0.2 has recieved PADO reply!"},
    {"pppoe", nullptr, nullptr, 0x01000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"pppoeshare", nullptr, nullptr, 0x02001003, 1, 1, 0, "has recieved PADO reply!"},
    {"v6plus", "on", nullptr, 0x04000000, 1, 0, 1, "eth0.2 has recieved RA or DHCP!"},
    {"v6plus", "on", nullptr, 0x01000000, 1, 0, 1, "has recieved RA or DHCP!"},
    {"v6plus", "on", nullptr, 0x02000000, 0, 0, 0, nullptr},
    {"v6plus", "off", nullptr, 0x05000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"dslite", "on", nullptr, 0x04000000, 1, 0, 1,
     "eth0.2 has recieved RA or DHCPV6 advertisement!"},
    {"dslite", "on", "pppoev6", 0x02000000, 1, 0, 1, "eth0.2 has recieved PADO reply"},
    {"dslite", "on", "dhcpv6", 0x02000000, 0, 0, 0,
     "eth0.2 has not recieved RA or DHCPV6 advertisement!"},
    {"dslite", nullptr, "pppoev6", 0x04000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"static", "on", nullptr, 0xff000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"", nullptr, nullptr, 0xff000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
    {"DHCP", nullptr, nullptr, 0x01000000, 0, 0, 0, "has not recieved PADO or DHCP reply!"},
};

TEST(Probes, DecisionTable) {
  for (const Case &c : kCases) {
    // A new node per row keeps the config files of one row out of the next.
    TestNode t;
    t.node.core.debug_logging = 1;
    if (c.v6_enable)
      t.root.write("/etc/config/protocol",
                   std::string("config proto 'wanv6'\n\toption enable '") + c.v6_enable + "'\n");
    if (c.v6_type)
      t.root.write(
          "/etc/config/network_sync",
          std::string("config interface 'wanv6'\n\toption wan_type '") + c.v6_type + "'\n");
    std::strcpy(t.node.detect.detect_conf.wan_proto, c.proto);
    if_info e = {};
    std::strcpy(e.name, "eth0.2");
    e.wanv4 = e.wanv6 = 1;  // a former call's marks never survive

    std::string what = std::string(c.proto) + " " + (c.v6_enable ? c.v6_enable : "-") + " " +
                       (c.v6_type ? c.v6_type : "-") + " " + std::to_string(c.flags);
    EXPECT_EQ(proto_is_set(t.node, &e, c.flags), c.result) << what;
    EXPECT_EQ(e.wanv4, c.wanv4) << what;
    EXPECT_EQ(e.wanv6, c.wanv6) << what;

    ASSERT_FALSE(t.console.lines.empty()) << what;
    char first[64];
    std::snprintf(first, sizeof(first), "proto is %s flag:%x", c.proto, c.flags);
    EXPECT_NE(t.console.lines[0].find(first), std::string::npos) << what;
    if (c.last_line) {
      // Stops the test here on a wrong count, because the next line reads the second entry.
      ASSERT_EQ(t.console.lines.size(), 2u) << what;
      EXPECT_NE(t.console.lines[1].find(c.last_line), std::string::npos) << what;
    } else {
      // This row must log nothing after the "proto is" line.
      EXPECT_EQ(t.console.lines.size(), 1u) << what;
    }
  }
}

}  // namespace
}  // namespace portelect
