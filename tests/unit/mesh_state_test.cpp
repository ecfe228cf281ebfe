// Binding, role and the tallowd notification, read from the files other
// services write.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "portelect/config.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

struct Binding {
  const char *what;
  // A std::string rather than a char pointer, since one case holds a zero byte. An empty string
  // means an empty file, which is not the same as no file.
  std::string content;  // "<none>": no file
  int bound;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const Binding &c, std::ostream *os) { *os << c.what; }

class BindingStatus : public ::testing::TestWithParam<Binding> {};

// The content counts as a number, not as text: "01" and " +1" are both 1, while 2, -1 and plain
// words give 0. A missing file also gives 0, and no case may log a line.
TEST_P(BindingStatus, OnlyTheNumberOneIsBound) {
  TestNode t;
  if (GetParam().content != "<none>") t.root.write("/tmp/is_binded", GetParam().content);
  EXPECT_EQ(get_binding_status(t.node), GetParam().bound);
  EXPECT_TRUE(t.console.lines.empty());
}

// In one_after_15_bytes the 1 is the sixteenth byte; blanks before a number are accepted, as
// blank_and_sign shows, so the 0 means that reading stops before it. The explicit length of 3 in
// binary keeps the leading zero byte, at which a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    Files, BindingStatus,
    ::testing::Values(Binding{"one_and_newline", "1\n", 1}, Binding{"leading_zero", "01", 1},
                      Binding{"blank_and_sign", " +1", 1}, Binding{"two", "2", 0},
                      Binding{"minus_one", "-1", 0}, Binding{"empty", "", 0},
                      Binding{"word", "bound", 0},
                      Binding{"binary", std::string("\0\x01\xff", 3), 0},
                      Binding{"one_after_15_bytes", std::string(15, ' ') + "1", 0},
                      Binding{"missing", "<none>", 0}),
    [](const ::testing::TestParamInfo<Binding> &info) { return std::string(info.param.what); });

struct Role {
  const char *what;
  std::string content;  // "<none>": no file
  int result;
  const char *role;  // the buffer afterwards
  bool open_error;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const Role &c, std::ostream *os) { *os << c.what; }

class CurrentRole : public ::testing::TestWithParam<Role> {};

// Failures come in two kinds, both with -1 and an untouched buffer. Content that cannot be read as
// JSON logs the open error, just like a missing file; valid JSON without a string as its role
// member logs neither message.
TEST_P(CurrentRole, ReadsTheRoleMember) {
  const Role &r = GetParam();
  TestNode t;
  t.node.core.debug_logging = 1;
  if (r.content != "<none>") t.root.write("/tmp/group-info", r.content);
  // Sixteen bytes hold 15 characters and the terminator, so the 20-letter role ends at O and still
  // counts as success. The preset "keep" shows whether a failed call wrote to the buffer.
  char buf[16] = "keep";
  EXPECT_EQ(get_current_role(t.node, buf), r.result);
  EXPECT_STREQ(buf, r.role);
  EXPECT_EQ(t.console.contains("open /tmp/group-info error..."), r.open_error);
  EXPECT_EQ(t.console.contains("role is "), r.result == 0);
}

// Builds well-formed nested arrays: nested(2) is "[[]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The deep_nesting and beyond_64_KiB documents are well-formed and name a role, yet must be
// refused like unreadable ones: 1000 levels is too deep, and 70000 bytes of padding exceed 65536.
// The length of 14 in binary keeps the bytes that follow the embedded zero.
INSTANTIATE_TEST_SUITE_P(
    Files, CurrentRole,
    ::testing::Values(
        Role{"ap", R"({"role":"AP","group":"x"})", 0, "AP", false},
        Role{"long_role_cut_to_15", R"({"role":"ABCDEFGHIJKLMNOPQRST"})", 0, "ABCDEFGHIJKLMNO",
             false},
        Role{"role_number", R"({"role":3})", -1, "keep", false},
        Role{"role_boolean", R"({"role":true})", -1, "keep", false},
        Role{"no_role", R"({"group":"x"})", -1, "keep", false},
        Role{"not_an_object", R"(["AP"])", -1, "keep", false},
        Role{"missing", "<none>", -1, "keep", true}, Role{"empty", "", -1, "keep", true},
        Role{"garbage", "role=AP", -1, "keep", true},
        Role{"binary", std::string("{\"role\":\"A\0P\x01\xff", 14), -1, "keep", true},
        Role{"deep_nesting", "{\"role\":\"AP\",\"x\":" + nested(1000) + "}", -1, "keep", true},
        Role{"beyond_64_KiB", R"({"role":"AP","pad":")" + std::string(70000, 'x') + "\"}", -1,
             "keep", true}),
    [](const ::testing::TestParamInfo<Role> &info) { return std::string(info.param.what); });

