// The liveness rules of the status machine: a lasting "none" protocol, a
// static probe's confirmed miss, a gateway the kernel finds unanswered, and
// the still world's bound on dial restarts.
#include <gtest/gtest.h>

#include <cstring>

#include "board.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/live.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;
using test::wan_status_json;

constexpr const char *kArpHeader =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

std::string layout(const Node &node) {
  std::string s;
  for (int i = 0; i < node.ports.if_array_num; ++i) {
    unsigned b = node.ports.if_array[i].bridgePort;
    s += b == BRIDGE_PORT_WAN ? 'W' : b == BRIDGE_PORT_LAN ? 'L' : '-';
  }
  return s;
}

struct Live : ::testing::Test {
  Live() {
    test::write_board(t);
    t.kernel.add_device("eth0");
    for (int i = 1; i <= 4; ++i) t.kernel.add_device("eth1." + std::to_string(i));
    EXPECT_EQ(bridge_handle_init(t.node), 0);
    t.node.ports.br_wan_carrier = 1;
  }
  void wan_type(const std::string &type) {
    t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type '" + type + "'\n");
  }
  void wan(const std::string &proto, const std::string &state, const std::string &gateway = "") {
    t.bus.set_status("network.interface.internet", wan_status_json(proto, state, gateway));
  }
  // The kernel's table with one entry for ip: flags 0x2 resolved, 0x0 not.
  void arp(const std::string &ip, const char *flags) {
    t.root.write("/proc/net/arp", std::string(kArpHeader) + ip + "     0x1         " + flags +
                                      "         00:11:22:aa:bb:cc     *        br-wan\n");
  }
  // As the cycle's port poll does before each run (a layout reset reloads
  // the table).
  void run(int reload = 0) {
    for (int i = 0; i < t.node.ports.if_array_num; ++i) t.node.ports.if_array[i].carrier = links[i];
    record_polled_links(t.node);
    t.shell.clear();
    t.console.clear();
    update_detect_status(t.node, reload);
    status_check_change(t.node);
  }
  bool ran(const std::string &pattern) const { return !t.shell.matching(pattern).empty(); }
  std::string rule() const { return t.node.status.change_rule; }
  // Connected through eth0.2 (a DHCP answer) with gateway 192.0.2.1.
  void up_on_port_2() {
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    wan("dhcp", "connected", "192.0.2.1");
    arp("192.0.2.1", "0x2");
    run();
    ASSERT_EQ(d.last_status, STATUS_UP);
    ASSERT_EQ(layout(t.node), "LWLL");
  }

  TestNode t;
  DetectState &d = t.node.detect;
  int links[IF_ARRAY_MAX] = {1, 1, 1, 1};
};

TEST_F(Live, ProtocolNoneReusesTheLastStatusForABoundThenIsDown) {
  up_on_port_2();
  wan("none", "connected");
  for (int i = 0; i < PROTO_NONE_RUNS_MAX; ++i) {
    run();
    EXPECT_EQ(d.last_status, STATUS_UP) << "run " << i;
  }
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_EQ(rule(), "no protocol");
  run();  // stays so, and redials nothing
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_FALSE(ran("network reload"));
  // The protocol back: the counter starts again, the answer brings it up.
  wan("dhcp", "connected", "192.0.2.1");
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(d.live.proto_none_runs, 0);
}

