// The IPv6 WAN status and its lanv6 edge detector, and the blobmsg sizes the
// route walk reports.
#include "src/config/wan_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "portelect/config.h"
#include "src/config/blobmsg_size.h"
#include "src/config/json_text.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

const char *const kDown = "ubus call network.interface.lanv6 down";
const char *const kUp = "ubus call network.interface.lanv6 up";

std::string state_reply(const char *state) {
  return std::string(R"({"up":true,"state":")") + state + "\"}";
}

TEST(WanV6, RestartsLanv6OncePerConnectedPeriodAndHoldsItDownOtherwise) {
  TestNode t;
  t.bus.set_status_seq("network.interface.wanv6",
                       {state_reply("connected"), state_reply("connected"),
                        state_reply("disconnected"), state_reply("connected")});
  std::vector<std::vector<std::string>> per_call;
  for (int i = 0; i < 4; ++i) {
    t.shell.clear();
    EXPECT_EQ(ubus_get_internet_v6_info(t.node), 0);
    per_call.push_back(t.shell.commands);
  }
  std::vector<std::string> restart{kDown, "sleep 1", kUp};
  EXPECT_EQ(per_call[0], restart);
  EXPECT_TRUE(per_call[1].empty());
  EXPECT_EQ(per_call[2], std::vector<std::string>{kDown});
  EXPECT_EQ(per_call[3], restart);
  EXPECT_EQ(t.console.matching("wanv6 is up, need reset lanv6...").size(), 2u);
  EXPECT_STREQ(t.node.config.wanv6_state, "connected");
  EXPECT_EQ(t.bus.last_socket_path, "/var/run/ubus/ubus.sock");
  EXPECT_EQ(t.bus.open_connections, 0);
}

TEST(WanV6, ReplyWithoutStateHoldsLanv6Down) {
  TestNode t;
  t.node.config.lanv6_reset_done = 1;
  t.bus.set_status("network.interface.wanv6", R"({"state":7,"up":false})");
  ubus_get_internet_v6_info(t.node);
  EXPECT_STREQ(t.node.config.wanv6_state, "");
  EXPECT_EQ(t.node.config.lanv6_reset_done, 0);
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{kDown});
}

TEST(WanV6, NoObjectOrNoReplyLeavesLanv6Alone) {
  TestNode t;
  std::snprintf(t.node.config.wanv6_state, 16, "%s", "connected");
  EXPECT_EQ(ubus_get_internet_v6_info(t.node), 0);  // no object
  t.bus.set_status_seq("network.interface.wanv6", {});
  EXPECT_EQ(ubus_get_internet_v6_info(t.node), 0);  // no reply
  EXPECT_TRUE(t.shell.commands.empty());
  EXPECT_STREQ(t.node.config.wanv6_state, "connected");
  EXPECT_TRUE(t.console.lines.empty());
}

TEST(WanV6, NoBusGivesMinusOneWithADebugLine) {
  TestNode t;
  t.node.core.debug_logging = 1;
  t.bus.available = false;
  EXPECT_EQ(ubus_get_internet_v6_info(t.node), -1);
  EXPECT_TRUE(t.console.contains("Failed to connect to ubus..."));
}

TEST(WanV6, ALongStateIsCutTo15Characters) {
  TestNode t;
  __acquire_conf_v6(t.node, R"({"state":"connected-and-more-text"})");
  EXPECT_STREQ(t.node.config.wanv6_state, "connected-and-m");
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{kDown});
}

// Sizes checked against messages encoded by the real libubox.
TEST(BlobmsgSize, MatchesTheLibraryEncoding) {
  struct Case {
    const char *name;
    const char *json;
    size_t size;
  } cases[] = {
      {"", R"({"target":"0.0.0.0","nexthop":"10.0.0.1"})", 60},
      {"route", R"([{"target":"0.0.0.0","nexthop":"10.0.0.1"}])", 72},
      {"b1", "true", 16},
      {"i32", "-5", 16},
      {"i64", "78187493530", 20},
      {"d", "1.5", 16},
      {"n", "null", 8},
      {"", R"("noname")", 16},
      {"", "{}", 8},
      {"wan", R"("eth0.2")", 20},
  };
  for (const Case &c : cases) {
    JsonPtr v = parse_json(c.json, std::strlen(c.json));
    ASSERT_TRUE(v || std::string(c.json) == "null") << c.json;
    EXPECT_EQ(blobmsg_attr_size(c.name, v.get()), c.size) << c.name << " " << c.json;
  }
}

}  // namespace
}  // namespace portelect
