// The daemon on a stock network service: no network_sync, netifd's own
// status replies (no "state"), no "disconnect", bridges that netifd re-makes.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "platform/host/host_platform.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"

namespace portelect {
namespace {

using test::stock_status_json;
using test::TestNode;

const char *const kWan = "network.interface.wan";

class StockNode : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BoardOptions o;
    o.stock = true;
    test::write_board(t, o);
    t.shell.answer("port_detect\\.sh", "0\n");
    t.bus.set_status(kWan, stock_status_json("dhcp", false, false));
    ASSERT_EQ(bridge_handle_init(t.node), 0);
    port_elect_handle_timeout(t.node);
  }
  void cycle() {
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
  }
  // A DHCP uplink on switch port 2, its reply seen by the module on eth0.2,
  // and on eth0 once the WAN layout names the port so.
  void plug_uplink() {
    t.shell.answer("port_detect\\.sh 2$", "1\n");
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    t.kernel.add_device("eth0", PRIV_FLAG_DHCP);
    for (const char *lan : {"eth1.1", "eth1.3", "eth1.4"}) t.kernel.add_device(lan);
  }
  TestNode t;
};

TEST_F(StockNode, ConnectsOnAWorkingDhcpUplinkWithoutComplaint) {
  plug_uplink();
  t.bus.set_status(kWan, stock_status_json("dhcp", true, false, "10.0.0.1"));
  t.console.clear();
  cycle();
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(t.node.ports.if_array[1].is_wan, 1);
  EXPECT_STREQ(t.node.detect.detect_conf.state, "connected");
  EXPECT_STREQ(t.node.detect.detect_conf.gateway, "10.0.0.1");
  EXPECT_FALSE(t.console.contains("Failed to get wan_type"));
}

// pending is "connecting": a connection that was up survives one such run,
// not two, as with the platform's own state.
TEST_F(StockNode, PendingCountsAsConnectingAndNoLinkAsDisconnected) {
  plug_uplink();
  t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
  cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
  t.bus.set_status(kWan, stock_status_json("dhcp", false, true));
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 1);
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 0);
  EXPECT_EQ(t.node.detect.last_status, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");

  t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
  cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
  t.bus.set_status(kWan, stock_status_json("dhcp", false, false));
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 0);
  EXPECT_EQ(t.node.detect.last_status, STATUS_DOWN);
}

// The methods a bus object was called with, "status" left out.
std::vector<std::string> methods_on(const test::FakeBus &bus, const std::string &path) {
  std::vector<std::string> out;
  for (const auto &c : bus.calls)
    if (c.path == path && c.method != "status") out.push_back(c.method);
  return out;
}

// Connected, yet no port shows an answer: the dial is restarted every
// cycle. netifd refuses "disconnect"; "down" then "up" make it dial afresh.
// The ubus tool's "Method not found": 3 on a terminal, -3 (253) otherwise.
class StockDialRestart : public StockNode, public ::testing::WithParamInterface<int> {};

