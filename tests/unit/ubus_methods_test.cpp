// The four methods of "portElect" and the state they hand to the detection
// logic.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "portelect/core.h"
#include "src/config/text_util.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// An empty name is allowed and makes a gap in the table. The list must fit if_array, as its size
// isn't checked here, and entries beyond the new count keep what they held.
void set_table(Node &node, const std::vector<std::string> &names) {
  for (size_t i = 0; i < names.size(); ++i)
    copy_bounded(node.ports.if_array[i].name, IFNAME_SIZE, names[i].c_str());
  node.ports.if_array_num = static_cast<int>(names.size());
}

// Writes the name directly and leaves force_wan_changed alone, so a test sees just what the
// handler does to the flag.
void force(Node &node, const char *name) {
  copy_bounded(node.core.force_wan_name, IFNAME_SIZE, name);
}

struct ForceCase {
  const char *what;
  const char *forced_before;
  std::string msg;  // "<none>": no message at all
  const char *forced_after;
  int changed_after;  // 9: the flag as it was (preset to 9)
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const ForceCase &c, std::ostream *os) { *os << c.what; }

class ForceWan : public ::testing::TestWithParam<ForceCase> {};

// The flag starts at 9, a value the handler doesn't write, so that "left alone" can be told from
// "set to 0". The return value is 0 even for messages that are ignored.
TEST_P(ForceWan, SetsOrClearsTheForcedName) {
  const ForceCase &c = GetParam();
  TestNode t;
  set_table(t.node, {"eth0.1", "eth0.2", "eth0.3", "eth0.4"});
  force(t.node, c.forced_before);
  t.node.core.force_wan_changed = 9;

  // Null and empty text are separate cases, so a marker string stands for null.
  const char *msg = c.msg == "<none>" ? nullptr : c.msg.c_str();
  EXPECT_EQ(handle_force_wan(t.node, msg), 0);
  EXPECT_STREQ(t.node.core.force_wan_name, c.forced_after);
  EXPECT_EQ(t.node.core.force_wan_changed, c.changed_after);
  // Zero-filled behind the name.
  size_t len = std::strlen(t.node.core.force_wan_name);
  // The whole buffer is checked, so that no tail of a longer earlier name stays behind the new
  // one.
  for (size_t i = len; i < IFNAME_SIZE; ++i) EXPECT_EQ(t.node.core.force_wan_name[i], '\0');
}

