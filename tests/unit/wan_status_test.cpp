// The IPv6 WAN status and its lanv6 edge detector, and the blobmsg sizes the
// route walk reports.
#include "src/config/wan_status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "portelect/config.h"
#include "src/config/blobmsg_size.h"
#include "src/config/json_text.h"
#include "src/core/signals.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// Compared as whole strings with the recorded shell commands, so any change in the wording or
// spacing of the issued command fails the tests below.
const char *const kDown = "ubus call network.interface.lanv6 down";
const char *const kUp = "ubus call network.interface.lanv6 up";

// "up" stays true whatever the state is, so a "disconnected" reply built here also checks that the
// state text outweighs "up".
std::string state_reply(const char *state) {
  return std::string(R"({"up":true,"state":")") + state + "\"}";
}

// Four polls see connected, connected, disconnected, connected. The first restarts lanv6 (down,
// one second, up), the second issues nothing because the restart was already done, the third only
// takes lanv6 down and arms the next restart, and the fourth restarts again. Repeating the restart
// on each poll would keep interrupting the LAN's IPv6.
TEST(WanV6, RestartsLanv6OncePerConnectedPeriodAndHoldsItDownOtherwise) {
  TestNode t;
  t.bus.set_status_seq("network.interface.wanv6",
                       {state_reply("connected"), state_reply("connected"),
                        state_reply("disconnected"), state_reply("connected")});
  std::vector<std::vector<std::string>> per_call;
  for (int i = 0; i < 4; ++i) {
    // Cleared before each poll so that per_call[i] holds the commands of that poll alone; the
    // order inside each list matters too.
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
  // Four polls have run by now, so a connection left open by even one of them would show here.
  EXPECT_EQ(t.bus.open_connections, 0);
}

// A state that is a number counts as no state, and there is no "up" to derive one from. The stored
// text becomes empty, and the flag, set beforehand so that its clearing is visible, returns to 0;
// the next connected reply would therefore restart lanv6.
TEST(WanV6, ReplyWithoutStateHoldsLanv6Down) {
  TestNode t;
  t.node.config.lanv6_reset_done = 1;
  t.bus.set_status("network.interface.wanv6", R"({"state":7})");
  ubus_get_internet_v6_info(t.node);
  EXPECT_STREQ(t.node.config.wanv6_state, "");
  EXPECT_EQ(t.node.config.lanv6_reset_done, 0);
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{kDown});
}

// Silence is not the same as a reply without a state: with nothing received, the last known state
// is kept and no command runs, so a brief gap on the bus does not take the LAN's IPv6 down. Both
// cases still return 0; only a failed connection gives -1.
TEST(WanV6, NoObjectOrNoReplyLeavesLanv6Alone) {
  TestNode t;
  std::snprintf(t.node.config.wanv6_state, 16, "%s", "connected");
  EXPECT_EQ(ubus_get_internet_v6_info(t.node), 0);  // no object
  // An empty sequence registers the object but gives it nothing to answer with, so the lookup
  // succeeds and the call brings no reply.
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

// A stock network service has no "state": up and pending stand for it.
TEST(WanV6, StockStatusGivesItsStateFromUpAndPending) {
  TestNode t;
  t.bus.set_status_seq("network.interface.wanv6",
                       {R"({"up":true,"pending":false,"available":true,"proto":"dhcpv6"})",
                        R"({"up":false,"pending":true,"available":true})",
                        R"({"up":true,"pending":false,"state":"disconnected"})"});
  // One entry per reply, in order. The third reply has "up" true and its own "state" of
  // "disconnected", and the explicit field wins.
  const char *want[] = {"connected", "connecting", "disconnected"};
  for (const char *state : want) {
    ubus_get_internet_v6_info(t.node);
    EXPECT_STREQ(t.node.config.wanv6_state, state);
  }
  // Only the first reply brings lanv6 up; "connecting" and "disconnected" both hold it down.
  EXPECT_EQ(t.shell.matching("lanv6 up").size(), 1u);
}

// The text is handed straight to the parser, without a bus. The stored value is compared as a
// whole, not by prefix: "connected-and-m" begins with "connected" but still holds lanv6 down.
TEST(WanV6, ALongStateIsCutTo15Characters) {
  TestNode t;
  __acquire_conf_v6(t.node, R"({"state":"connected-and-more-text"})");
  EXPECT_STREQ(t.node.config.wanv6_state, "connected-and-m");
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{kDown});
}

