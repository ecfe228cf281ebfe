/*
 * Checks the gateway probe and the ARP lookup behind it against a fake shell, kernel and console.
 * check_default_gateway sends one arping through the WAN device, and the MAC address is read from
 * the kernel's ARP entry and left as text in gw_mac. The fixture supplies a board and a gateway
 * address, so a test has to set up its ARP entries and exit status before the call. The last two
 * tests call update_default_gateway_mac directly, without a probe.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board.h"
#include "portelect/detect.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// Mixes letter digits with bytes below 0x10, so the expected text shows both lower case and zero
// padding: 0x1A gives "1a", 0x04 gives "04".
const uint8_t kMac[6] = {0x00, 0x1A, 0x2b, 0xC3, 0x04, 0xff};
const uint8_t kZero[6] = {};

struct Gateway : ::testing::Test {
  Gateway() {
    test::write_board(t);
    t.node.core.debug_logging = 1;
    std::strcpy(t.node.detect.detect_conf.gateway, "192.168.1.1");
  }
  const char *gw_mac() const { return t.node.detect.detect_conf.gw_mac; }
  TestNode t;
};

TEST_F(Gateway, ResolvedGatewayGivesItsMacInLowerCase) {
  t.kernel.add_arp("br-wan", "192.168.1.1", kMac);
  EXPECT_EQ(check_default_gateway(t.node), 1);
  EXPECT_STREQ(gw_mac(), "00:1a:2b:c3:04:ff");
  ASSERT_EQ(t.shell.commands.size(), 1u);
  EXPECT_EQ(t.shell.commands[0], "arping -fq '192.168.1.1' -I 'br-wan' -c 1");
  EXPECT_TRUE(t.console.contains("[ check_default_gateway ]"));
  // The lookup's socket has to be closed on success and, as later tests check, on failure too.
  EXPECT_EQ(t.kernel.open_sockets, 0);
}

TEST_F(Gateway, ProbeFailureIsReportedWithTheWaitStatus) {
  t.node.detect.detect_conf.gateway[0] = '\0';  // no default route
  // 256 is the wait status of a command that exits with 1 (1 << 8); the message prints it
  // undecoded.
  t.shell.status("^arping", 256);
  t.kernel.add_arp("br-wan", "192.168.1.1", kMac);
  EXPECT_EQ(check_default_gateway(t.node), 0);
  EXPECT_EQ(t.shell.commands[0], "arping -fq '' -I 'br-wan' -c 1");
  EXPECT_TRUE(t.console.contains("arping failed ret 256"));
  EXPECT_STREQ(gw_mac(), "");
}

TEST_F(Gateway, UnresolvedOrMissingArpEntryIsNoGateway) {
  t.kernel.add_arp("br-wan", "192.168.1.1", kZero);
  EXPECT_EQ(check_default_gateway(t.node), 0);
  // The zero address is still stored although the result is 0, so a filled gw_mac alone does not
  // mean a gateway was found.
  EXPECT_STREQ(gw_mac(), "00:00:00:00:00:00");
  EXPECT_TRUE(t.console.contains("wan gw mac all zero."));
  EXPECT_TRUE(t.console.contains("update_default_gateway_mac failed."));

  TestNode t2;
  test::write_board(t2);
  std::strcpy(t2.node.detect.detect_conf.gateway, "192.168.1.1");
  EXPECT_EQ(check_default_gateway(t2.node), 0);
  EXPECT_STREQ(t2.node.detect.detect_conf.gw_mac, "");
  EXPECT_TRUE(t2.console.contains(
      "ioctl error,-1,No such device or address dev br-wan ipStr 192.168.1.1."));
  EXPECT_EQ(t2.kernel.open_sockets, 0);
}

TEST_F(Gateway, FailedEntryWithItsLastAddressIsNoGateway) {
  // The kernel keeps a failed entry's last address; only ATF_COM says the
  // gateway answered.
  t.kernel.add_arp("br-wan", "192.168.1.1", kMac, 0);
  EXPECT_EQ(check_default_gateway(t.node), 0);
  // Unlike the all-zero case, an entry without ATF_COM leaves gw_mac untouched.
  EXPECT_STREQ(gw_mac(), "");
  EXPECT_TRUE(t.console.contains("wan gw 00:1a:2b:c3:04:ff not resolved, arp flags 0x0."));
  EXPECT_TRUE(t.console.contains("update_default_gateway_mac failed."));
  EXPECT_EQ(t.kernel.open_sockets, 0);

  // The extra ATF_PERM shows that the ATF_COM bit is tested, not the whole flags word.
  t.kernel.add_arp("br-wan", "192.168.1.1", kMac, ATF_COM | ATF_PERM);
  EXPECT_EQ(check_default_gateway(t.node), 1);
  EXPECT_STREQ(gw_mac(), "00:1a:2b:c3:04:ff");
}

TEST_F(Gateway, ConfiguredWanNameIsUsedForProbeAndLookup) {
  // The semicolon would end the shell command if the device name were not quoted.
  t.root.write("/etc/config/network", "config interface 'wan'\n\toption ifname 'eth0;x'\n");
  t.kernel.add_arp("eth0;x", "192.168.1.1", kMac);
  EXPECT_EQ(check_default_gateway(t.node), 1);
  EXPECT_EQ(t.shell.commands[0], "arping -fq '192.168.1.1' -I 'eth0;x' -c 1");
}

TEST_F(Gateway, LookupFailuresAreReported) {
  EXPECT_EQ(update_default_gateway_mac(t.node, nullptr, "1.2.3.4"), 0);
  EXPECT_EQ(update_default_gateway_mac(t.node, "br-wan", nullptr), 0);
  EXPECT_EQ(t.console.matching("para is null.").size(), 2u);

  t.kernel.socket_errno = EMFILE;
  EXPECT_EQ(update_default_gateway_mac(t.node, "br-wan", "192.168.1.1"), 0);
  EXPECT_TRUE(t.console.contains("get socket error."));
}

TEST_F(Gateway, LongDeviceNameIsCutToFifteenCharacters) {
  // The entry has the first 15 letters, a to o, of the 20-letter name asked for below, so it is
  // found only after the cut.
  t.kernel.add_arp("abcdefghijklmno", "10.0.0.1", kMac);
  EXPECT_EQ(update_default_gateway_mac(t.node, "abcdefghijklmnopqrst", "10.0.0.1"), 1);
  // Text that does not parse asks for 255.255.255.255.
  t.kernel.add_arp("br-wan", "255.255.255.255", kMac);
  EXPECT_EQ(update_default_gateway_mac(t.node, "br-wan", "not an address"), 1);
}

}  // namespace
}  // namespace portelect
