#include <gtest/gtest.h>

#include <cstring>

#include "board.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "switch_board.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

const uint8_t *const kGwMac = test::kGatewayMac;
using test::wan_status_json;

// The bridge each entry was moved into, in table order.
std::string layout(const Node &node) {
  std::string s;
  for (int i = 0; i < node.ports.if_array_num; ++i) {
    unsigned b = node.ports.if_array[i].bridgePort;
    s += b == BRIDGE_PORT_WAN ? 'W' : b == BRIDGE_PORT_LAN ? 'L' : '-';
  }
  return s;
}

// Registers the devices the switch writers create on the standard board.
void add_switch_devices(test::TestPlatform &t) {
  t.kernel.add_device("eth0");
  for (int i = 1; i <= 4; ++i) t.kernel.add_device("eth1." + std::to_string(i));
}

// A 4-port node laid out for detection by the start-up: every port in br-wan.
struct StatusMachine : ::testing::Test {
  StatusMachine() {
    test::write_board(t);
    add_switch_devices(t);
    EXPECT_EQ(bridge_handle_init(t.node), 0);
    Node &n = t.node;
    n.core.debug_logging = 1;
    for (int i = 0; i < n.ports.if_array_num; ++i) n.ports.if_array[i].carrier = 1;
    n.ports.br_wan_carrier = 1;
  }

  void wan_type(const std::string &type) {
    t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type '" + type + "'\n");
  }
  void wan(const std::string &proto, const std::string &state, const std::string &gateway = "") {
    t.bus.set_status("network.interface.internet", wan_status_json(proto, state, gateway));
  }
  void run(int reload = 0) {
    record_polled_links(t.node);  // as the cycle's poll leaves them
    t.shell.clear();
    t.console.clear();
    update_detect_status(t.node, reload);
  }
  bool ran(const std::string &pattern) const { return !t.shell.matching(pattern).empty(); }
  std::string result() const { return t.root.read("/tmp/portElection"); }

  TestNode t;
  DetectState &d = t.node.detect;
};

TEST_F(StatusMachine, DhcpAnswerOnConnectedWanBringsTheStatusUp) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(result(), "0");
  EXPECT_EQ(layout(t.node), "LWLL");
  EXPECT_EQ(get_wan_link_status(t.node), 1);
  ASSERT_GE(t.shell.commands.size(), 2u);
  const auto &c = t.shell.commands;
  EXPECT_EQ(c[c.size() - 2], "/etc/init.d/iptv reload &");
  EXPECT_EQ(c[c.size() - 1], "/etc/init.d/qos reload &");
  EXPECT_TRUE(t.console.contains(
      "portElect reasult : ConnectStatus=1, haveWanDev=1, dial_status=1,last_status=DOWN, "
      "ether_status=UP"));
}

TEST_F(StatusMachine, NoCarrierOnBrWanKeepsTheStatusDown) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  t.node.ports.br_wan_carrier = 0;
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
  EXPECT_FALSE(ran("iptv"));
}

TEST_F(StatusMachine, StaysDownWhenReselectionFails) {
  wan_type("static");
  wan("static", "connected", "192.168.1.1");
  t.kernel.add_arp("br-wan", "192.168.1.1", kGwMac);
  t.shell.answer("showmacs", "");  // br-wan has not learnt the gateway

  run();  // first run after start: the gateway is probed at once
  EXPECT_TRUE(ran("^arping -fq '192.168.1.1' -I 'br-wan' -c 1$"));
  EXPECT_STREQ(d.detect_conf.gw_mac, "00:11:22:aa:bb:cc");
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  // No WAN port laid out: the result says so too.
  EXPECT_EQ(result(), "1");
  EXPECT_TRUE(ran("^/etc/init.d/iptv reload &$"));
  EXPECT_TRUE(ran("^/etc/init.d/qos reload &$"));

  run();  // the next run tries the selection again
  EXPECT_TRUE(ran("showmacs"));
  EXPECT_EQ(d.last_status, STATUS_DOWN);
}