TEST_F(Live, StaticMissIsConfirmedByRetriesAndASecondCycle) {
  wan_type("static");
  wan("static", "connected", "192.168.1.1");
  t.kernel.add_arp("br-wan", "192.168.1.1", test::kGatewayMac);
  t.shell.answer("showmacs", "2\n");
  t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
  t.shell.answer("showstp br-lan", "br-wan\neth0.1 (1)\neth0.3 (2)\neth0.4 (3)\neth0.2 (4)\n");
  run();
  ASSERT_EQ(d.last_status, STATUS_UP);

  // One lost reply: the retry answers, nothing changes.
  int arpings = 0;
  t.shell.responder = [&](const std::string &line) -> std::optional<std::string> {
    if (line.rfind("arping", 0) == 0) t.shell.status("^arping", ++arpings == 1 ? 256 : 0);
    return std::nullopt;
  };
  run();
  EXPECT_EQ(t.shell.matching("^arping").size(), 2u);
  EXPECT_EQ(d.last_status, STATUS_UP);

  // Probe and retries all miss: held for one cycle, DOWN on the second.
  t.shell.responder = nullptr;
  t.shell.status("^arping", 256);
  run();
  EXPECT_EQ(t.shell.matching("^arping").size(), 1u + STATIC_PROBE_RETRIES);
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_FALSE(ran("init.d/(iptv|qos)"));
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(rule(), "static gateway lost");
}

TEST_F(Live, ConnectedGatewayUnansweredInTheKernelsTableIsDownAndTheSearchResumes) {
  up_on_port_2();
  // Steady: the check reads a file and runs no command.
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_TRUE(t.shell.commands.empty());

  arp("192.0.2.1", "0x0");
  for (int i = 1; i < GATEWAY_MISSES_DOWN; ++i) {
    run();
    EXPECT_EQ(d.last_status, STATUS_UP);
    EXPECT_TRUE(t.shell.commands.empty());
  }
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_EQ(rule(), "gateway unanswered");
  EXPECT_STREQ(d.live.dead_gateway, "192.0.2.1");
  // The redial goes through the other ports: the dead one held out.
  EXPECT_EQ(d.dial_restarts, 1);
  EXPECT_EQ(d.dial_restart_reason, DialRestartReason::GatewayUnanswered);
  EXPECT_TRUE(ran("^ubus call network reload$"));
  EXPECT_EQ(layout(t.node), "WLWW");

  char buf[STATUS_JSON_MAX];
  ASSERT_GT(status_json(t.node, buf, sizeof(buf)), 0);
  EXPECT_NE(std::strstr(buf, "\"gateway_answers\":\"unanswered\",\"dead_gateway\":\"192.0.2.1\""),
            nullptr);
  const char *port2 = std::strstr(buf, "\"device\":\"eth0.2\"");
  ASSERT_NE(port2, nullptr);
  EXPECT_EQ(std::string(port2).substr(0, std::string(port2).find('}')),
            "\"device\":\"eth0.2\",\"link\":false,\"bridge\":\"br-lan\",\"dhcp\":false,"
            "\"pado\":false,\"ra\":false,\"dialed\":false,\"is_wan\":false,\"held_out\":true");
}

TEST_F(Live, AHeldOutPortRejoinsTheSearchWhenTheWorldChanges) {
  up_on_port_2();
  arp("192.0.2.1", "0x0");
  for (int i = 0; i < GATEWAY_MISSES_DOWN; ++i) run();
  ASSERT_EQ(d.last_status, STATUS_DOWN);
  ASSERT_EQ(layout(t.node), "WLWW");  // eth0.2 held out of the redial
  wan("dhcp", "connecting");          // the redial finds nothing
  run();
  run();
  EXPECT_EQ(layout(t.node), "WLWW");  // a still world keeps the hold

  // Another port's cable goes: the hold ends, and the port is heard again.
  links[2] = 0;
  run();
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_EQ(d.live.held_out, 0u);
  EXPECT_TRUE(t.console.contains("eth0.2 back in br-wan for the search"));
}