// Sizes checked against messages encoded by the real libubox.
TEST(BlobmsgSize, MatchesTheLibraryEncoding) {
  // Each attribute takes a 4-byte header, then a 2-byte name length, the name and its NUL padded
  // to 4, then the data, with the total padded to 4. For "wan" with "eth0.2": 4 + 8 (6 padded) + 7
  // = 19, padded to 20. Containers add the padded sizes of their members: the unnamed route table
  // is 8 + 24 + 28 = 60.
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
    // JSON null parses to a null pointer, which looks the same as a parse failure, so that one
    // case is exempt; the size function takes the null pointer as a null value of 8 bytes.
    ASSERT_TRUE(v || std::string(c.json) == "null") << c.json;
    EXPECT_EQ(blobmsg_attr_size(c.name, v.get()), c.size) << c.name << " " << c.json;
  }
}

}  // namespace
}  // namespace portelect

namespace portelect {
namespace {

const char *const kInternet = "network.interface.internet";
const char *const kWan = "network.interface.wan";

// The wan_type in network_sync decides which bus object is asked and whether the answer is
// retried. SetUp starts each test with "dhcp"; a test that needs another type calls wan_type again
// before its query, which overwrites the file.
class WanV4 : public ::testing::Test {
 protected:
  void wan_type(const std::string &type) {
    t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type '" + type + "'\n");
  }
  void SetUp() override { wan_type("dhcp"); }
  TestNode t;
  detect_conf_t conf = {};
};

TEST_F(WanV4, LastOfTwoDefaultRoutesGivesTheGateway) {
  t.node.core.debug_logging = 1;
  t.bus.set_status(kInternet, R"({"state":"connected","proto":"dhcp","route":[
      {"target":"0.0.0.0","nexthop":"10.0.0.1"},
      {"target":"10.0.0.0","mask":24,"nexthop":"0.0.0.0"},
      {"target":"0.0.0.0","nexthop":"10.0.0.254"}]})");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_STREQ(conf.gateway, "10.0.0.254");
  EXPECT_STREQ(conf.state, "connected");
  EXPECT_STREQ(conf.wan_proto, "dhcp");
  // Bytes of the array still to walk, as the blobmsg encoding has them.
  auto walked = t.console.matching("parsing route array: ");
  ASSERT_EQ(walked.size(), 3u);
  // The three entries encode to 60, 76 and 60 bytes. The count before each step is what remains:
  // 60 + 76 + 60 = 196, then 196 - 60 = 136, then 136 - 76 = 60. The middle entry is larger
  // because of its 16-byte "mask".
  EXPECT_NE(walked[0].find("array: 196"), std::string::npos);
  EXPECT_NE(walked[1].find("array: 136"), std::string::npos);
  EXPECT_NE(walked[2].find("array: 60"), std::string::npos);
  EXPECT_EQ(t.console.matching("set nexthop is ").size(), 2u);
  // The address in this message is the skipped route's target; its nexthop is 0.0.0.0.
  EXPECT_TRUE(t.console.contains("skip nexthop 10.0.0.0"));
  EXPECT_TRUE(t.console.contains("connect state is  connected"));
  EXPECT_EQ(t.bus.calls_to(kInternet), 1u);
  EXPECT_EQ(t.bus.open_connections, 0);
}