TEST_F(StatusMachine, StaticGatewayFoundBehindABridgePortBecomesTheWan) {
  wan_type("static");
  wan("static", "connected", "192.168.1.1");
  t.kernel.add_arp("br-wan", "192.168.1.1", kGwMac);
  t.shell.answer("showmacs", "2\n");
  t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
  t.shell.answer("showstp br-lan", "br-wan\neth0.1 (1)\neth0.3 (2)\neth0.4 (3)\neth0.2 (4)\n");
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(t.node.ports.if_array[2].dialed, 1);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "3");
  EXPECT_EQ(get_wan_link_status(t.node), 1);

  run();  // the kept port's link is seen as 1
  EXPECT_EQ(d.last_wan_link_status, 1);

  // The kept port loses its link: the layout is reset for a new search.
  t.node.ports.if_array[2].carrier = 0;
  run();
  EXPECT_EQ(d.last_wan_link_status, 2);
  // A reset layout has no WAN port: not connected.
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(t.node.ports.if_array[2].dialed, 0);
}

TEST_F(StatusMachine, ConnectingIsBridgedOverOnceOnly) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.bus.set_status_seq("network.interface.internet",
                       {wan_status_json("dhcp", "connected"), wan_status_json("dhcp", "connecting"),
                        wan_status_json("dhcp", "connecting")});
  run();
  EXPECT_EQ(d.last_dial_status, 1);
  run();
  EXPECT_EQ(d.last_dial_status, 1);
  EXPECT_EQ(d.last_status, STATUS_UP);
  run();
  EXPECT_EQ(d.last_dial_status, 0);
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
  // The kept port still has link: no reset on the way down.
  EXPECT_FALSE(t.console.contains("is not static, clear dialed flag"));
  EXPECT_EQ(layout(t.node), "LWLL");
}

TEST_F(StatusMachine, DialStatusTable) {
  struct Case {
    const char *state;
    int last_dial, connecting_seen;
    const char *v6_state;
    int dial, seen_after;
  } cases[] = {
      {"connected", 0, 1, "", 1, 0},    {"disconnected", 1, 1, "connected", 1, 0},
      {"disconnected", 1, 1, "", 0, 1}, {"disconnecting", 1, 0, "", 0, 0},
      {"connecting", 1, 1, "", 0, 0},   {"connecting", 1, 0, "", 1, 1},
      {"connecting", 0, 0, "", 0, 0},   {"", 1, 1, "", 1, 1},
      {"whatever", 0, 0, "", 0, 0},
  };
  for (const auto &c : cases) {
    TestNode t2;
    test::write_board(t2);
    t2.bus.set_status("network.interface.internet", wan_status_json("dhcp", c.state));
    if (c.v6_state[0])
      t2.bus.set_status("network.interface.wanv6",
                        "{\"state\":\"" + std::string(c.v6_state) + "\"}");
    t2.node.detect.last_dial_status = c.last_dial;
    t2.node.detect.connecting_seen = c.connecting_seen;
    t2.node.detect.last_status = STATUS_UP;  // no WAN search
    update_detect_status(t2.node, 0);
    EXPECT_EQ(t2.node.detect.last_dial_status, c.dial) << c.state << " " << c.v6_state;
    EXPECT_EQ(t2.node.detect.connecting_seen, c.seen_after) << c.state << " " << c.v6_state;
  }
}

TEST_F(StatusMachine, VpnToNoneVpnDropsTheWanDevice) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  ASSERT_EQ(d.last_status, STATUS_UP);

  wan_type("pptp");
  t.bus.set_status("network.interface.wan", wan_status_json("pptp", "connected"));
  run();
  EXPECT_STREQ(d.detect_conf.vpn_proto, "pptp");
  EXPECT_EQ(d.last_status, STATUS_UP);

  wan_type("dhcp");
  run();
  EXPECT_TRUE(t.console.contains("from vpn to none vpn."));
  EXPECT_EQ(d.last_have_wan_dev, 0);
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
}

TEST_F(StatusMachine, LinkGoingFromOneToTwoWhileUpResetsTheLayout) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  run();
  ASSERT_EQ(d.last_status, STATUS_UP);
  ASSERT_EQ(d.last_wan_link_status, 1);

  // A reload makes the search run again; the kept port has lost its link.
  t.node.ports.if_array[1].carrier = 0;
  run(1);
  EXPECT_TRUE(t.console.contains(" is not static, clear dialed flag"));
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(t.kernel.flags("eth0.2") & PRIV_FLAG_DETECT_MASK, 0u);
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(d.last_wan_link_status, 2);
}

TEST_F(StatusMachine, UpToDownWithoutLinkResetsTheLayout) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  ASSERT_EQ(layout(t.node), "LWLL");
  set_wan_link_status(t.node, 2);
  wan("dhcp", "disconnected");
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(d.last_wan_link_status, 2);
}

