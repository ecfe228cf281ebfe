// Single configuration values read with the host UCI engine on a temp root.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "portelect/config.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

struct NumberCase {
  // Also used as the name of the generated test, so it must be unique and hold only letters,
  // digits and underscores.
  const char *what;
  const char *file;
  std::string content;  // "<none>": no file
  std::function<int(Node &)> getter;
  int expected;
  const char *report;  // expected standard error text, "" for none
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.what; }

class NumberGetters : public ::testing::TestWithParam<NumberCase> {};

// Each row runs on its own node, so neither files nor console text carry over from one row to the
// next.
TEST_P(NumberGetters, ConvertOrFail) {
  const NumberCase &c = GetParam();
  TestNode t;
  if (c.content != "<none>") t.root.write(c.file, c.content);
  EXPECT_EQ(c.getter(t.node), c.expected);
  // Only the start is compared: "vlan enable: " accepts whatever reason follows, while "vlan
  // enable: Entry not found" fixes the reason too. An empty report demands that nothing was
  // printed.
  if (*c.report)
    EXPECT_EQ(t.console.err.rfind(c.report, 0), 0u) << t.console.err;
  else
    EXPECT_EQ(t.console.err, "");
  EXPECT_TRUE(t.console.lines.empty());
}

// Passing "" gives a section without options, which is how the rows for an absent option are made.
std::string vlan(const char *options) { return std::string("config vlan 'vlan'\n") + options; }
std::string guest(const char *options) {
  return std::string("config wifi-iface 'guest'\n") + options;
}

// Only the exact texts '0' and '1' count. 'on' and '01' give -1 silently, while a list, an absent
// option or an unreadable file gives -1 with a report.
const auto vlan_enable = [](Node &n) { return uci_get_vlan_enable(n); };
// The leading number is used, so ' 12abc' gives 12 and 'abc' gives 0. A stored '-1' also returns
// -1, so only the missing report tells it from a failure. 4294967298 is 2^32 + 2 and would become
// 2 if cut to 32 bits; the getter returns INT_MAX instead.
const auto vlan_id = [](Node &n) { return uci_get_vlan_id(n); };
const auto priority = [](Node &n) { return uci_get_vlan_priority(n); };
// Its failures carry the label "vlan enable: ", the same as those of the getter for the main VLAN.
const auto guest_enable = [](Node &n) { return uci_get_guest_enable(n); };
const auto guest_id = [](Node &n) { return uci_get_guest_vlan_id(n); };
const char *const kNet = "/etc/config/network";
const char *const kWifi = "/etc/config/wifi";

INSTANTIATE_TEST_SUITE_P(
    Values, NumberGetters,
    ::testing::Values(
        NumberCase{"enable_1", kNet, vlan("\toption enable '1'\n"), vlan_enable, 1, ""},
        NumberCase{"enable_0", kNet, vlan("\toption enable '0'\n"), vlan_enable, 0, ""},
        NumberCase{"enable_text", kNet, vlan("\toption enable 'on'\n"), vlan_enable, -1, ""},
        NumberCase{"enable_01", kNet, vlan("\toption enable '01'\n"), vlan_enable, -1, ""},
        NumberCase{"enable_list", kNet, vlan("\tlist enable '1'\n"), vlan_enable, -1,
                   "vlan enable: "},
        NumberCase{"enable_absent", kNet, vlan(""), vlan_enable, -1, "vlan enable: "},
        NumberCase{"enable_no_package", kNet, "<none>", vlan_enable, -1,
                   "vlan enable: Entry not found"},
        NumberCase{"enable_malformed", kNet, "config vlan 'vlan\n", vlan_enable, -1,
                   "vlan enable: Parse error"},
        NumberCase{"id_100", kNet, vlan("\toption id '100'\n"), vlan_id, 100, ""},
        NumberCase{"id_leading_number", kNet, vlan("\toption id ' 12abc'\n"), vlan_id, 12, ""},
        NumberCase{"id_no_number", kNet, vlan("\toption id 'abc'\n"), vlan_id, 0, ""},
        NumberCase{"id_minus_one", kNet, vlan("\toption id '-1'\n"), vlan_id, -1, ""},
        // Past int range the value is clamped, whatever the width of long.
        NumberCase{"id_past_int", kNet, vlan("\toption id '4294967298'\n"), vlan_id, INT_MAX, ""},
        NumberCase{"id_below_int", kNet, vlan("\toption id '-4294967298'\n"), vlan_id, INT_MIN,
                   ""},
        NumberCase{"id_absent", kNet, vlan(""), vlan_id, -1, "vlan id: "},
        NumberCase{"priority", kNet, vlan("\toption priority '5'\n"), priority, 5, ""},
        NumberCase{"priority_absent", kNet, vlan(""), priority, -1, "priority: "},
        NumberCase{"guest_enable", kWifi, guest("\toption enable '1'\n"), guest_enable, 1, ""},
        NumberCase{"guest_enable_absent", kWifi, guest(""), guest_enable, -1, "vlan enable: "},
        NumberCase{"guest_vlan_id", kWifi, guest("\toption vlan_id '33'\n"), guest_id, 33, ""},
        NumberCase{"guest_vlan_id_absent", kWifi, "<none>", guest_id, -1, "guest vlan id: "}),
    [](const ::testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.what); });