TEST_F(WanV4, IncompleteRoutesAndMissingAttributesLeaveTheirFields) {
  t.node.core.debug_logging = 1;
  std::snprintf(conf.gateway, sizeof(conf.gateway), "1.2.3.4");
  std::snprintf(conf.gw_mac, sizeof(conf.gw_mac), "keep");
  t.bus.set_status(kWan, R"({"proto":7,"route":[{"target":"0.0.0.0"},"text",[1],
      {"target":"0.0.0.0","nexthop":5}]})");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_STREQ(conf.gateway, "1.2.3.4");
  EXPECT_STREQ(conf.gw_mac, "keep");
  EXPECT_STREQ(conf.state, "0.0.0.0");
  EXPECT_STREQ(conf.wan_proto, "");
  // One for each of the four entries: no nexthop, a string, an array, and a nexthop that is a
  // number.
  EXPECT_EQ(t.console.matching("missing message").size(), 4u);
  EXPECT_TRUE(t.console.contains("network.interface.wan status: no state"));
  EXPECT_TRUE(t.console.contains("network.interface.wan status: no proto"));
}

// Wraps inner in the given number of array levels: nested(2, "1") gives [[1]].
std::string nested(int levels, const std::string &inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// None of these replies makes the call fail: it returns 0, and what cannot be read takes its
// default. The megabyte state is cut to 15 characters. Dropping one opening bracket from
// nested(40) leaves 39 opened and 40 closed, and then even the readable state and proto before it
// are discarded.
TEST_F(WanV4, RepliesOfAnyShapeAreSurvived) {
  t.node.core.debug_logging = 1;
  struct Case {
    std::string reply;
    const char *state;
    const char *proto;
  } cases[] = {
      {"{}", "0.0.0.0", ""},
      {"garbage", "0.0.0.0", ""},
      {"", "0.0.0.0", ""},
      {"[1,2]", "0.0.0.0", ""},
      {R"({"route":{"target":"0.0.0.0"}})", "0.0.0.0", ""},
      {R"({"state":"up","x":)" + nested(100) + "}", "up", ""},
      {R"({"state":")" + std::string(1 << 20, 's') + "\"}", "sssssssssssssss", ""},
      // Deep, and broken: still no reply.
      {R"({"state":"up","proto":"dhcp","x":)" + nested(40).substr(1) + "}", "0.0.0.0", ""},
  };
  for (const Case &c : cases) {
    t.bus.set_status(kInternet, c.reply);
    // Reset for each reply, so that a value left by the previous one cannot pass for this one's
    // result.
    conf = {};
    EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
    // The label is cut to 60 characters, or a failure would print the megabyte reply.
    EXPECT_STREQ(conf.state, c.state) << c.reply.substr(0, 60);
    EXPECT_STREQ(conf.wan_proto, c.proto) << c.reply.substr(0, 60);
  }
  EXPECT_TRUE(t.console.contains("network.interface.wan status: no route"));
}