TEST_F(StatusMachine, RestartsTheDialWhenTheConnectionIsUpButNoPortAnswered) {
  wan("dhcp", "connected");
  run();
  EXPECT_TRUE(t.console.contains("restart the dial again."));
  const auto &c = t.shell.commands;
  ASSERT_GE(c.size(), 4u);
  std::vector<std::string> tail(c.end() - 4, c.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ubus call network.interface.wan disconnect",
                                            "ubus call network.interface.wanv6 disconnect",
                                            "ubus call network.interface.internet disconnect",
                                            "ubus call network reload"}));
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_FALSE(ran("^/etc/init.d/iptv"));
}

// Two ports answered, but the lease's ISP sits behind neither (its cable
// moved, or a mark outlived its link): the second such selection restarts
// the dial from a reset layout instead of staying down for good.
TEST_F(StatusMachine, LeaseBehindNoAnsweringPortRestartsTheDial) {
  t.kernel.add_device("eth0.1", PRIV_FLAG_DHCP);
  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
  wan("dhcp", "connected", "198.51.100.1");
  t.kernel.add_arp("br-wan", "198.51.100.1", kGwMac);
  t.shell.answer("showmacs", "2\n");  // learnt behind eth0.2, which did not answer
  t.shell.answer("showstp br-wan \\| awk", "eth0.2\n");

  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(d.dial_restarts, 0);
  EXPECT_FALSE(ran("^ubus call network reload$"));

  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(d.dial_restarts, 1);
  EXPECT_EQ(d.dial_restart_reason, DialRestartReason::LeaseUnplaced);
  EXPECT_TRUE(ran("^ubus call network.interface.wan disconnect$"));
  EXPECT_TRUE(ran("^ubus call network reload$"));
  EXPECT_EQ(layout(t.node), "WWWW");  // searching again
  EXPECT_EQ(d.lease_unplaced, 0);
}

TEST_F(StatusMachine, ForcedWanIsAppliedOnceAndHoldsUntilRemoved) {
  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);  // the forced entry answers
  t.node.ports.if_array[2].wanv4 = 1;              // and its last probe saw it
  wan("dhcp", "disconnected");
  run();
  ASSERT_EQ(layout(t.node), "WWWW");
  std::strcpy(t.node.core.force_wan_name, "eth0.3");
  t.node.core.force_wan_changed = 1;
  run();
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(d.auto_detect, 0);
  EXPECT_EQ(d.force_pending, 0);
  EXPECT_EQ(t.node.core.force_wan_changed, 0);

  // Held: nothing is re-laid while the layout stands.
  run();
  run();
  EXPECT_TRUE(t.shell.commands.empty());
  EXPECT_EQ(result(), "1");  // the network service is not connected

  // The status is the forced port's: its link and the connection on it.
  wan("dhcp", "connected");
  run();
  EXPECT_EQ(result(), "0");
  t.node.ports.if_array[2].carrier = 0;
  run();
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  t.node.ports.if_array[2].carrier = 1;
  run();
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(t.shell.commands.empty());

  // A re-layout (a reload's set-up, a reset) does not undo the force: the
  // next run lays it out again, the switch table with it.
  t.node.ports.if_array[2].wanv4 = 0;  // a rebuilt table knows no answer
  mv_all_if_br_wan(t.node);
  set_switch_vlan(t.node, SET_FLAG_NORMAL);
  ASSERT_EQ(layout(t.node), "WWWW");
  for (int i = 0; i < 4; ++i) t.node.ports.if_array[i].carrier = 1;  // the cycle's poll
  run();
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_DIALED);
  EXPECT_TRUE(ran("^swconfig dev 'switch1' load"));
  EXPECT_EQ(result(), "0");

  t.node.core.force_wan_name[0] = '\0';
  t.node.core.force_wan_changed = 1;
  run();
  EXPECT_EQ(d.auto_detect, 1);
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(d.last_status, STATUS_DOWN);
}