// The size includes the terminating NUL: 'apmode_and_more' has 15 characters and just fits 16, the
// longer value is cut to 15, and a buffer of 4 keeps "tes". A cut value still returns 0, so the
// caller cannot see that it was shortened.
TEST(DetectMode, HandsBackTheWholeValueCutToTheBuffer) {
  TestNode t;
  t.root.write("/etc/config/portElect", "config portElection\n\toption mode 'apmode_and_more'\n");
  char buf[16] = {};
  EXPECT_EQ(uci_get_detect_mode(t.node, buf, 16), 0);
  EXPECT_STREQ(buf, "apmode_and_more");
  t.root.write("/etc/config/portElect",
               "config portElection\n\toption mode 'test1_twenty_chars__'\n");
  // The same node returns the new text, so the value is read from the file on each call.
  EXPECT_EQ(uci_get_detect_mode(t.node, buf, 16), 0);
  EXPECT_STREQ(buf, "test1_twenty_ch");
  char small[4] = "xyz";
  EXPECT_EQ(uci_get_detect_mode(t.node, small, 4), 0);
  EXPECT_STREQ(small, "tes");
}

TEST(DetectMode, MissingOptionOrBadArgumentsLeaveTheBuffer) {
  TestNode t;
  t.root.write("/etc/config/portElect", "config portElection\n");
  char buf[16] = "preset";
  EXPECT_EQ(uci_get_detect_mode(t.node, buf, 16), -1);
  EXPECT_STREQ(buf, "preset");
  // A missing option is silent here, unlike in the number getters. This is checked before the
  // calls below, which may print.
  EXPECT_EQ(t.console.err, "");
  // A zero size and a null buffer give the same -1 as a missing option.
  EXPECT_EQ(uci_get_detect_mode(t.node, buf, 0), -1);
  EXPECT_EQ(uci_get_detect_mode(t.node, nullptr, 16), -1);
  t.root.remove("/etc/config/portElect");
  EXPECT_EQ(uci_get_detect_mode(t.node, buf, 16), -1);
  EXPECT_STREQ(buf, "preset");
  EXPECT_NE(t.console.err.find("lookup ptr: Entry not found"), std::string::npos);
}

// Callers can put a default in the buffer first: on -1 it is untouched. Unlike the detect mode, an
// absent option is reported here.
TEST(WanName, AbsentOptionKeepsThePresetAndAValueReplacesIt) {
  TestNode t;
  t.root.write("/etc/config/network", "config interface 'wan'\n\toption proto 'dhcp'\n");
  char buf[16] = "br-wan";
  EXPECT_EQ(uci_get_wan_name(t.node, buf), -1);
  EXPECT_STREQ(buf, "br-wan");
  EXPECT_NE(t.console.err.find("lookup ptr: "), std::string::npos);
  t.root.write("/etc/config/network", "config interface 'wan'\n\toption ifname 'eth0'\n");
  EXPECT_EQ(uci_get_wan_name(t.node, buf), 0);
  EXPECT_STREQ(buf, "eth0");
  // The rest of the 16 bytes is cleared, not just ended by one NUL. Otherwise the 'n' of the old
  // "br-wan" would remain at index 5.
  for (int i = 4; i < 16; ++i) EXPECT_EQ(buf[i], '\0');
  // A null buffer also gives -1, and it is reported with the message for a failed context
  // allocation.
  EXPECT_EQ(uci_get_wan_name(t.node, nullptr), -1);
  EXPECT_TRUE(t.console.contains("uci_alloc_context failed..."));
}