// json-c gives up on a whole text nested deeper than 32 levels; a member the
// daemon never reads must not hide the ones it does.
TEST_F(WanV4, DeepMemberBesideTheStateLeavesTheReplyConnected) {
  // Brackets and an escaped quote in strings are not nesting.
  t.bus.set_status(kInternet, R"({"data":{"a":)" + nested(40, R"("]]\"[[")") +
                                  R"(},"state":"connected","proto":"dhcp","note":"[[{",)" +
                                  R"("route":[{"target":"0.0.0.0","nexthop":"10.0.0.1",)" +
                                  R"("x":)" + nested(40, "{}") + "}]}");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_STREQ(conf.state, "connected");
  EXPECT_STREQ(conf.wan_proto, "dhcp");
  // The route entry itself holds a deep member, so deep values must be passed over inside array
  // elements as well as at the top level.
  EXPECT_STREQ(conf.gateway, "10.0.0.1");

  t.bus.set_status("network.interface.wanv6", R"({"x":)" + nested(40) + R"(,"state":"connected"})");
  ubus_get_internet_v6_info(t.node);
  EXPECT_STREQ(t.node.config.wanv6_state, "connected");
}

TEST_F(WanV4, InternetObjectIsPreferredForOrdinaryTypes) {
  t.bus.set_status(kInternet, R"({"proto":"dhcp"})");
  t.bus.set_status(kWan, R"({"proto":"other"})");
  ubus_get_internet_info(t.node, &conf);
  EXPECT_EQ(t.bus.calls_to(kInternet), 1u);
  EXPECT_EQ(t.bus.calls_to(kWan), 0u);
  EXPECT_STREQ(conf.vpn_proto, "");
}

// The internet object exists and would answer, yet it must not be asked: for a tunnel type the wan
// object is the only source.
TEST_F(WanV4, TunnelsAskTheWanObject) {
  wan_type("pptp");
  t.bus.set_status(kInternet, R"({"proto":"dhcp"})");
  t.bus.set_status(kWan, R"({"proto":"pptp"})");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_EQ(t.bus.calls_to(kWan), 1u);
  EXPECT_EQ(t.bus.calls_to(kInternet), 0u);
  EXPECT_STREQ(conf.vpn_proto, "pptp");
  EXPECT_STREQ(conf.wan_proto, "pptp");
  ASSERT_EQ(t.bus.calls.size(), 1u);
  EXPECT_EQ(t.bus.calls[0].method, "status");
  EXPECT_EQ(t.bus.calls[0].msg, "");  // an empty message
}

// Unlike the ordinary types, a tunnel has no fallback: without the wan object nothing is called,
// vpn_proto stays empty and the result is still 0.
TEST_F(WanV4, TunnelWithoutWanObject) {
  wan_type("l2tp");
  t.bus.set_status(kInternet, R"({"proto":"dhcp"})");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_TRUE(t.console.contains("pptp/l2tp Failed to look up network wan object..."));
  EXPECT_STREQ(conf.vpn_proto, "");
  EXPECT_TRUE(t.bus.calls.empty());
}

// One first query and eight retries make nine calls, with a pause of 500000 microseconds before
// each retry, four seconds in all. When the retries run out, the last answer is kept although its
// protocol differs from the configured one.
TEST_F(WanV4, StaticWanAsksAgainUpToEightTimes) {
  wan_type("static");
  t.bus.set_status(kWan, R"({"proto":"dhcp","state":"connected"})");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);
  EXPECT_EQ(t.console.matching("detect_conf->wan_proto is dhcp, proto is static, try again").size(),
            8u);
  EXPECT_EQ(t.bus.calls_to(kWan), 9u);
  EXPECT_EQ(t.kernel.usleeps, std::vector<unsigned>(8, 500000));
  EXPECT_STREQ(conf.wan_proto, "dhcp");
}

TEST_F(WanV4, StaticWanStopsAskingOnceTheProtocolMatches) {
  wan_type("static");
  t.bus.set_status_seq(kWan,
                       {R"({"proto":"dhcp"})", R"({"proto":"dhcp"})", R"({"proto":"static"})"});
  ubus_get_internet_info(t.node, &conf);
  EXPECT_EQ(t.bus.calls_to(kWan), 3u);
  // The pauses fall only between queries: two mismatches give two pauses, and the matching third
  // reply returns at once.
  EXPECT_EQ(t.kernel.usleeps.size(), 2u);
  EXPECT_STREQ(conf.wan_proto, "static");
}

// The stop is already pending when the query starts. The first query and one pause still happen,
// then the loop ends instead of making the other eight calls.
TEST_F(WanV4, AStopSignalEndsTheStaticRetries) {
  wan_type("static");
  t.bus.set_status(kWan, R"({"proto":"dhcp"})");
  SignalScope scope(t.node);
  port_elect_signal_handler(SIGTERM);
  ubus_get_internet_info(t.node, &conf);
  EXPECT_EQ(t.bus.calls_to(kWan), 1u);
  EXPECT_EQ(t.kernel.usleeps.size(), 1u);
}

