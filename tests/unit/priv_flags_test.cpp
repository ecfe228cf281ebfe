/*
 * Covers reading and changing a device's private flag word, and releasing dialed ports.
 * set_if_priv_flag reads the word, changes the masked bits and writes it back, so it can fail at
 * the socket, the read or the write, and each has its own log line. get_if_priv_flag returns -1
 * and reports on the error output. clear_dialed_flag applies the release to the whole port table.
 * The fake kernel counts open sockets, which must be back at 0 after failures too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// Fills the port table only. The device itself has to be added to the fake kernel, and a test can
// leave it out to provoke a failure.
void add_entry(Node &node, const char *name) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
}

// With op 1 the mask is added: 0x00001003 and 0x02000000 give 0x02001003. Otherwise the masked
// bits go: 0x05001003 without 0xff000000 leaves 0x00001003.
TEST(SetIfPrivFlag, ChangesOnlyTheMaskedBits) {
  struct Case {
    int op;
    unsigned mask;
    uint32_t before, after;
  } cases[] = {
      {1, 0x02000000, 0x00001003, 0x02001003},
      {0, 0xff000000, 0x05001003, 0x00001003},
      {2, 0xff000000, 0x05001003, 0x00001003},  // any op but 1 clears
      {1, 0, 0x00001003, 0x00001003},           // still read and written back
  };
  for (const auto &c : cases) {
    TestNode t;
    t.kernel.add_device("eth0.3", c.before);
    set_if_priv_flag(t.node, "eth0.3", c.op, c.mask);
    ASSERT_EQ(t.kernel.flag_writes.size(), 1u) << c.op << " " << c.mask;
    EXPECT_EQ(t.kernel.flag_writes[0].second, c.after) << c.op << " " << c.mask;
    EXPECT_EQ(t.kernel.open_sockets, 0);
  }
}

TEST(GetIfPrivFlag, ReadsTheWord) {
  TestNode t;
  t.node.core.debug_logging = 1;
  t.kernel.add_device("eth0.2", 0x01000003);
  unsigned flags = 0;
  EXPECT_EQ(get_if_priv_flag(t.node, "eth0.2", &flags), 0);
  EXPECT_EQ(flags, 0x01000003u);
  EXPECT_TRUE(t.console.contains("get intf eth0.2 priv flags is 0x1000003"));
  EXPECT_EQ(t.kernel.open_sockets, 0);
}

TEST(PrivFlags, MissingDeviceIsReportedWithENODEV) {
  TestNode t;
  t.node.core.debug_logging = 1;
  // A recognisable preset, to show that a failed read leaves the caller's variable alone.
  unsigned flags = 0x55;
  EXPECT_EQ(get_if_priv_flag(t.node, "eth0.9", &flags), -1);
  EXPECT_EQ(flags, 0x55u);
  EXPECT_EQ(t.console.err, std::string("ioctl get error: ") + std::strerror(ENODEV) + "\n");
  EXPECT_TRUE(t.console.contains("ioctl errno 19  ENODEV 19"));

  // Setting starts with a read, so a missing device fails there and no write follows.
  set_if_priv_flag(t.node, "eth0.9", 1, PRIV_FLAG_DHCP);
  EXPECT_TRUE(t.console.contains("socket ioctl get error 19."));
  EXPECT_TRUE(t.kernel.flag_writes.empty());
  EXPECT_EQ(t.kernel.open_sockets, 0);
}

TEST(PrivFlags, SocketAndWriteFailuresAreReported) {
  TestNode t;
  t.kernel.add_device("eth0.1", 0x01000000);
  t.kernel.socket_errno = EMFILE;
  unsigned flags = 0;
  EXPECT_EQ(get_if_priv_flag(t.node, "eth0.1", &flags), -1);
  EXPECT_EQ(t.console.err, std::string("socket error: ") + std::strerror(EMFILE) + "\n");
  set_if_priv_flag(t.node, "eth0.1", 0, PRIV_FLAG_DETECT_MASK);
  // The log gives the error as its Linux number, 24 for EMFILE, where the error output above has
  // the text.
  EXPECT_TRUE(t.console.contains("socket open error 24."));

  t.kernel.socket_errno = 0;
  // The socket and the read work again, so only the last step, the write, is refused.
  t.kernel.fail_set("eth0.1", EPERM);
  set_if_priv_flag(t.node, "eth0.1", 0, PRIV_FLAG_DETECT_MASK);
  EXPECT_TRUE(t.console.contains("socket ioctl set error 1."));
  EXPECT_EQ(t.kernel.flags("eth0.1"), 0x01000000u);
  EXPECT_EQ(t.kernel.open_sockets, 0);
}

TEST(ClearDialedFlag, ReleasesEveryEntryAndGoesOnPastAFailure) {
  TestNode t;
  add_entry(t.node, "eth0.1");
  add_entry(t.node, "eth0.2");
  add_entry(t.node, "eth0.3");
  t.kernel.add_device("eth0.1", 0x01000003);
  t.kernel.add_device("eth0.3", 0x06000001);  // eth0.2 does not exist
  for (int i = 0; i < 3; ++i) t.node.ports.if_array[i].dialed = 1;
  t.node.ports.wan_link_status = 1;
  clear_dialed_flag(t.node);
  EXPECT_EQ(t.node.ports.wan_link_status, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.node.ports.if_array[i].dialed, 0);
  EXPECT_EQ(t.kernel.flags("eth0.1"), 0x00000003u);
  EXPECT_EQ(t.kernel.flags("eth0.3"), 0x00000001u);
  EXPECT_TRUE(t.console.contains("socket ioctl get error 19."));
  EXPECT_TRUE(t.console.contains("[wan_keeping] set link free"));
}

TEST(ClearDialedFlag, EmptyTableStillLogsTheRelease) {
  TestNode t;
  // Starts from 2 where the test above starts from 1; both must end at 0.
  t.node.ports.wan_link_status = 2;
  clear_dialed_flag(t.node);
  EXPECT_EQ(t.node.ports.wan_link_status, 0);
  EXPECT_EQ(t.console.matching("[ clear_dialed_flag ]").size(), 1u);
  EXPECT_TRUE(t.console.contains("[wan_keeping] set link free"));
  EXPECT_TRUE(t.kernel.flag_writes.empty());
}

}  // namespace
}  // namespace portelect