// A rebuilt table without the forced entry (the ISP VLAN's device, once the
// VLAN is off, is cut with the entries past the board's ports): the force
// ends, and the search goes on instead of a held UP with no WAN port. A
// later name still waiting for its answer waits on.
TEST(StatusMachineForce, ForceWhoseEntryLeftTheTableEnds) {
  for (const char *pending : {"", "eth0.2"}) {
    SCOPED_TRACE(*pending ? "with a name pending" : "alone");
    TestNode t;
    test::write_board(t);
    add_switch_devices(t);
    ASSERT_EQ(bridge_handle_init(t.node), 0);
    for (int i = 0; i < 4; ++i) t.node.ports.if_array[i].carrier = 1;
    t.node.ports.br_wan_carrier = 1;
    t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
    t.node.ports.if_array[3].wanv4 = 1;
    t.bus.set_status("network.interface.internet", wan_status_json("dhcp", "connected"));
    std::strcpy(t.node.core.force_wan_name, "eth0.4");
    t.node.core.force_wan_changed = 1;
    update_detect_status(t.node, 0);
    ASSERT_EQ(layout(t.node), "LLLW");
    if (*pending) {
      std::strcpy(t.node.core.force_wan_name, pending);  // no answer on it
      t.node.core.force_wan_changed = 1;
      update_detect_status(t.node, 0);
      ASSERT_EQ(t.node.detect.force_pending, 1);
      ASSERT_EQ(t.node.detect.auto_detect, 0);
    }

    // A re-layout whose rebuilt table has three entries.
    t.root.write("/etc/config/network", test::network_package(3, false, 10));
    mv_all_if_br_wan(t.node);
    set_switch_vlan(t.node, SET_FLAG_NORMAL);
    ASSERT_EQ(t.node.ports.if_array_num, 3);
    t.shell.clear();
    t.console.clear();
    update_detect_status(t.node, 0);
    EXPECT_TRUE(t.console.contains(*pending ? "that force ends" : "no such interface any more"));
    EXPECT_STREQ(t.node.core.force_wan_name, pending);
    EXPECT_EQ(t.node.detect.force_pending, *pending ? 1 : 0);
    EXPECT_EQ(t.node.detect.auto_detect, 1);
    EXPECT_EQ(layout(t.node), "WWW");
    EXPECT_EQ(t.root.read("/tmp/portElection"), "1");  // connected, no port answered
    EXPECT_FALSE(t.shell.matching("^ubus call network reload$").empty());
  }
}

TEST_F(StatusMachine, ForceOnAnEntryWithoutAnswerWaitsAndBreaksNothing) {
  // UP on port 2; port 4 (eth1.4 in this layout) has never answered.
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  ASSERT_EQ(layout(t.node), "LWLL");
  ASSERT_STREQ(t.node.ports.if_array[3].name, "eth1.4");
  std::strcpy(t.node.core.force_wan_name, "eth1.4");
  t.node.core.force_wan_changed = 1;
  run();
  EXPECT_EQ(layout(t.node), "LWLL");  // kept as it is
  EXPECT_EQ(d.force_pending, 1);
  EXPECT_EQ(d.auto_detect, 1);  // detection goes on meanwhile
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(t.console.contains(
      "force_wan eth1.4: no answer seen on it, the layout stays until it answers"));
  run();
  EXPECT_FALSE(t.console.contains("no answer seen on it"));  // said once

  // Once it answers, the force applies.
  t.kernel.add_device("eth1.4", PRIV_FLAG_DHCP);
  run();
  EXPECT_EQ(d.force_pending, 0);
  EXPECT_EQ(d.auto_detect, 0);
  EXPECT_EQ(t.node.ports.if_array[3].is_wan, 1);
  EXPECT_EQ(t.node.ports.if_array[3].bridgePort, BRIDGE_PORT_WAN);

  // A pending force that is taken back leaves the layout alone.
  TestNode t2;
  test::write_board(t2);
  add_switch_devices(t2);
  ASSERT_EQ(bridge_handle_init(t2.node), 0);
  std::strcpy(t2.node.core.force_wan_name, "eth0.4");
  t2.node.core.force_wan_changed = 1;
  update_detect_status(t2.node, 0);
  ASSERT_EQ(t2.node.detect.force_pending, 1);
  t2.node.core.force_wan_name[0] = '\0';
  t2.node.core.force_wan_changed = 1;
  t2.shell.clear();
  update_detect_status(t2.node, 0);
  EXPECT_EQ(t2.node.detect.force_pending, 0);
  EXPECT_TRUE(t2.shell.matching("^brctl ").empty());
}