// netifd as a stock image runs it: no network_sync, the protocol in
// network.wan.proto, no "state" in the status, no internet object. The
// replies are the shapes netifd gives in each situation.
TEST(WanV4Stock, StateAndGatewayFromEachStatusShape) {
  struct Case {
    const char *what;
    const char *proto;  // network.wan.proto
    const char *reply;
    const char *state;
    const char *gateway;
  } cases[] = {
      {"dhcp bound", "dhcp",
       R"({"up":true,"pending":false,"available":true,"autostart":true,"dynamic":false,
           "uptime":12,"l3_device":"br-wan","proto":"dhcp","device":"br-wan",
           "ipv4-address":[{"address":"10.0.0.2","mask":24}],
           "route":[{"target":"0.0.0.0","mask":0,"nexthop":"10.0.0.1","source":"10.0.0.2/32"}],
           "dns-server":["10.0.0.1"],"data":{}})",
       "connected", "10.0.0.1"},
      {"dhcp server silent", "dhcp",
       R"({"up":false,"pending":true,"available":true,"autostart":true,"proto":"dhcp",
           "device":"br-wan","data":{}})",
       "connecting", ""},
      {"no link", "dhcp",
       R"({"up":false,"pending":false,"available":true,"autostart":true,"proto":"dhcp",
           "device":"br-wan","data":{}})",
       "disconnected", ""},
      {"static", "static",
       R"({"up":true,"pending":false,"available":true,"proto":"static","device":"br-wan",
           "ipv4-address":[{"address":"192.168.7.2","mask":24}],
           "route":[{"target":"0.0.0.0","mask":0,"nexthop":"192.168.7.1","source":"0.0.0.0/0"}]})",
       "connected", "192.168.7.1"},
      {"after wan down", "dhcp",
       R"({"up":false,"pending":false,"available":true,"autostart":false,"proto":"dhcp",
           "device":"br-wan","data":{}})",
       "disconnected", ""},
      {"no device", "dhcp",
       R"({"up":false,"pending":false,"available":false,"autostart":true,"proto":"dhcp",
           "errors":[{"subsystem":"interface","code":"NO_DEVICE"}],"data":{}})",
       "disconnected", ""},
      // The platform's own field wins where it is given.
      {"platform state", "dhcp", R"({"up":true,"state":"connecting","proto":"dhcp"})",
       "connecting", ""},
      {"up of another type", "dhcp", R"({"up":"yes","pending":true,"proto":"dhcp"})", "0.0.0.0",
       ""},
  };
  for (const Case &c : cases) {
    // A new node for each case, because the call count and the empty console checked below would
    // otherwise include earlier cases.
    TestNode t;
    t.root.write("/etc/config/network",
                 std::string("config interface 'wan'\n\toption proto '") + c.proto + "'\n");
    t.bus.set_status(kWan, c.reply);
    detect_conf_t conf = {};
    EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0) << c.what;
    EXPECT_STREQ(conf.state, c.state) << c.what;
    EXPECT_STREQ(conf.gateway, c.gateway) << c.what;
    EXPECT_STREQ(conf.wan_proto, c.proto) << c.what;
    EXPECT_EQ(t.bus.calls_to(kWan), 1u) << c.what;  // a static WAN is not asked again
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(t.console.lines.empty()) << c.what << ": " << t.console.lines.front();
    EXPECT_EQ(t.console.err, "") << c.what;
  }
}

// The steps build on each other: the bus stays unavailable for the last call, yet that call
// reports the missing wan_type, so the type is read before the connection is tried. A failed
// connection leaves conf as it was, unlike a reply without a state.
TEST_F(WanV4, FailuresAndTheirResults) {
  t.node.core.debug_logging = 1;
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), 0);  // no object at all
  EXPECT_TRUE(t.console.contains("Failed to look up network wan object..."));
  EXPECT_EQ(ubus_get_internet_info(t.node, nullptr), -1);
  t.bus.available = false;
  std::snprintf(conf.state, sizeof(conf.state), "untouched");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), -1);
  EXPECT_TRUE(t.console.contains("Failed to connect to ubus..."));
  EXPECT_STREQ(conf.state, "untouched");
  t.root.remove("/etc/config/network_sync");
  EXPECT_EQ(ubus_get_internet_info(t.node, &conf), -1);
  EXPECT_TRUE(t.console.contains("Failed to get wan_type..."));
}

}  // namespace
}  // namespace portelect