TEST_F(Live, AGatewayThatDoesNotAnswerIsNotLaidOutAndItsPortIsHeldOutOfTheRedial) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected", "192.0.2.1");
  arp("192.0.2.1", "0x0");
  // Only eth0.2 has link: it is surely the port of the dead gateway.
  for (int i : {0, 2, 3}) links[i] = 0;
  run();
  EXPECT_EQ(d.last_status, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_TRUE(ran("^ping -c 1 -W 1 '192.0.2.1'$"));
  EXPECT_FALSE(ran("init.d/(iptv|qos)"));
  EXPECT_EQ(layout(t.node), "WWWW");
  run();  // known dead: no second echo request
  EXPECT_FALSE(ran("^ping"));
  // Held out only where another port could take over: here none has link.
  EXPECT_EQ(d.dial_restarts, 1);
  EXPECT_EQ(layout(t.node), "WWWW");

  // Another port gets link: a new world. The redial's answer marks eth0.2
  // again; refused twice, the next redial holds it out.
  links[3] = 1;
  for (int i = 0; i < 2; ++i) {
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    run();
  }
  EXPECT_EQ(d.dial_restarts, 2);
  EXPECT_EQ(layout(t.node), "WLWW");

  // The other ISP answers on eth0.4 with a gateway that answers: connected there.
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
  wan("dhcp", "connected", "198.51.100.1");
  arp("198.51.100.1", "0x2");
  // (the redial kept no port: an answer elsewhere is no kept port's loss)
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
  EXPECT_EQ(layout(t.node), "LLLW");
}

TEST_F(Live, TheIspVlansDeviceIsNeverHeldOut) {
  if_info *e = t.node.ports.if_array;
  e[0].utp_port_id = -1;  // as the table gives the ISP VLAN's device
  live_blame(t.node, 0, true);
  live_blame(t.node, 0, false);
  EXPECT_EQ(d.live.held_out, 0u);
  ASSERT_EQ(e[1].utp_port_id, 2);
  live_blame(t.node, 1, false);
  EXPECT_EQ(d.live.held_out, 1u << 2);
}

TEST_F(Live, TheHoldFollowsThePortIntoAnotherModesTable) {
  if_info *e = t.node.ports.if_array;
  for (int i = 0; i < 4; ++i) e[i].carrier = 1;
  record_polled_links(t.node);
  // Mode 4: the ISP VLAN's device, first in the table, stands for the
  // dialed port 2 and is the one blamed.
  std::snprintf(e[0].name, sizeof(e[0].name), "eth0.10");
  e[0].utp_port_id = 2;
  e[1].utp_port_id = 2;
  live_blame(t.node, 0, true);
  // The reset loads the mode-3 table before the hold: the same device, no
  // port now; port 2 is the second entry's again.
  e[0].utp_port_id = -1;
  live_hold_out(t.node);
  EXPECT_EQ(layout(t.node), "WLWW");
  EXPECT_TRUE(t.console.contains("eth0.2 held out of br-wan"));
}

TEST_F(Live, ALeaseOfTheSameDeadGatewayThroughAnotherPortClearsTheGuess) {
  wan("dhcp", "connected", "192.0.2.1");
  arp("192.0.2.1", "0x0");
  // Two ports answered: the lease is pinned, a guess, on the first of them.
  // Refused twice, it redials.
  for (int i = 0; i < 2; ++i) {
    t.kernel.add_device("eth0.1", PRIV_FLAG_DHCP);
    t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
    run();
  }
  ASSERT_EQ(d.dial_restarts, 1);
  ASSERT_EQ(layout(t.node), "LWWW");
  // The same gateway's lease again, with eth0.1 out: it came through eth0.3.
  for (int i = 0; i < 2; ++i) {
    t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
    run();
  }
  EXPECT_EQ(d.dial_restarts, 2);
  EXPECT_EQ(d.live.held_out, 1u << 3);  // port 3
  EXPECT_EQ(layout(t.node), "WWLW");
  // Another dead gateway's guess adds to the suspects.
  wan("dhcp", "connected", "198.51.100.1");
  arp("198.51.100.1", "0x0");
  t.kernel.add_device("eth0.1", PRIV_FLAG_DHCP);
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
  run();
  EXPECT_EQ(d.live.held_out, (1u << 3) | (1u << 1));
}