// A force in effect, then another name that has no answer yet (pending,
// so the first force's layout is still held), then the force cleared: the
// clearing ends the force in effect too, and detection resumes.
TEST_F(StatusMachine, ClearingAPendingForceEndsTheForceHeldBeforeIt) {
  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
  t.node.ports.if_array[2].wanv4 = 1;
  wan("dhcp", "disconnected");  // no lease: the search that follows stays a search
  run();
  std::strcpy(t.node.core.force_wan_name, "eth0.3");
  t.node.core.force_wan_changed = 1;
  run();
  ASSERT_EQ(layout(t.node), "LLWL");
  ASSERT_EQ(d.auto_detect, 0);

  const std::string other = t.node.ports.if_array[0].name;  // never answered
  std::strcpy(t.node.core.force_wan_name, other.c_str());
  t.node.core.force_wan_changed = 1;
  run();
  ASSERT_EQ(d.force_pending, 1);
  EXPECT_EQ(layout(t.node), "LLWL");  // the force in effect still holds

  t.node.core.force_wan_name[0] = '\0';
  t.node.core.force_wan_changed = 1;
  run();
  EXPECT_EQ(d.force_pending, 0);
  EXPECT_EQ(d.auto_detect, 1);
  EXPECT_EQ(layout(t.node), "WWWW");  // the search again
  EXPECT_NE(t.node.sw.last_flag, SET_FLAG_DIALED);  // the forced table is gone
  EXPECT_EQ(result(), "1");
  run();  // and no force is laid out again
  EXPECT_EQ(d.auto_detect, 1);
  EXPECT_FALSE(t.console.contains("is the WAN again"));
}

TEST_F(StatusMachine, ProtocolChangeToStaticProbesTheGatewayFromTheSecondRun) {
  wan("dhcp", "disconnected");
  run();
  EXPECT_EQ(d.last_is_static, 0);

  wan_type("static");
  wan("static", "connected", "192.168.1.1");
  t.kernel.add_arp("br-wan", "192.168.1.1", kGwMac);
  run();
  EXPECT_FALSE(ran("arping"));
  EXPECT_EQ(d.last_have_wan_dev, 0);
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_FALSE(t.console.contains("restart the dial again."));

  run();
  EXPECT_TRUE(ran("^arping"));
  EXPECT_EQ(d.last_have_wan_dev, 1);
}

TEST_F(StatusMachine, ProtocolNoneReusesTheLastResults) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected");
  run();
  ASSERT_EQ(d.last_status, STATUS_UP);
  wan("none", "disconnected");
  run();
  EXPECT_TRUE(t.console.contains("unluck,get protocol none!!use last status."));
  EXPECT_EQ(d.last_dial_status, 1);
  EXPECT_EQ(d.last_have_wan_dev, 1);
  EXPECT_EQ(d.last_status, STATUS_UP);
}

TEST_F(StatusMachine, NoWanStatusKeepsTheLastDialStatus) {
  d.last_dial_status = 1;
  d.last_status = STATUS_UP;
  d.last_is_static = 0;
  run();  // no status object at all
  EXPECT_EQ(d.last_dial_status, 1);
  EXPECT_EQ(d.last_have_wan_dev, 1);
  EXPECT_EQ(d.last_status, STATUS_UP);
}

TEST_F(StatusMachine, UnreachableStaticGatewayClearsTheSwitch) {
  struct Case {
    const char *vlan;  // null: no vlan section
    int mode;
  } cases[] = {{"1", SET_FLAG_VLAN_CLEAR}, {nullptr, SET_FLAG_VLAN_CLEAR}, {"0", SET_FLAG_NORMAL}};
  for (const auto &c : cases) {
    TestNode t2;
    test::BoardOptions o;
    o.wan_type = "static";
    test::write_board(t2, o);
    std::string net = test::network_package(4, false, 10);
    if (c.vlan)
      net +=
          "\nconfig vlan 'vlan'\n\toption enable '" + std::string(c.vlan) + "'\n\toption id '10'\n";
    t2.root.write("/etc/config/network", net);
    t2.bus.set_status("network.interface.internet",
                      wan_status_json("static", "connected", "10.0.0.1"));
    t2.shell.status("^arping", 256);
    update_detect_status(t2.node, 0);
    EXPECT_EQ(t2.node.sw.last_flag, c.mode) << (c.vlan ? c.vlan : "absent");
  }
}

TEST_F(StatusMachine, ClearInterfaceStatusKeepsDialedFlagsOnlyForStatic) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP | 0x3);
  t.node.ports.if_array[1].bridgePort = BRIDGE_PORT_LAN;
  t.node.ports.if_array[1].dialed = 1;
  EXPECT_EQ(clear_interface_status(t.node, 1), 1);
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(t.node.ports.if_array[1].dialed, 0);
  EXPECT_EQ(t.kernel.flags("eth0.2"), PRIV_FLAG_DHCP | 0x3);
  EXPECT_FALSE(t.console.contains("is not static"));

  set_wan_link_status(t.node, 1);
  EXPECT_EQ(clear_interface_status(t.node, 0), 1);
  EXPECT_EQ(t.kernel.flags("eth0.2"), 0x3u);
  EXPECT_EQ(get_wan_link_status(t.node), 0);
  EXPECT_TRUE(t.console.contains(" is not static, clear dialed flag"));
}

