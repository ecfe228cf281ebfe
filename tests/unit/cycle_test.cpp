// Whole detection cycles on a node with the doubles and the fake clock.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/core.h"
#include "portelect/node.h"
#include "src/core/signals.h"

namespace portelect {
namespace {

using test::TestNode;

// Logged when a cycle takes the change path, so the number of these lines is the number of changes
// carried out. The digit that follows the bracket is checked separately: 0 in the first cycle, 1
// in later ones.
const char *const kChangeLine = "we are changing role now, reload network config boot[";

class Cycle : public ::testing::Test {
 protected:
  void SetUp() override { test::write_board(t); }

  // The next timer expiry, 5 seconds on.
  void next_cycle() {
    // The clock has to move before the expiry, because a second expiry within the same second runs
    // no cycle.
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
  }
  // Both files are needed: the role counts only while is_binded holds 1.
  void bind_as(const std::string &role) {
    t.root.write("/tmp/is_binded", "1\n");
    t.root.write("/tmp/group-info", "{\"role\":\"" + role + "\"}");
  }
  void with_mode(const std::string &mode) {
    test::BoardOptions o;
    o.mode = mode;
    test::write_board(t, o);
  }
  std::vector<std::string> change_lines() const { return t.console.matching(kChangeLine); }

  TestNode t;
};

// A detecting node takes the change path in its first cycle, whereas a node without detection does
// not. The fake clock starts at an uptime of 100, which the later numbers build on.
TEST_F(Cycle, FirstCycleOfADetectingNodeTakesTheChangePathWithBoot0) {
  port_elect_handle_timeout(t.node);
  ASSERT_EQ(change_lines().size(), 1u);
  EXPECT_NE(change_lines()[0].find("boot[0]."), std::string::npos);
  EXPECT_EQ(t.node.core.last_need_detect, 1);
  EXPECT_EQ(t.node.core.first_cycle_done, 1);
  EXPECT_EQ(t.node.core.last_uptime, 100);

  // The need is still 1, so nothing has changed and no second line appears.
  next_cycle();
  EXPECT_EQ(change_lines().size(), 1u);
}

TEST_F(Cycle, TwoExpiriesWithinOneSecondRunOneCycle) {
  port_elect_handle_timeout(t.node);
  size_t lines = t.console.lines.size();
  // Uptime is compared in whole seconds: half a second after 100 it still reads 100, so this
  // expiry does nothing and logs nothing.
  t.kernel.now_us += 500000;
  port_elect_handle_timeout(t.node);
  EXPECT_EQ(t.console.lines.size(), lines);
  EXPECT_EQ(t.node.core.last_uptime, 100);
}

TEST_F(Cycle, UnreadableUptimeSkipsTheCycle) {
  // A failed read ends the cycle before first_cycle_done is set, so the node still counts as not
  // having had its first cycle.
  t.kernel.uptime_errno = EFAULT;
  port_elect_handle_timeout(t.node);
  EXPECT_TRUE(change_lines().empty());
  EXPECT_EQ(t.node.core.first_cycle_done, 0);
}

struct Decision {
  const char *what;
  const char *is_binded;   // null: no file
  const char *group_info;  // null: no file
  int need;
  bool role_error;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const Decision &c, std::ostream *os) { *os << c.what; }

class NeedDetect : public ::testing::TestWithParam<Decision> {};

TEST_P(NeedDetect, FollowsBindingAndRole) {
  const Decision &d = GetParam();
  TestNode t;
  test::write_board(t);
  if (d.is_binded) t.root.write("/tmp/is_binded", d.is_binded);
  if (d.group_info) t.root.write("/tmp/group-info", d.group_info);
  EXPECT_EQ(port_elect_need_detect(t.node), d.need);
  EXPECT_EQ(t.console.contains("Get role error."), d.role_error);
}

// A bound node goes on detecting when its role is exactly AP. Another role, even APX, gives 0
// without an error, while a missing, unreadable or non-string role gives 0 with one. An is_binded
// of 2 counts as not bound, so the RE beside it is ignored and detection stays on. A newline after
// the 1 makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Sources, NeedDetect,
    ::testing::Values(Decision{"stand_alone", nullptr, nullptr, 1, false},
                      Decision{"bound_as_AP", "1\n", R"({"role":"AP"})", 1, false},
                      Decision{"bound_as_RE", "1", R"({"role":"RE"})", 0, false},
                      Decision{"bound_role_AP_prefix_only", "1", R"({"role":"APX"})", 0, false},
                      Decision{"bound_no_group_info", "1", nullptr, 0, true},
                      Decision{"bound_garbage_group_info", "1", "\x01\xff{{", 0, true},
                      Decision{"bound_role_not_a_string", "1", R"({"role":1})", 0, true},
                      Decision{"binding_2_is_not_bound", "2", R"({"role":"RE"})", 1, false}),
    [](const ::testing::TestParamInfo<Decision> &info) { return std::string(info.param.what); });

// The settle rule: the cycle waits until 7 seconds have passed since the
// request.
struct Settle {
  const char *what;
  int request_age;  // seconds before the cycle; -1: request time 0; -2: in the future
  std::vector<unsigned> sleeps;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const Settle &c, std::ostream *os) { *os << c.what; }

// Cycle already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ReloadSettle : public Cycle, public ::testing::WithParamInterface<Settle> {};

TEST_P(ReloadSettle, SleepsTheRestOfSevenSeconds) {
  const Settle &s = GetParam();
  // This cycle uses up the change path of a fresh node at uptime 100, so the one measured below
  // runs at 105 with just the reload to handle.
  port_elect_handle_timeout(t.node);
  t.kernel.advance(5);
  long now = t.kernel.now_us / 1000000;
  t.node.core.reload_pending = 1;
  // Turns the age into an absolute uptime. At 105, an age of 3 gives 102: 3 seconds have passed
  // and 4 remain. The special ages give 0 and 205; neither is taken as a usable request time, so
  // the full 7 seconds are slept.
  t.node.core.reload_uptime = s.request_age == -1   ? 0
                              : s.request_age == -2 ? static_cast<int>(now + 100)
                                                    : static_cast<int>(now - s.request_age);
  port_elect_handle_timeout(t.node);
  EXPECT_EQ(t.kernel.sleeps, s.sleeps);
  EXPECT_EQ(t.node.core.reload_pending, 0);
}

// At an age of exactly 7 no sleep is expected at all, not even one of 0 seconds.
INSTANTIATE_TEST_SUITE_P(
    Ages, ReloadSettle,
    ::testing::Values(Settle{"made_3_s_before", 3, {4}}, Settle{"made_7_s_before", 7, {}},
                      Settle{"made_10_s_before", 10, {}}, Settle{"time_0", -1, {7}},
                      Settle{"time_ahead_of_uptime", -2, {7}}),
    [](const ::testing::TestParamInfo<Settle> &info) { return std::string(info.param.what); });

TEST_F(Cycle, ReloadOnADetectingNodeReLaysItWithBoot1) {
  port_elect_handle_timeout(t.node);
  t.kernel.advance(2);
  // Requested at 102 and handled at 107, so 5 of the 7 seconds have passed and 2 are left to
  // sleep.
  detect_reload(t.node, nullptr);
  next_cycle();
  EXPECT_EQ(t.kernel.sleeps, std::vector<unsigned>{2});
  ASSERT_EQ(change_lines().size(), 2u);
  EXPECT_NE(change_lines()[1].find("boot[1]."), std::string::npos);
  // The need was 1 before and after, so it is the reload alone that led into the change path
  // again.
  EXPECT_EQ(t.node.core.last_need_detect, 1);
}

TEST_F(Cycle, ReloadOnANodeWithoutDetectionReLaysNothing) {
  bind_as("RE");
  port_elect_handle_timeout(t.node);
  detect_reload(t.node, nullptr);
  next_cycle();
  // The settle sleep comes first whatever the need: requested at 100, handled at 105, 2 seconds
  // left. The change path is then left out because the node did not detect before and does not
  // now.
  EXPECT_EQ(t.kernel.sleeps, std::vector<unsigned>{2});
  EXPECT_TRUE(change_lines().empty());
  EXPECT_EQ(t.node.core.last_need_detect, 0);
  EXPECT_EQ(t.node.core.first_cycle_done, 1);
}

// The reload's change path re-lays a detecting node; when the node stopped
// needing detection meanwhile, the same path leaves detection.
TEST_F(Cycle, AReloadThatFindsDetectionNoLongerNeededLeavesIt) {
  port_elect_handle_timeout(t.node);
  detect_reload(t.node, nullptr);
  // The binding changes after the request but before the cycle, so the need found in the cycle
  // decides. Both reasons together give one change line, not two, and the cycle after that adds
  // none.
  bind_as("RE");
  next_cycle();
  ASSERT_EQ(change_lines().size(), 2u);
  EXPECT_NE(change_lines()[1].find("boot[1]."), std::string::npos);
  EXPECT_EQ(t.node.core.last_need_detect, 0);
  next_cycle();
  EXPECT_EQ(change_lines().size(), 2u);
}

TEST_F(Cycle, BecomingARangeExtenderLeavesDetection) {
  port_elect_handle_timeout(t.node);
  bind_as("RE");
  next_cycle();
  ASSERT_EQ(change_lines().size(), 2u);
  EXPECT_NE(change_lines()[1].find("boot[1]."), std::string::npos);
  EXPECT_EQ(t.node.core.last_need_detect, 0);
  // Going back to AP makes detection necessary again, and entering it is a change just as leaving
  // it was: the count goes from 1 through 2 to 3.
  bind_as("AP");
  next_cycle();
  EXPECT_EQ(change_lines().size(), 3u);
  EXPECT_EQ(t.node.core.last_need_detect, 1);
}

// A stop signal that cuts the settle sleep short ends the cycle at once.
TEST_F(Cycle, SigtermDuringTheSettleSleepEndsTheCycle) {
  // The handler receives a signal number and no node, so the scope that ties it to t.node has to
  // exist before the signal is raised.
  SignalScope scope(t.node);
  port_elect_handle_timeout(t.node);
  detect_reload(t.node, nullptr);
  // The return value is the time not slept, as with sleep(): of the 2 seconds asked for, 1
  // remains, which marks the sleep as cut short.
  t.kernel.on_sleep = [](unsigned seconds) {
    port_elect_signal_handler(SIGTERM);
    return seconds - 1;
  };
  long before = t.kernel.now_us;
  next_cycle();
  EXPECT_EQ(t.kernel.sleeps, std::vector<unsigned>{2});
  EXPECT_EQ(t.kernel.now_us - before, 6 * 1000000LL);  // 5 to the cycle, 1 slept
  EXPECT_TRUE(t.loop.end_requested);
  // This is the line of the first cycle; the stopped one ended before it reached the change path.
  EXPECT_EQ(change_lines().size(), 1u);
  EXPECT_TRUE(stop_requested());
}

// Only a stop that cuts a settle sleep ends the cycle; with no sleep to cut
// the reload is carried out like any running cycle.
TEST_F(Cycle, AStopEndsTheCycleOnlyWhenItCutsTheSettleSleep) {
  struct Case {
    const char *what;
    int request_age;
    bool stop_before;        // already pending when the cycle starts
    bool stop_at_sleep_end;  // arrives as a full sleep ends
    std::vector<unsigned> sleeps;
    bool relaid;
  } cases[] = {
      {"no sleep due", 10, true, false, {}, true},
      {"sleep due", 3, true, false, {}, false},
      {"sleep not cut", 3, false, true, {4}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestNode t2;
    test::write_board(t2);
    // A stop must not carry over from one case to the next, since a pending one would suppress the
    // 4-second sleep that the last case expects. Node and scope are therefore set up anew for each
    // case.
    SignalScope scope(t2.node);
    port_elect_handle_timeout(t2.node);
    t2.kernel.advance(5);
    t2.node.core.reload_pending = 1;
    t2.node.core.reload_uptime = static_cast<int>(t2.kernel.now_us / 1000000 - c.request_age);
    // With the stop already pending, a sleep that is due is not even begun and the cycle ends.
    // With an age of 10 no sleep is due, so the same stop does not keep the reload from being
    // carried out.
    if (c.stop_before) port_elect_signal_handler(SIGTERM);
    if (c.stop_at_sleep_end)
      t2.kernel.on_sleep = [](unsigned) {
        port_elect_signal_handler(SIGTERM);
        // Nothing is left over, so the sleep ran its full 4 seconds and the stop did not cut it.
        return 0u;
      };
    port_elect_handle_timeout(t2.node);
    EXPECT_EQ(t2.kernel.sleeps, c.sleeps);
    // The request is used up even when the stop ends the cycle without re-laying the node.
    EXPECT_EQ(t2.node.core.reload_pending, 0);
    EXPECT_EQ(t2.console.matching(kChangeLine).size(), c.relaid ? 2u : 1u);
    EXPECT_TRUE(stop_requested());
  }
}

TEST_F(Cycle, OtherSignalsCutTheSleepButTheCycleGoesOn) {
  SignalScope scope(t.node);
  port_elect_handle_timeout(t.node);
  detect_reload(t.node, nullptr);
  t.kernel.on_sleep = [](unsigned seconds) {
    port_elect_signal_handler(SIGUSR1);
    // Reports that none of the 2 seconds was slept, the earliest possible interruption, and the
    // cycle still goes on to the change path.
    return seconds;
  };
  next_cycle();
  EXPECT_FALSE(t.loop.end_requested);
  EXPECT_EQ(change_lines().size(), 2u);
}

// The interface set-up runs again on every change after the first cycle.
TEST_F(Cycle, OnlyLaterChangesRepeatTheInterfaceSetUp) {
  port_elect_handle_timeout(t.node);
  EXPECT_TRUE(t.shell.matching("^mkdir -p /tmp/net/br-wan$").empty());
  bind_as("RE");
  next_cycle();
  EXPECT_EQ(t.shell.matching("^mkdir -p /tmp/net/br-wan$").size(), 1u);
}

TEST_F(Cycle, EnteringDetectionHandsTheIspVlanToTheModule) {
  test::BoardOptions o;
  o.isp_vlan = true;
  o.isp_vlan_id = 10;
  // Replaces the board from SetUp before the first cycle, since that cycle enters detection and
  // writes the id.
  test::write_board(t, o);
  port_elect_handle_timeout(t.node);
  EXPECT_EQ(t.shell.matching("^echo 10 > /proc/portelect/isp_vid$").size(), 1u);
}

TEST_F(Cycle, WithoutIspVlanNoIdIsWritten) {
  port_elect_handle_timeout(t.node);
  EXPECT_TRUE(t.shell.matching("isp_vid").empty());
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_NORMAL);
}

TEST_F(Cycle, TestModeReplacesTheWholeCycle) {
  with_mode("test1-board");
  detect_reload(t.node, nullptr);
  port_elect_handle_timeout(t.node);
  next_cycle();
  // Uptime, the first-cycle mark and the pending reload all stay as they were, because in test
  // mode none of the normal cycle's steps is reached. The switch flag is still set.
  EXPECT_EQ(t.node.core.last_uptime, 0);
  EXPECT_EQ(t.node.core.first_cycle_done, 0);
  EXPECT_EQ(t.node.core.reload_pending, 1);
  EXPECT_TRUE(t.kernel.sleeps.empty());
  EXPECT_TRUE(change_lines().empty());
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_APMODE_OR_RE);
}