TEST_F(Live, AGatewayTheKernelCouldNotAskYetWaitsWithoutBlame) {
  // No route yet: the echo request cannot even ask, the table stays empty.
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  wan("dhcp", "connected", "192.0.2.1");
  t.root.write("/proc/net/arp", kArpHeader);
  for (int i = 0; i < 3; ++i) {
    run();
    EXPECT_EQ(d.last_status, STATUS_DOWN);
    EXPECT_TRUE(ran("^ping -c 1 -W 1 '192.0.2.1'$"));  // asked again each run
  }
  EXPECT_EQ(d.dial_restarts, 0);
  EXPECT_EQ(d.live.held_out, 0u);
  arp("192.0.2.1", "0x2");
  run();
  EXPECT_EQ(d.last_status, STATUS_UP);
}

TEST_F(Live, AStillWorldGivesABoundedNumberOfDialRestartsThenHolds) {
  wan("dhcp", "connected");  // connected, but no port ever answers
  for (int i = 0; i < 10; ++i) run();
  EXPECT_EQ(d.dial_restarts, STILL_RESTARTS_MAX);
  EXPECT_EQ(d.live.restarts_held, 1);
  char buf[STATUS_JSON_MAX];
  ASSERT_GT(status_json(t.node, buf, sizeof(buf)), 0);
  EXPECT_NE(std::strstr(buf, "\"reason\":\"no probe answer\",\"since_change\":3,\"held\":true"),
            nullptr);

  // A link changes: the budget starts again.
  links[1] = 0;
  run();
  EXPECT_EQ(d.dial_restarts, STILL_RESTARTS_MAX + 1);
  EXPECT_EQ(d.live.restarts_held, 0);
  // A reload too.
  for (int i = 0; i < 10; ++i) run();
  run(1);
  EXPECT_EQ(d.dial_restarts, 2 * STILL_RESTARTS_MAX + 1);
}

TEST_F(Live, ATableLoadAfterThePollIsNoChangeOfTheWorld) {
  wan("dhcp", "connected");  // connected, but no port ever answers
  for (int i = 0; i < 10; ++i) run();
  ASSERT_EQ(d.live.restarts_held, 1);
  // A reset's table load between the poll and the check wipes the
  // entries' carriers; the ports' links are as the poll found them.
  for (int i = 0; i < t.node.ports.if_array_num; ++i) t.node.ports.if_array[i].carrier = 0;
  update_detect_status(t.node, 0);
  run();
  EXPECT_EQ(d.live.restarts_held, 1);
  EXPECT_EQ(d.dial_restarts, STILL_RESTARTS_MAX);
}

TEST_F(Live, KernelNeighbourStates) {
  struct Case {
    const char *table;  // nullptr: no table at all
    NeighKnown known;
  } cases[] = {
      {nullptr, NeighKnown::Unknown},
      {"", NeighKnown::Unknown},
      {"192.0.2.1        0x1         0x2         00:11:22:aa:bb:cc     *        br-wan\n",
       NeighKnown::Answers},
      {"192.0.2.1        0x1         0x0         00:00:00:00:00:00     *        br-wan\n",
       NeighKnown::Unanswered},
      // a longer address that begins the same is another neighbour
      {"192.0.2.10       0x1         0x0         00:00:00:00:00:00     *        br-wan\n",
       NeighKnown::Unknown},
      // one resolved entry on any device answers
      {"192.0.2.1        0x1         0x0         00:00:00:00:00:00     *        br-lan\n"
       "192.0.2.1        0x1         0x6         00:11:22:aa:bb:cc     *        br-wan\n",
       NeighKnown::Answers},
      // a line cut after the address borrows nothing from the next one
      {"192.0.2.1\n0x1         0x2         00:11:22:aa:bb:cc     *        br-wan\n",
       NeighKnown::Unknown},
      // the last line needs no line feed
      {"192.0.2.1        0x1         0x2         00:11:22:aa:bb:cc     *        br-wan",
       NeighKnown::Answers},
  };
  for (const auto &c : cases) {
    TestNode n;
    if (c.table) n.root.write("/proc/net/arp", std::string(kArpHeader) + c.table);
    EXPECT_EQ(kernel_neigh_state(n.node, "192.0.2.1"), c.known) << (c.table ? c.table : "none");
  }
}

}  // namespace
}  // namespace portelect