// Whole detection cycles on a stand-alone router started as main starts it.
struct DetectScenario : ::testing::Test {
  DetectScenario() {
    test::write_board(t);
    add_switch_devices(t);
    wan_status("dhcp", "disconnected");
    EXPECT_EQ(bridge_handle_init(t.node), 0);
    save_detect_result(t.node, STATUS_DOWN);
    port_elect_handle_timeout(t.node);  // the first cycle, at once
    t.node.core.debug_logging = 1;
  }

  void wan_status(const std::string &proto, const std::string &state,
                  const std::string &gateway = "") {
    t.bus.set_status("network.interface.wan", wan_status_json(proto, state, gateway));
  }
  // A static WAN whose gateway br-wan has learnt behind its port 2: eth0.3,
  // on switch port 3, which has link.
  void static_gateway_behind_port_3() {
    t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type 'static'\n");
    wan_status("static", "connected", "192.168.1.1");
    t.kernel.add_arp("br-wan", "192.168.1.1", kGwMac);
    link(3, true);
    t.shell.answer("showmacs", "2\n");
    t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
    t.shell.answer("showstp br-lan", "br-wan\neth0.1 (1)\neth0.3 (2)\neth0.4 (3)\neth0.2 (4)\n");
  }
  void link(int port, bool up) {
    t.shell.answer("^sh /usr/lib/portElect/port_detect.sh " + std::to_string(port) + "$",
                   up ? "1\n" : "0\n");
  }
  // The next timer expiry, 5 seconds on.
  void cycle() {
    t.shell.clear();
    t.console.clear();
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
  }
  // Where each of the lines appears in the recorded commands, in this order.
  ::testing::AssertionResult ran_in_order(const std::vector<std::string> &lines) const {
    size_t at = 0;
    for (const auto &l : lines) {
      while (at < t.shell.commands.size() && t.shell.commands[at] != l) ++at;
      if (at == t.shell.commands.size())
        return ::testing::AssertionFailure() << "missing or out of order: " << l;
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  std::string names() const {
    std::string s;
    for (int i = 0; i < t.node.ports.if_array_num; ++i)
      s += std::string(i ? " " : "") + t.node.ports.if_array[i].name;
    return s;
  }

  TestNode t;
  DetectState &d = t.node.detect;
};

TEST_F(DetectScenario, DhcpUplinkPluggedIntoAPort) {
  ASSERT_EQ(t.root.read("/tmp/portElection"), "1");
  ASSERT_EQ(layout(t.node), "WWWW");

  link(2, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();

  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_DIALED);
  EXPECT_EQ(names(), "eth1.1 eth0 eth1.3 eth1.4");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "2");
  EXPECT_TRUE(ran_in_order({
      "sh /usr/lib/portElect/port_detect.sh 2",
      "echo 1 > /tmp/net/'eth0.2'/carrier",
      "echo 1 > /tmp/net/br-wan/carrier",
      "brctl delif br-wan 'eth0.1'",
      "brctl addif br-lan 'eth0.1'",
      "brctl addif br-lan 'eth0.3'",
      "brctl addif br-lan 'eth0.4'",
      "brctl addif br-wan 'eth0'",
      "swconfig dev 'switch1' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid",
      "/etc/init.d/tallowd restart &",
      "/etc/init.d/iptv reload &",
      "/etc/init.d/qos reload &",
  }));
  EXPECT_EQ(t.shell.commands.back(), "/etc/init.d/qos reload &");
  // The chosen port was already in br-wan: it is not moved again.
  EXPECT_TRUE(t.shell.matching("^brctl (addif br-wan|delif br-lan) 'eth0.2'$").empty());
  EXPECT_TRUE(t.shell.matching("isolated").empty());
  EXPECT_EQ(t.kernel.flags("eth0") & PRIV_FLAG_DHCP, PRIV_FLAG_DHCP);

  // A steady cycle: nothing is re-laid.
  cycle();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_TRUE(t.shell.matching("brctl|swconfig|iptv").empty());
}

TEST_F(DetectScenario, UplinkUnpluggedResetsTheLayoutForANewSearch) {
  link(2, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();
  ASSERT_EQ(d.last_status, STATUS_UP);

  link(2, false);
  cycle();  // br-wan loses its carrier: DOWN, the kept port still counts as linked
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(names(), "eth1.1 eth0 eth1.3 eth1.4");

  cycle();  // the search sees the kept port without link: reset
  EXPECT_TRUE(t.console.contains(" is not static, clear dialed flag"));
  EXPECT_EQ(names(), "eth0.1 eth0.2 eth0.3 eth0.4");
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_VLAN_CLEAR);  // network.vlan.enable unset
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(get_wan_link_status(t.node), 0);
  EXPECT_EQ(t.kernel.flags("eth0") & PRIV_FLAG_DETECT_MASK, 0u);
}

TEST_F(DetectScenario, ForcedWanOverUbusOnAndOff) {
  t.node.ports.if_array[2].wanv4 = 1;  // its last probe saw the DHCP answer
  handle_force_wan(t.node, "{\"wan\":\"eth0.3\"}");
  cycle();
  EXPECT_EQ(d.auto_detect, 0);
  EXPECT_EQ(names(), "eth1.1 eth1.2 eth0 eth1.4");
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_DIALED);