TEST_F(Cycle, ApModeIsReadOnceForTheLifeOfTheProcess) {
  with_mode("apmode2");
  port_elect_handle_timeout(t.node);
  EXPECT_EQ(t.node.core.apmode_cached, 1);
  // The mode is gone from the board now, but the cached 1 keeps the need at 0 in later cycles.
  with_mode("");
  next_cycle();
  EXPECT_EQ(port_elect_need_detect(t.node), 0);
  EXPECT_TRUE(change_lines().empty());
}

TEST_F(Cycle, ANeighbourOnEthernetStopsDetectionWhileNotBound) {
  // The 2 is recorded as last_has_neigh 1. The bound call further down finds a 0 in the file, so a
  // 1 that is still there shows that it did not read the option.
  t.root.write("/etc/config/repacd", "config repacd 'repacd'\n\toption eth_HasNeigh '2'\n");
  EXPECT_EQ(port_elect_need_detect(t.node), 0);
  t.root.write("/tmp/is_binded", "1");
  t.root.write("/tmp/group-info", R"({"role":"AP"})");
  // Bound: the neighbour is not consulted and its hold is left as it was.
  t.root.write("/etc/config/repacd", "config repacd 'repacd'\n\toption eth_HasNeigh '0'\n");
  EXPECT_EQ(port_elect_need_detect(t.node), 1);
  EXPECT_EQ(t.node.config.last_has_neigh, 1);
}

}  // namespace
}  // namespace portelect