TEST(NotifyBridgeUpdate, RunsOneCommandAndLogsIt) {
  TestNode t;
  t.node.core.debug_logging = 1;
  detect_notify_br_update(t.node);
  // Comparing the whole vector also proves that no other command ran.
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{"ubus send tallowd.configure '{}'"});
  ASSERT_EQ(t.console.lines.size(), 1u);
  EXPECT_NE(t.console.lines[0].find("cmd: ubus send tallowd.configure '{}'"), std::string::npos);
}

}  // namespace
}  // namespace portelect

namespace portelect {
namespace {

struct NeighCase {
  const char *what;
  // Null leaves the section in place without the option, which differs from a stored "0" and from
  // a missing package.
  const char *option;  // null: no option
  int neigh;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const NeighCase &c, std::ostream *os) { *os << c.what; }

class EthHasNeigh : public ::testing::TestWithParam<NeighCase> {};

// The answer is 0 or 1, not the mask itself: "3" gives 1. "2x" is read up to the first character
// that is no digit and gives 1, while "-4" and "none" give 0.
TEST_P(EthHasNeigh, AnyBitSetMeansANeighbour) {
  TestNode t;
  std::string repacd = "config repacd 'repacd'\n";
  if (GetParam().option)
    repacd += std::string("\toption eth_HasNeigh '") + GetParam().option + "'\n";
  t.root.write("/etc/config/repacd", repacd);
  EXPECT_EQ(uciGetEthHasNeigh(t.node), GetParam().neigh);
  // An absent option is an ordinary case and prints nothing, unlike the missing package further
  // down.
  EXPECT_EQ(t.console.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Masks, EthHasNeigh,
    ::testing::Values(NeighCase{"zero", "0", 0}, NeighCase{"three", "3", 1},
                      NeighCase{"absent", nullptr, 0}, NeighCase{"word", "none", 0},
                      NeighCase{"negative", "-4", 0}, NeighCase{"number_then_text", "2x", 1}),
    [](const ::testing::TestParamInfo<NeighCase> &info) { return std::string(info.param.what); });

// The run-time value lives as a delta in /var/state, over the file's value.
TEST(EthHasNeighState, RunTimeValueInVarStateCounts) {
  // The file says 0 and the delta says 4, so a result of 1 can only come from /var/state.
  TestNode t;
  t.root.write("/etc/config/repacd", "config repacd 'repacd'\n\toption eth_HasNeigh '0'\n");
  t.root.write("/var/state/repacd", "repacd.repacd.eth_HasNeigh='4'\n");
  EXPECT_EQ(uciGetEthHasNeigh(t.node), 1);
}

// The result equals that of a package without a neighbour; only the error output tells the two
// apart.
TEST(EthHasNeighState, MissingPackageIsNoNeighbourWithTheLabel) {
  TestNode t;
  EXPECT_EQ(uciGetEthHasNeigh(t.node), 0);
  EXPECT_EQ(t.console.err, "lookup ptr: Entry not found\n");
}

TEST(HasNeighPackets, HoldsAVanishedNeighbourForOneReading) {
  // One node serves all five readings, because the hold depends on what earlier calls saw.
  TestNode t;
  std::vector<int> seen;
  for (const char *mask : {"1", "0", "0", "1", "0"}) {
    t.root.write("/etc/config/repacd",
                 std::string("config repacd 'repacd'\n\toption eth_HasNeigh '") + mask + "'\n");
    seen.push_back(has_neigh_packets(t.node));
  }
  // The first 0 after a 1 is still reported as 1, the second 0 in a row as 0. The 1 in fourth
  // place renews the hold, so the last 0 comes out as 1 again.
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 0, 1, 1}));
}

}  // namespace
}  // namespace portelect