  link(2, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();  // detection stays off while the forced WAN holds
  EXPECT_TRUE(t.shell.matching("brctl|swconfig").empty());
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");

  handle_force_wan(t.node, "{}");
  cycle();  // reset; br-wan was polled before the reset, without the uplink
  EXPECT_EQ(d.auto_detect, 1);
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(names(), "eth0.1 eth0.2 eth0.3 eth0.4");
  EXPECT_EQ(d.last_status, STATUS_DOWN);

  // The reset cleared the marks, also of the devices named again; the
  // search hears the uplink afresh.
  EXPECT_EQ(t.kernel.flags("eth0.2") & PRIV_FLAG_DETECT_MASK, 0u);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  cycle();  // the search finds the DHCP answer on port 2
  EXPECT_EQ(layout(t.node), "LWLL");
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
}

// Forcing another port while connected moves the WAN: the forced port alone
// in br-wan, the table written for it, the old WAN port in br-lan, a new
// dial for a lease through it. A reload afterwards keeps that layout.
TEST_F(DetectScenario, ForceOntoAnotherPortMovesTheWanAndOutlivesAReload) {
  link(2, true);
  link(3, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();
  ASSERT_EQ(layout(t.node), "LWLL");
  ASSERT_EQ(names(), "eth1.1 eth0 eth1.3 eth1.4");

  t.node.ports.if_array[2].wanv4 = 1;  // port 3 answered the search too
  handle_force_wan(t.node, "{\"wan\":\"eth1.3\"}");
  cycle();
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(names(), "eth1.1 eth1.2 eth0 eth1.4");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0");
  test::Sections table = test::read_vlan_table(t);
  EXPECT_EQ(table["vlan1"], test::port_section("0t 2", "2"));
  EXPECT_EQ(table["vlan2"], test::port_section("5 3", "3"));
  EXPECT_TRUE(ran_in_order({"brctl addif br-lan 'eth1.2'", "ubus call network reload"}));
  EXPECT_EQ(d.dial_restart_reason, DialRestartReason::ForcedMove);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");

  // A settings save: the reload re-lays the node, and the force with it.
  detect_reload(t.node, nullptr);
  cycle();
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(names(), "eth1.1 eth1.2 eth0 eth1.4");
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_DIALED);
  // The set-up forgot the links; the next poll reads them again, and the
  // layout holds without a command.
  cycle();
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_TRUE(t.shell.matching("brctl|swconfig|restart").empty());
}

TEST_F(DetectScenario, ChangeFromDhcpToStaticFindsTheGatewayPortThroughBrctl) {
  static_gateway_behind_port_3();

  cycle();  // the protocol has just become static: no probe yet
  EXPECT_TRUE(t.shell.matching("arping").empty());
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_FALSE(t.console.contains("restart the dial again."));

  cycle();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(t.node.ports.if_array[2].dialed, 1);
  EXPECT_EQ(names(), "eth1.1 eth1.2 eth0 eth1.4");
  EXPECT_TRUE(ran_in_order({
      "sh /usr/lib/portElect/port_detect.sh 3",
      "arping -fq '192.168.1.1' -I 'br-wan' -c 1",
      "brctl showmacs br-wan | grep -w '00:11:22:aa:bb:cc' | awk '{print $1}' | sed 's/ //g'",
      "brctl showstp br-wan | awk \"/\\(2\\)/ {print \\$1}\" | sed 's/ //g'",
      "brctl showstp br-wan; brctl showstp br-lan",
      "brctl addif br-lan 'eth0.1'",
      "swconfig dev 'switch1' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid",
      "/etc/init.d/iptv reload &",
      "/etc/init.d/qos reload &",
  }));
}

// The WAN's ISP dies with its link up while another port answered the
// search: within the bound the search is laid out again with a new dial,
// once; a still world after that re-lays nothing more.
struct Failover : DetectScenario, ::testing::WithParamInterface<bool> {};

TEST_P(Failover, DeadWanWithLinkUpFailsOverToThePortThatAnswered) {
  link(2, true);
  link(4, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();
  ASSERT_EQ(layout(t.node), "LWLL");
  // Port 4 answered the search as well: its mark stays on its search-layout
  // device, eth0.4, while the table now names it eth1.4.
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);

  wan_status("dhcp", "connecting");  // the lease cannot be renewed
  int runs = 0;
  while (runs < 12 && !t.console.contains("search again")) {
    cycle();
    ++runs;
  }
  EXPECT_TRUE(t.console.contains(
      "no working connection on the WAN port for 6 cycles, port 4 answered: search again"));
  EXPECT_LE(runs, 8);  // one run bridges "connecting", then six DOWN runs
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_TRUE(
      ran_in_order({"ubus call network.interface.wan disconnect", "ubus call network reload"}));
  EXPECT_EQ(d.dial_restart_reason, DialRestartReason::Failover);
  const int restarts = d.dial_restarts;

  if (GetParam()) {
    // The other ISP answers the new dial: port 4 is the WAN at the next
    // run, with no second reset on the way.
    t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
    wan_status("dhcp", "connected");
    cycle();
    EXPECT_EQ(layout(t.node), "LLLW");
    EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
    EXPECT_EQ(d.dial_restarts, restarts);
  } else {
    // Nothing answers any more: no further re-layout, however long.
    t.kernel.add_device("eth0.4", 0);
    size_t relayouts = 0;
    for (int i = 0; i < 30; ++i) {
      cycle();
      relayouts += t.shell.matching("^swconfig|network reload").size();
    }
    EXPECT_EQ(relayouts, 0u);
  }
}
INSTANTIATE_TEST_SUITE_P(StandbyAnswersOrNot, Failover, ::testing::Bool());

// A WAN that comes back within the bound keeps its layout.
TEST_F(DetectScenario, AWanThatRedialsWithinTheBoundIsKept) {
  link(2, true);
  link(4, true);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connected");
  cycle();
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
  wan_status("dhcp", "connecting");
  for (int i = 0; i < 5; ++i) cycle();
  wan_status("dhcp", "connected");
  cycle();
  EXPECT_EQ(layout(t.node), "LWLL");
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_FALSE(t.console.contains("search again"));
}

// A change of protocol while connected resets the layout, as a lost link
// does: the kept port has no answer for the new protocol (and its dialed
// mark, counted without a probe, once made the DHCP selection find no IPv4
// answer and move every port into br-lan while the status became UP). The
// search then finds the uplink's answer on its port.
TEST_F(DetectScenario, ChangeFromStaticToDhcpResetsTheLayoutAndFindsTheUplinkAgain) {
  static_gateway_behind_port_3();
  cycle();
  cycle();
  ASSERT_EQ(d.last_status, STATUS_UP);
  ASSERT_EQ(t.node.ports.if_array[2].dialed, 1);
  ASSERT_EQ(layout(t.node), "LLWL");

  t.root.write("/etc/config/network_sync", "config interface 'wan'\n\toption wan_type 'dhcp'\n");
  wan_status("dhcp", "connected");
  cycle();
  EXPECT_TRUE(t.console.contains("the WAN protocol is now dhcp: search again"));
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(t.node.ports.if_array[2].dialed, 0);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");

  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
  for (int i = 0; i < 3 && d.last_status != STATUS_UP; ++i) cycle();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(t.node.ports.if_array[2].is_wan, 1);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");

  // DHCP to PPPoE: the same. A still protocol resets nothing more.
  wan_status("pppoe", "connecting");
  cycle();
  EXPECT_EQ(layout(t.node), "WWWW");
  cycle();
  EXPECT_FALSE(t.console.contains("search again"));
}

}  // namespace
}  // namespace portelect