TEST_P(StockDialRestart, WithoutDisconnectBringsTheWanDownAndUp) {
  t.shell.status("^ubus call network\\.interface\\.wan disconnect$", GetParam() << 8);
  t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
  t.bus.answer_bare(kWan, {"up", "down", "renew", "restart"});
  t.shell.clear();
  t.bus.calls.clear();
  cycle();
  EXPECT_TRUE(t.console.contains("restart the dial again."));
  EXPECT_EQ(t.shell.matching("disconnect").size(), 1u);
  EXPECT_TRUE(t.shell.matching("network reload").empty());
  EXPECT_EQ(methods_on(t.bus, kWan), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(t.console.matching("has no disconnect").size(), 1u);
  EXPECT_EQ(t.node.detect.dial_restarts, 1);

  // Known now: the refused method is not asked again.
  t.shell.clear();
  t.bus.calls.clear();
  cycle();
  EXPECT_EQ(t.node.detect.dial_restarts, 2);
  EXPECT_TRUE(t.shell.matching("ubus call").empty());
  EXPECT_EQ(methods_on(t.bus, kWan), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(t.console.matching("has no disconnect").size(), 1u);
  EXPECT_EQ(t.bus.open_connections, 0);
}

INSTANTIATE_TEST_SUITE_P(ExitStatus, StockDialRestart, ::testing::Values(3, 253));

// The platform's service takes "disconnect": its four commands, every time.
TEST(PlatformManager, DialRestartKeepsTheDisconnectCommands) {
  TestNode t;
  test::write_board(t);
  t.shell.answer("port_detect\\.sh", "0\n");
  t.bus.set_status("network.interface.internet", test::wan_status_json("dhcp", "connected"));
  t.bus.answer_bare(kWan, {"up", "down"});
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  const std::vector<std::string> restart = {"ubus call network.interface.wan disconnect",
                                            "ubus call network.interface.wanv6 disconnect",
                                            "ubus call network.interface.internet disconnect",
                                            "ubus call network reload"};
  for (int i = 0; i < 2; ++i) {
    t.shell.clear();
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
    EXPECT_EQ(t.shell.matching("^ubus call"), restart);
  }
  EXPECT_EQ(t.node.detect.dial_restarts, 2);
  EXPECT_TRUE(methods_on(t.bus, kWan).empty());
}

// A node that is UP on eth0, its other ports in br-lan, as sysfs shows them.
class HeldLayout : public StockNode {
 protected:
  void SetUp() override {
    StockNode::SetUp();
    plug_uplink();
    t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
    cycle();
    ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
    ASSERT_EQ(t.bridges.master("eth0"), "br-wan");
    for (const char *lan : {"eth1.1", "eth1.3", "eth1.4"}) ASSERT_EQ(t.bridges.master(lan), "br-lan");
    t.shell.clear();
    t.console.clear();
  }
  std::vector<std::string> undone_lines() const {
    return t.console.matching("port layout undone by another program");
  }
};

TEST_F(HeldLayout, AnIntactLayoutCostsNoCommand) {
  hold_layout(t.node);
  EXPECT_TRUE(t.shell.commands.empty());
  cycle();
  EXPECT_TRUE(t.shell.matching("brctl").empty());
  EXPECT_TRUE(undone_lines().empty());
}

// What netifd does to the bridges it owns, and what the next cycle puts back.
TEST_F(HeldLayout, WhatTheManagerUndidComesBackWithOneLine) {
  struct Case {
    const char *what;
    const char *bridge;  // the bridge netifd re-makes
    std::vector<std::string> configured;
    std::vector<std::string> moves;
  } cases[] = {
      {"wan restart", "br-wan", {"eth0.4"},
       {"brctl delif br-lan 'eth0'", "brctl delif br-iptv 'eth0'", "brctl addif br-wan 'eth0'",
        "echo 0 > /sys/class/net/br-wan/brif/'eth0'/isolated"}},
      {"lan save", "br-lan", {"eth1.1"},
       {"brctl delif br-wan 'eth1.3'", "brctl delif br-iptv 'eth1.3'",
        "brctl addif br-lan 'eth1.3'", "brctl delif br-wan 'eth1.4'",
        "brctl delif br-iptv 'eth1.4'", "brctl addif br-lan 'eth1.4'"}},
  };
  for (const Case &c : cases) {
    t.bridges.remake(c.bridge, c.configured);
    t.shell.clear();
    t.console.clear();
    cycle();
    EXPECT_EQ(t.shell.matching("brctl|isolated"), c.moves) << c.what;
    ASSERT_EQ(undone_lines().size(), 1u) << c.what;
    EXPECT_EQ(t.bridges.master("eth0"), "br-wan") << c.what;
    for (const char *lan : {"eth1.1", "eth1.3", "eth1.4"})
      EXPECT_EQ(t.bridges.master(lan), "br-lan") << c.what << " " << lan;
    EXPECT_EQ(t.node.detect.last_status, STATUS_UP) << c.what;
    // Held again: the next cycle has nothing to do.
    t.shell.clear();
    t.console.clear();
    cycle();
    EXPECT_TRUE(t.shell.matching("brctl").empty()) << c.what;
    EXPECT_TRUE(undone_lines().empty()) << c.what;
  }
}

// A LAN save that finds a configured port of br-lan busy in br-wan leaves
// it there, set down: the port is brought up again, once, with one line.
TEST_F(HeldLayout, APortLeftDownInItsBridgeIsBroughtUp) {
  for (const char *dev : {"eth0", "eth1.1", "eth1.3", "eth1.4"}) t.bridges.set_up(dev, true);
  cycle();
  EXPECT_TRUE(t.shell.matching("ifconfig").empty());

  t.bridges.set_up("eth0", false);
  t.shell.clear();
  cycle();
  EXPECT_EQ(t.shell.matching("ifconfig"), (std::vector<std::string>{"ifconfig 'eth0' up"}));
  EXPECT_TRUE(t.shell.matching("brctl").empty());
  ASSERT_EQ(undone_lines().size(), 1u);
  EXPECT_NE(undone_lines()[0].find("eth0 up"), std::string::npos) << undone_lines()[0];

  t.shell.clear();
  t.console.clear();
  cycle();
  EXPECT_TRUE(t.shell.matching("ifconfig").empty());
  EXPECT_TRUE(undone_lines().empty());
  EXPECT_EQ(t.kernel.open_sockets, 0);
}

// The check asks the kernel for a port's flags by ioctl: its IFF_UP is the
// one sysfs shows, and a device that is not there gives an error (the
// check then takes it as up).
TEST(HeldLayoutKernel, FlagsByIoctlAreTheOnesSysfsShows) {
  HostKernel kernel;
  const int fd = kernel.socket_open();
  ASSERT_GE(fd, 0);
  unsigned flags = 0;
  ASSERT_EQ(kernel.link_flags(fd, "lo", &flags), 0);
  std::string text;
  std::ifstream("/sys/class/net/lo/flags") >> text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(flags & IFF_UP, std::stoul(text, nullptr, 16) & IFF_UP);
  EXPECT_NE(flags & IFF_LOOPBACK, 0u);
  EXPECT_EQ(kernel.link_flags(fd, "no-such-dev0", &flags), ENODEV);
  kernel.socket_close(fd);
}

// A port another component put into its own bridge is its owner's; a port
// the manager put into the other of the two is brought back.
TEST_F(HeldLayout, OtherBridgesAreLeftAloneAndTheWrongOneIsMended) {
  t.bridges.set_master("eth1.3", "br-iptv");
  hold_layout(t.node);
  EXPECT_TRUE(t.shell.commands.empty());
  t.bridges.set_master("eth1.3", "br-lan");

  t.bridges.set_master("eth1.4", "br-wan");
  hold_layout(t.node);
  EXPECT_EQ(t.shell.matching("brctl"),
            (std::vector<std::string>{"brctl delif br-wan 'eth1.4'", "brctl delif br-iptv 'eth1.4'",
                                      "brctl addif br-lan 'eth1.4'"}));
  EXPECT_EQ(t.bridges.master("eth1.4"), "br-lan");
}

// A bridge being re-made is waited for; a move that does not take is tried
// three times, then about once a minute.
TEST_F(HeldLayout, RestoresWaitForTheBridgeAndBackOffWhenRefused) {
  t.bridges.remove_bridge("br-wan");
  for (int i = 0; i < 3; ++i) hold_layout(t.node);
  EXPECT_TRUE(t.shell.commands.empty());
  t.bridges.remake("br-wan", {});
  hold_layout(t.node);
  EXPECT_EQ(t.bridges.master("eth0"), "br-wan");
  t.shell.clear();
  t.console.clear();
  hold_layout(t.node);  // held: the count starts afresh
  EXPECT_TRUE(t.shell.commands.empty());

  t.bridges.set_master("eth0", "");
  t.bridges.busy.insert("eth0");
  std::vector<int> tried;
  for (int i = 1; i <= 30; ++i) {
    t.shell.clear();
    hold_layout(t.node);
    if (!t.shell.matching("addif br-wan 'eth0'").empty()) tried.push_back(i);
  }
  EXPECT_EQ(tried, (std::vector<int>{1, 2, 3, 15, 27}));
  EXPECT_EQ(undone_lines().size(), 5u);
}

// Between the manager's change and the next cycle, the status object tells
// what the kernel has, not what the daemon did last.
TEST_F(HeldLayout, TheStatusObjectReportsTheBridgesAsTheKernelHasThem) {
  t.bridges.remake("br-lan", {"eth1.1"});
  char buf[STATUS_JSON_MAX];
  ASSERT_GT(status_json(t.node, buf, sizeof(buf)), 0);
  const std::string json(buf);
  EXPECT_NE(json.find(R"("device":"eth1.1","link":false,"bridge":"br-lan")"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("device":"eth1.3","link":false,"bridge":"")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("device":"eth0","link":true,"bridge":"br-wan")"), std::string::npos)
      << json;
}

}  // namespace
}  // namespace portelect