// The known name comes before the nested arrays, so a reader that used what it had parsed before
// failing would accept it. The enclosing object adds a level: 40 arrays make 41, beyond json-c's
// default of 32, while 20 make 21.
std::string deep_nesting(int levels) {
  return std::string("{\"wan\":\"eth0.2\",\"x\":") + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

// Three outcomes are covered. An object naming a table entry sets the name; an object without a
// usable name clears it; text that isn't a complete object changes nothing. In the first two the
// flag tells whether the name differs from before: "eth0.2" over "eth0.2" gives 0, and clearing an
// already empty name gives 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Messages, ForceWan,
    ::testing::Values(ForceCase{"known name", "", R"({"wan":"eth0.2"})", "eth0.2", 1},
                      ForceCase{"same name again", "eth0.2", R"({"wan":"eth0.2"})", "eth0.2", 0},
                      ForceCase{"other known name", "eth0.2", R"({"wan":"eth0.4"})", "eth0.4", 1},
                      ForceCase{"unknown name", "eth0.2", R"({"wan":"eth0.9"})", "", 1},
                      ForceCase{"unknown name, nothing forced", "", R"({"wan":"eth0.9"})", "", 0},
                      ForceCase{"number", "eth0.2", R"({"wan":2})", "", 1},
                      ForceCase{"boolean", "eth0.2", R"({"wan":true})", "", 1},
                      ForceCase{"nested object", "eth0.2", R"({"wan":{"wan":"eth0.2"}})", "", 1},
                      ForceCase{"array", "eth0.2", R"({"wan":["eth0.2"]})", "", 1},
                      ForceCase{"no wan key", "eth0.2", R"({"lan":"eth0.2"})", "", 1},
                      ForceCase{"empty object", "eth0.2", "{}", "", 1},
                      ForceCase{"no message", "eth0.2", "<none>", "eth0.2", 9},
                      ForceCase{"empty text", "eth0.2", "", "eth0.2", 9},
                      ForceCase{"not json", "eth0.2", "wan=eth0.1", "eth0.2", 9},
                      ForceCase{"not an object", "eth0.2", R"(["eth0.1"])", "eth0.2", 9},
                      ForceCase{"cut short", "eth0.2", R"({"wan":"eth0.1")", "eth0.2", 9},
                      ForceCase{"nesting beyond the parser", "", deep_nesting(40), "", 9},
                      ForceCase{"nesting within the parser", "", deep_nesting(20), "eth0.2", 1},
                      ForceCase{"several megabytes", "",
                                R"({"pad":")" + std::string(4 << 20, 'x') + R"(","wan":"eth0.3"})",
                                "eth0.3", 1}),
    [](const ::testing::TestParamInfo<ForceCase> &info) {
      // Test names may hold letters, digits and underscores, so other characters are replaced:
      // "same name again" becomes same_name_again. The results must stay unique, so descriptions
      // may not differ in punctuation alone.
      std::string name;
      for (const char *p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST(ForceWanNames, LongerThan15CharactersNeverMatch) {
  TestNode t;
  set_table(t.node, {"abcdefghijklmno"});  // 15 characters
  force(t.node, "abcdefghijklmno");
  // Cut to 15 characters this name would equal the table entry. It has to be compared at full
  // length, and then counts as unknown and clears the forced name.
  handle_force_wan(t.node, R"({"wan":"abcdefghijklmnoX"})");
  EXPECT_STREQ(t.node.core.force_wan_name, "");
  EXPECT_EQ(t.node.core.force_wan_changed, 1);
  handle_force_wan(t.node, R"({"wan":"abcdefghijklmno"})");
  EXPECT_STREQ(t.node.core.force_wan_name, "abcdefghijklmno");
}

TEST(ForceWanNames, AnEmptyEntryEndsTheTableWalk) {
  TestNode t;
  // The count is 3, but the empty second entry ends the search, so "eth0.3" is as unknown as a
  // name that isn't there.
  set_table(t.node, {"eth0.1", "", "eth0.3"});
  force(t.node, "eth0.1");
  handle_force_wan(t.node, R"({"wan":"eth0.3"})");
  EXPECT_STREQ(t.node.core.force_wan_name, "");
  EXPECT_EQ(t.node.core.force_wan_changed, 1);
  EXPECT_EQ(if_array_contains(t.node, "eth0.1"), 1);
  EXPECT_EQ(if_array_contains(t.node, "eth0.3"), 0);
}

TEST(ForceWanNames, OnlyEntriesBelowTheCountCount) {
  TestNode t;
  set_table(t.node, {"eth0.1", "eth0.2"});
  // The second name stays in the array; lowering the count is enough to hide it. The comparison is
  // also case-sensitive, and a null name is simply not found.
  t.node.ports.if_array_num = 1;
  EXPECT_EQ(if_array_contains(t.node, "eth0.2"), 0);
  EXPECT_EQ(if_array_contains(t.node, "ETH0.1"), 0);
  EXPECT_EQ(if_array_contains(t.node, nullptr), 0);
}

TEST(Reload, TwoRequestsLeaveOneWithTheLaterUptime) {
  TestNode t;
  EXPECT_EQ(detect_reload(t.node, nullptr), 0);
  // The clock moves between the requests, so 104 can come from the second one only; the first was
  // made at 100.
  t.kernel.advance(4);
  EXPECT_EQ(detect_reload(t.node, R"({"any":[1,2]})"), 0);
  int pending = -1, uptime = -1;
  EXPECT_EQ(take_reload_request(t.node, &pending, &uptime), 0);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(uptime, 104);
  // Taking a request clears it, time included, so a second take finds zeros.
  take_reload_request(t.node, &pending, &uptime);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(uptime, 0);
}

TEST(Reload, UnreadableUptimeStillRecordsTheRequest) {
  TestNode t;
  t.node.core.debug_logging = 1;
  // A failing clock must not lose the request: it is recorded with an uptime of 0. The variables
  // below start at other values, which shows that both were written.
  t.kernel.uptime_errno = EFAULT;
  detect_reload(t.node, nullptr);
  EXPECT_TRUE(t.console.contains("get reload time failed."));
  int pending = 0, uptime = -1;
  take_reload_request(t.node, &pending, &uptime);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(uptime, 0);
}

TEST(LogMethod, TogglesDebugLogging) {
  TestNode t;
  // The message isn't read: a level of 7 still gives 1, and the next call switches back to 0.
  EXPECT_EQ(handle_log(t.node, R"({"level":7})"), 0);
  EXPECT_EQ(t.node.core.debug_logging, 1);
  EXPECT_EQ(handle_log(t.node, nullptr), 0);
  EXPECT_EQ(t.node.core.debug_logging, 0);
}

TEST(VlanConflict, AnswersZeroAndChangesNothing) {
  TestNode t;
  force(t.node, "eth0.2");
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char *msg : {static_cast<const char *>(nullptr), "{}", "garbage", R"({"wan":"x"})"})
    EXPECT_EQ(handle_vlan_conflict(t.node, msg), 0);
  // Checks the fields the other three methods write, as well as the console, to show that this
  // method touches none of them.
  EXPECT_STREQ(t.node.core.force_wan_name, "eth0.2");
  EXPECT_EQ(t.node.core.force_wan_changed, 0);
  EXPECT_EQ(t.node.core.debug_logging, 0);
  EXPECT_EQ(t.node.core.reload_pending, 0);
  EXPECT_TRUE(t.console.lines.empty());
}

}  // namespace
}  // namespace portelect