TEST(StringGetters, AbsentValuesAreNotFailures) {
  TestNode t;
  t.root.write("/etc/config/protocol", "config proto 'wan'\n\toption enable 'on'\n");
  t.root.write("/etc/config/network_sync", "config interface 'wan'\n\toption wan_type 'pppoe'\n");
  t.root.write("/etc/config/network", "config interface 'wan'\n\toption proto 'dhcp'\n");
  char enable[16] = {}, wan_type[16] = {}, v6_type[32] = "keep";
  EXPECT_EQ(uci_get_wanv6_enable(t.node, enable), 0);
  EXPECT_STREQ(enable, "");
  EXPECT_EQ(uci_get_wan_type(t.node, wan_type), 0);
  EXPECT_STREQ(wan_type, "pppoe");
  EXPECT_EQ(uci_get_wanv6_type(t.node, v6_type), 0);
  EXPECT_STREQ(v6_type, "keep");
  EXPECT_EQ(t.console.err, "");
}

TEST(StringGetters, ValuesAreCutToTheirBuffers) {
  TestNode t;
  t.root.write("/etc/config/network_sync",
               "config interface 'wan'\n\toption wan_type 'static_with_twenty'\n"
               "config interface 'wanv6'\n\toption wan_type '" +
                   std::string(40, 'p') + "'\n");
  // No size is passed, so the arrays must match what the getters assume: 16 bytes keep 15
  // characters and 32 bytes keep 31.
  char wan_type[16] = {}, v6_type[32] = {};
  uci_get_wan_type(t.node, wan_type);
  uci_get_wanv6_type(t.node, v6_type);
  EXPECT_STREQ(wan_type, "static_with_twe");
  EXPECT_EQ(std::string(v6_type), std::string(31, 'p'));
}

TEST(StringGetters, MissingPackageFailsWithTheLabel) {
  TestNode t;
  char buf[16] = "x";
  // Failure is 1 here, not the -1 of the number getters and the detect mode.
  EXPECT_EQ(uci_get_wanv6_enable(t.node, buf), 1);
  EXPECT_EQ(uci_get_wan_type(t.node, buf), 1);
  EXPECT_STREQ(buf, "x");
  // The whole text is compared to show one report per call, so this stands before the call with a
  // null buffer.
  EXPECT_EQ(t.console.err, "lookup ptr: Entry not found\nlookup ptr: Entry not found\n");
  EXPECT_EQ(uci_get_wan_type(t.node, nullptr), 1);
}

// network_sync is the platform's package; a stock image names the protocol
// in network.<interface>.proto, asked only where network_sync has no type.
TEST(WanTypes, NetworkSyncFirstThenTheNetworkProto) {
  const std::string network =
      "config interface 'wan'\n\toption proto 'pppoe'\n"
      "config interface 'wanv6'\n\toption proto 'dhcpv6'\n";
  struct Case {
    const char *what;
    const char *network_sync;  // null: no such package (a stock image)
    std::string network;
    const char *wan_type;
    const char *v6_type;
  } cases[] = {
      {"platform", "config interface 'wan'\n\toption wan_type 'dhcp'\n"
                   "config interface 'wanv6'\n\toption wan_type 'pppoev6'\n",
       network, "dhcp", "pppoev6"},
      {"stock", nullptr, network, "pppoe", "dhcpv6"},
      {"sync lacks wan", "config interface 'wanv6'\n\toption wan_type 'pppoev6'\n", network,
       "pppoe", "pppoev6"},
      {"sync without types", "config interface 'wan'\n", network, "pppoe", "dhcpv6"},
      {"no type anywhere", nullptr, "config interface 'lan'\n\toption proto 'static'\n", "keep",
       "keep"},
  };
  for (const Case &c : cases) {
    TestNode t;
    if (c.network_sync) t.root.write("/etc/config/network_sync", c.network_sync);
    t.root.write("/etc/config/network", c.network);
    char wan_type[16] = "keep", v6_type[32] = "keep";
    EXPECT_EQ(uci_get_wan_type(t.node, wan_type), 0) << c.what;
    EXPECT_EQ(uci_get_wanv6_type(t.node, v6_type), 0) << c.what;
    EXPECT_STREQ(wan_type, c.wan_type) << c.what;
    EXPECT_STREQ(v6_type, c.v6_type) << c.what;
    // A stock node has no network_sync: nothing to report, cycle after cycle.
    EXPECT_EQ(t.console.err, "") << c.what;
  }
}

}  // namespace
}  // namespace portelect
