#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <regex>

#include "board.h"
#include "portelect/core.h"
#include "portelect/ports.h"
#include "src/core/signals.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// A node of its own for a case of a table: the board, entries eth0.1 to
// eth0.4 on ports 1 to 4, and the WAN protocol.
void four_port_node(TestNode &t, const char *proto) {
  test::write_board(t);
  for (int i = 1; i <= 4; ++i) {
    if_info &e = t.node.ports.if_array[t.node.ports.if_array_num++];
    std::snprintf(e.name, sizeof(e.name), "eth0.%d", i);
    e.utp_port_id = i;
  }
  std::strcpy(t.node.detect.detect_conf.wan_proto, proto);
}

struct WanSelection : ::testing::Test {
  WanSelection() {
    test::write_board(t);
    t.node.core.debug_logging = 1;
    t.node.ports.cpu_port_lan = 0;
    t.node.ports.cpu_port_wan = 5;
    for (int i = 1; i <= 4; ++i) {
      if_info &e = t.node.ports.if_array[t.node.ports.if_array_num++];
      std::snprintf(e.name, sizeof(e.name), "eth0.%d", i);
      e.utp_port_id = i;
      e.vlanid = i;
    }
    std::strcpy(t.node.detect.detect_conf.wan_proto, "dhcp");
  }
  if_info &entry(int i) { return t.node.ports.if_array[i]; }
  TestNode t;
};

TEST_F(WanSelection, FirstWanDeviceInTableOrderIsRecorded) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.kernel.add_device("eth0.4", PRIV_FLAG_DHCP);
  int found = -1;
  EXPECT_EQ(get_wan_if(t.node, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_port"), "2");
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0.2");
  EXPECT_FALSE(t.console.contains("get intf eth0.4"));  // later entries are not examined

  auto lines = t.console.matching("idx is 1, if_array[idx].utp_port_id is 2");
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(lines[0], m, std::regex(R"(\[ get_wan_if \] (\d+): get_wan_if-(\d+):)")));
  EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2]));
}

TEST_F(WanSelection, NoWanDeviceIsNotFound) {
  t.kernel.add_device("eth0.3", PRIV_FLAG_PADO);  // not the configured protocol's answer
  int found = -1;
  EXPECT_EQ(get_wan_if(t.node, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_FALSE(t.root.exists("/tmp/switch_wan_port"));
  EXPECT_FALSE(t.root.exists("/tmp/switch_wan_name"));
}

TEST_F(WanSelection, DialedEntryCountsWithoutFlagReadOrLinkChange) {
  std::strcpy(t.node.detect.detect_conf.wan_proto, "static");
  entry(2).dialed = 1;
  t.kernel.fail_get("eth0.3", EIO);  // would fail if it were read
  t.node.ports.wan_link_status = 2;
  int found = 0;
  get_wan_if(t.node, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0.3");
  EXPECT_EQ(t.node.ports.wan_link_status, 2);
  EXPECT_FALSE(t.console.contains("get interface eth0.3 priv_flags error"));
}

// A mark left by a static WAN says nothing about another protocol's answer.
TEST_F(WanSelection, DialedMarkCountsOnlyWhileTheProtocolIsStatic) {
  entry(2).dialed = 1;
  t.kernel.add_device("eth0.3");
  int found = -1;
  get_wan_if(t.node, &found);
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(t.console.contains("dev eth0.3 phy port 3 isWanDev: 0"));

  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
  EXPECT_EQ(update_bridge_port(t.node, 0, nullptr), 1);
  EXPECT_EQ(entry(2).wanv4, 1);
  EXPECT_EQ(entry(2).is_wan, 1);
  EXPECT_EQ(entry(2).bridgePort, unsigned(BRIDGE_PORT_WAN));
  EXPECT_EQ(entry(0).bridgePort, unsigned(BRIDGE_PORT_LAN));
}

TEST_F(WanSelection, EntryWhoseFlagsCannotBeReadIsSkipped) {
  t.kernel.add_device("eth0.1", PRIV_FLAG_DHCP);
  t.kernel.fail_get("eth0.1", ENODEV);
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  int found = 0;
  get_wan_if(t.node, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(t.root.read("/tmp/switch_wan_name"), "eth0.2");
  EXPECT_TRUE(t.console.contains("get interface eth0.1 priv_flags error...-1"));
}

TEST_F(WanSelection, KeepingWithoutIspVlanComparesWithTheRecordedPort) {
  struct Case {
    const char *recorded;  // null: no file
    int carrier;
    int link;
  } cases[] = {
      {"2", 1, 1},     {" 2\n", 1, 1}, {"3", 1, 2}, {"2", 0, 2},
      {nullptr, 1, 2}, {"x2", 1, 2},   {"", 1, 2},  {"99999999999", 1, 2},
  };
  for (const auto &c : cases) {
    TestNode t2;
    test::write_board(t2);
    if_info e = {};
    std::strcpy(e.name, "eth0.2");
    e.utp_port_id = 2;
    e.carrier = c.carrier;
    std::strcpy(t2.node.detect.detect_conf.wan_proto, "dhcp");
    t2.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    if (c.recorded) t2.root.write("/tmp/switch_wan_port", c.recorded);
    int is_wan = -1;
    EXPECT_EQ(__is_if_wan(t2.node, &e, &is_wan, 1), 0);
    EXPECT_EQ(is_wan, 1);
    EXPECT_EQ(t2.node.ports.wan_link_status, c.link)
        << (c.recorded ? c.recorded : "(none)") << " carrier " << c.carrier;
    EXPECT_TRUE(t2.console.contains(c.link == 1 ? "carrier:1, set link up" : ", set link down"));
  }
}

TEST_F(WanSelection, ProbeWithoutKeepingLeavesTheLinkAlone) {
  t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  t.node.ports.wan_link_status = 1;
  int is_wan = 0;
  EXPECT_EQ(__is_if_wan(t.node, &entry(1), &is_wan, 0), 0);
  EXPECT_EQ(is_wan, 1);
  EXPECT_EQ(t.node.ports.wan_link_status, 1);
  EXPECT_TRUE(t.console.contains("dev eth0.2 phy port 2 isWanDev: 1"));
}

// The bridge each entry was moved into, in table order.
std::string layout(const Node &node) {
  std::string s;
  for (int i = 0; i < node.ports.if_array_num; ++i) {
    unsigned b = node.ports.if_array[i].bridgePort;
    s += b == BRIDGE_PORT_WAN ? 'W' : b == BRIDGE_PORT_LAN ? 'L' : '-';
  }
  return s;
}

TEST_F(WanSelection, OfSeveralAnswersTheLeaseDecides) {
  // The node's one DHCP client took one ISP's offer: the WAN is the port
  // behind which br-wan learnt that lease's gateway, the first in table
  // order only where they agree; none while that cannot be told.
  const int kNoEntry = -1;
  struct Case {
    int arp_flags;        // the gateway's ARP entry (ATF_COM resolved), or kNoEntry
    const char *learnt;   // the device br-wan learnt it behind ("" not learnt)
    int result;
    const char *layout;
    const char *wan_port;  // /tmp/switch_wan_port afterwards ("" untouched)
  } cases[] = {
      {ATF_COM, "eth0.2", 1, "LWLL", ""},
      {ATF_COM, "eth0.3", 1, "LLWL", "3"},
      {ATF_COM, "eth0.4", 0, "----", ""},  // behind a port that did not answer
      {ATF_COM, "", 0, "----", ""},
      {kNoEntry, "eth0.3", 0, "----", ""},
      // a failed entry still holds the address the gateway had: no port
      // is told from it
      {0, "eth0.3", 0, "----", ""},
  };
  for (const auto &c : cases) {
    TestNode t2;
    four_port_node(t2, "dhcp");
    std::strcpy(t2.node.detect.detect_conf.gateway, "198.51.100.1");
    t2.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    t2.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
    const bool resolved = c.arp_flags == ATF_COM;
    if (c.arp_flags != kNoEntry)
      t2.kernel.add_arp("br-wan", "198.51.100.1", test::kGatewayMac, c.arp_flags);
    const int bridge_port = c.learnt[0] ? c.learnt[5] - '0' : 0;
    t2.shell.answer("showmacs", c.learnt[0] ? std::to_string(bridge_port) + "\n" : "");
    t2.shell.answer("showstp br-wan \\| awk", std::string(c.learnt) + "\n");
    const std::string why = std::string(c.learnt) + (resolved ? "" : " unresolved");

    EXPECT_EQ(update_bridge_port(t2.node, 0, nullptr), c.result) << why;
    EXPECT_EQ(layout(t2.node), c.layout) << why;
    EXPECT_EQ(t2.root.exists("/tmp/switch_wan_port") ? t2.root.read("/tmp/switch_wan_port") : "",
              c.wan_port)
        << why;
    // An address not resolved yet is asked for once.
    EXPECT_EQ(t2.shell.matching("^ping -c 1 -W 1 '198.51.100.1'$").size(), resolved ? 0u : 1u)
        << why;
    if (c.result == 0) {
      EXPECT_TRUE(t2.console.contains("2 ports answered, the gateway 198.51.100.1 of the lease is "
                                      "behind none of them yet: no WAN port chosen"))
          << why;
    }
  }
}

TEST_F(WanSelection, OfSeveralPppoeAnswersTheSessionsPeerDecides) {
  // Each concentrator answered the discovery, but the session is with one:
  // the WAN is the port behind which br-wan learnt that session's peer.
  struct Case {
    const char *sessions;  // the kernel's session list ("" none)
    const char *learnt;    // the device br-wan learnt the peer behind
    int result;
    const char *layout;
  } cases[] = {
      {"00000001 02:AA:00:00:00:03   br-wan\n", "eth0.3", 1, "LLWL"},
      {"00000001 02:aa:00:00:00:02   br-wan\n", "eth0.2", 1, "LWLL"},
      {"00000001 02:aa:00:00:00:04   br-wan\n", "eth0.4", 0, "----"},  // a port that did not answer
      {"", "eth0.3", 0, "----"},  // no session yet: nothing to tell
  };
  for (const auto &c : cases) {
    TestNode t2;
    four_port_node(t2, "pppoe");
    t2.kernel.add_device("eth0.2", PRIV_FLAG_PADO);
    t2.kernel.add_device("eth0.3", PRIV_FLAG_PADO);
    t2.root.write("/proc/net/pppoe", std::string("Id       Address              Device\n") + c.sessions);
    t2.shell.answer("showmacs", std::string(1, c.learnt[5]) + "\n");
    t2.shell.answer("showstp br-wan \\| awk", std::string(c.learnt) + "\n");
    const std::string why = std::string(c.sessions) + c.learnt;

    EXPECT_EQ(update_bridge_port(t2.node, 0, nullptr), c.result) << why;
    EXPECT_EQ(layout(t2.node), c.layout) << why;
    if (c.sessions[0]) {
      // the peer's address is looked up as the kernel writes it, lower case
      EXPECT_EQ(t2.shell.matching("showmacs br-wan \\| grep -w '02:aa:00:00:00:0").size(), 1u) << why;
    }
    if (c.result == 0) {
      EXPECT_EQ(t2.node.detect.lease_unplaced, 1) << why;
    }
  }
}

TEST_F(WanSelection, ThePppoePeersPortComesFromTheKernelsForwardingTable) {
  // br-wan's forwarding table in sysfs tells the peer's bridge port, the
  // ports' port_no files the device: no command runs.
  std::strcpy(t.node.detect.detect_conf.wan_proto, "pppoe");
  t.kernel.add_device("eth0.2", PRIV_FLAG_PADO);
  t.kernel.add_device("eth0.3", PRIV_FLAG_PADO);
  t.root.write("/proc/net/pppoe",
               "Id       Address              Device\n00000001 02:aa:00:00:00:03   br-wan\n");
  auto entry = [](const std::string &mac, int port, bool local) {
    std::string e(16, '\0');
    for (int i = 0; i < 6; ++i) e[i] = static_cast<char>(std::stoi(mac.substr(3 * i, 2), nullptr, 16));
    e[6] = static_cast<char>(port);
    e[7] = local ? 1 : 0;
    return e;
  };
  t.root.write("/sys/class/net/br-wan/brforward", entry("02:00:00:00:00:01", 1, true) +
                                                      entry("02:aa:00:00:00:02", 2, false) +
                                                      entry("02:aa:00:00:00:03", 4, false));
  for (int i = 1; i <= 4; ++i)
    t.root.write("/sys/class/net/br-wan/brif/eth0." + std::to_string(i) + "/port_no",
                 "0x" + std::to_string(i == 3 ? 4 : i == 4 ? 3 : i) + "\n");
  EXPECT_EQ(update_bridge_port(t.node, 0, nullptr), 1);
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_TRUE(t.shell.matching("showmacs|showstp").empty());
}

TEST_F(WanSelection, OneAnswerWithTheLeasesGatewayBehindAnotherPortIsNotLaidOut) {
  // One port answered, but br-wan learnt the lease's gateway behind another
  // (that ISP's own answer came while the ports were laid out again, and was
  // cleared): the lease is not usable through the answering port. Read from
  // the kernel's ARP and forwarding tables; no command runs.
  struct Case {
    const char *arp;     // the gateway's ARP entry flags ("" none)
    int learnt_port;     // br-wan's port the gateway's address is behind (0 none)
    int result;
    const char *layout;
  } cases[] = {
      {"0x2", 3, 0, "----"},  // behind eth0.3, which did not answer
      {"0x2", 2, 1, "LWLL"},  // behind the answering port
      {"0x2", 0, 1, "LWLL"},  // not learnt: as before
      {"0x0", 3, 1, "LWLL"},  // not resolved: as before
      {"", 3, 1, "LWLL"},
  };
  for (const auto &c : cases) {
    TestNode t2;
    four_port_node(t2, "dhcp");
    for (int i = 1; i <= 4; ++i)
      t2.root.write("/sys/class/net/br-wan/brif/eth0." + std::to_string(i) + "/port_no",
                    "0x" + std::to_string(i) + "\n");
    std::strcpy(t2.node.detect.detect_conf.gateway, "203.0.113.1");
    t2.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    std::string arp = "IP address       HW type     Flags       HW address            Mask     Device\n";
    if (c.arp[0])
      arp += std::string("203.0.113.1      0x1         ") + c.arp + "         02:aa:00:00:00:07     *        br-wan\n";
    t2.root.write("/proc/net/arp", arp);
    std::string fdb(16, '\0');
    const unsigned char mac[6] = {0x02, 0xaa, 0, 0, 0, 0x07};
    for (int i = 0; i < 6; ++i) fdb[i] = static_cast<char>(mac[i]);
    fdb[6] = static_cast<char>(c.learnt_port);
    t2.root.write("/sys/class/net/br-wan/brforward", c.learnt_port ? fdb : std::string());
    const std::string why = std::string(c.arp) + " port " + std::to_string(c.learnt_port);

    EXPECT_EQ(update_bridge_port(t2.node, 0, nullptr), c.result) << why;
    EXPECT_EQ(layout(t2.node), c.layout) << why;
    EXPECT_TRUE(t2.shell.matching("showmacs|showstp|ping").empty()) << why;
    EXPECT_EQ(t2.node.detect.lease_unplaced, c.result == 0 ? 1 : 0) << why;
    if (c.result == 0) {
      EXPECT_TRUE(t2.console.contains("the gateway 203.0.113.1 of the lease is behind eth0.3, which "
                                      "did not answer, not eth0.2: no WAN port chosen"))
          << why;
    }
  }
}

TEST_F(WanSelection, TieBreaksOfTheSelectionByName) {
  struct Case {
    const char *name;
    int v4[4], v6[4];
    const char *layout;
    int chosen;
    int wan;  // the entry chosen, -1 none
  } cases[] = {
      // An IPv4 answer anywhere beats an IPv6 answer.
      {"eth0.3", {0, 0, 1, 0}, {1, 0, 0, 0}, "LLWL", 1, 2},
      // A forced name without an IPv4 answer falls to the first IPv6 answer.
      {"eth0.2", {0, 0, 0, 0}, {1, 0, 0, 1}, "WLLL", 1, 0},
      // Nothing to lay out: the layout stays, br-wan is not emptied.
      {"eth0.2", {1, 0, 0, 0}, {0, 0, 0, 0}, "----", 0, -1},
      {"eth0.9", {1, 1, 1, 1}, {0, 0, 0, 0}, "----", 0, -1},
  };
  for (const auto &c : cases) {
    TestNode t2;
    test::write_board(t2);
    for (int i = 0; i < 4; ++i) {
      if_info &e = t2.node.ports.if_array[t2.node.ports.if_array_num++];
      std::snprintf(e.name, sizeof(e.name), "eth0.%d", i + 1);
      e.wanv4 = c.v4[i];
      e.wanv6 = c.v6[i];
    }
    // Mode 1 applied already for that WAN entry: its writer moves flag
    // words of its own.
    t2.node.sw.last_flag = SET_FLAG_DIALED;
    t2.node.sw.applied_wan_marks = c.wan >= 0 ? 1u << c.wan : 0;
    EXPECT_EQ(update_bridge_port(t2.node, 1, c.name), c.chosen);
    EXPECT_EQ(layout(t2.node), c.layout) << c.name << " expected " << c.layout;
    // No probe: the marks stay as the last probe left them.
    EXPECT_TRUE(t2.kernel.flag_writes.empty());
  }
}

// One WAN: an entry chosen earlier goes to br-lan, so two ISPs' ports are
// never bridged together, by the probes or by a forced name.
TEST_F(WanSelection, AnEarlierChoiceGoesToBrLan) {
  for (bool by_name : {false, true}) {
    SCOPED_TRACE(by_name);
    TestNode t2;
    test::write_board(t2);
    for (int i = 0; i < 4; ++i) {
      if_info &e = t2.node.ports.if_array[t2.node.ports.if_array_num++];
      std::snprintf(e.name, sizeof(e.name), "eth0.%d", i + 1);
    }
    std::strcpy(t2.node.detect.detect_conf.wan_proto, "dhcp");
    t2.node.ports.if_array[0].is_wan = 1;
    t2.node.ports.if_array[2].wanv4 = 1;
    t2.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
    update_bridge_port(t2.node, by_name ? 1 : 0, by_name ? "eth0.3" : nullptr);
    EXPECT_EQ(layout(t2.node), "LLWL");
    EXPECT_EQ(t2.node.ports.if_array[0].is_wan, 0);
    EXPECT_EQ(t2.node.ports.if_array[2].is_wan, 1);
  }
}

// A front port chosen while the ISP VLAN is on (a force): the VLAN's own
// device leaves br-wan for no bridge, never for br-lan, where the search's
// table would bring the ISP's VLAN into the LAN.
TEST_F(WanSelection, TheIspVlansDeviceIsNeverLaidIntoBrLan) {
  if_info &vlan = t.node.ports.if_array[t.node.ports.if_array_num++];
  std::snprintf(vlan.name, sizeof(vlan.name), "eth0.10");
  vlan.utp_port_id = -1;
  mv_all_if_br_wan(t.node);
  t.shell.commands.clear();
  entry(2).wanv4 = 1;
  t.kernel.add_device("eth0.3", PRIV_FLAG_DHCP);
  update_bridge_port(t.node, 1, "eth0.3");
  EXPECT_EQ(layout(t.node), "LLWL-");
  EXPECT_FALSE(t.shell.matching("^brctl delif br-wan 'eth0.10'$").empty());
  EXPECT_TRUE(t.shell.matching("addif br-lan 'eth0.10'").empty());
  t.shell.commands.clear();
  update_bridge_port(t.node, 1, "eth0.3");  // laid again: nothing more to move
  EXPECT_TRUE(t.shell.matching("eth0.10").empty());
}

// Moving every port to br-lan would empty br-wan and bridge the uplink
// into the LAN: with no answer the layout stays and nothing is chosen.
TEST_F(WanSelection, NoAnswerKeepsTheLayout) {
  mv_all_if_br_wan(t.node);
  t.shell.commands.clear();
  t.kernel.fail_get("eth0.1", ENODEV);
  EXPECT_EQ(update_bridge_port(t.node, 0, nullptr), 0);
  EXPECT_EQ(layout(t.node), "WWWW");
  EXPECT_TRUE(t.shell.commands.empty());
  EXPECT_TRUE(t.console.contains("get interface eth0.1 WAN device flag error...-1"));
  EXPECT_TRUE(t.console.contains("no port answered: no WAN port chosen, the layout stays"));
}

TEST_F(WanSelection, LinkStatusFollowsTheLastDialedEntry) {
  struct Case {
    int dialed[4], carrier[4];
    int before, after;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 1, 1, 1}, 2, 2},  // nothing dialed: unchanged
      {{0, 1, 0, 0}, {0, 1, 0, 0}, 0, 1},
      {{0, 1, 0, 0}, {1, 0, 1, 1}, 1, 2},
      {{1, 0, 0, 1}, {1, 0, 0, 0}, 0, 2},  // the last one decides
  };
  for (const auto &c : cases) {
    for (int i = 0; i < 4; ++i) {
      entry(i).dialed = c.dialed[i];
      entry(i).carrier = c.carrier[i];
    }
    set_wan_link_status(t.node, c.before);
    update_wan_link_status(t.node);
    EXPECT_EQ(get_wan_link_status(t.node), c.after);
  }
}

// The ISP VLAN on: keeping asks the switch's address table for the port.
struct IspVlanKeeping : ::testing::Test {
  IspVlanKeeping() {
    test::BoardOptions o;
    o.isp_vlan = true;
    test::write_board(t, o);
    t.node.core.debug_logging = 1;
    t.node.ports.cpu_port_lan = 0;
    t.node.ports.cpu_port_wan = 5;
    std::strcpy(e.name, "eth0.2");
    e.utp_port_id = 2;
    std::strcpy(t.node.detect.detect_conf.wan_proto, "dhcp");
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
  }
  int keep() {
    int is_wan = -1;
    int r = __is_if_wan(t.node, &e, &is_wan, 1);
    EXPECT_EQ(is_wan, 1);
    return r;
  }
  TestNode t;
  if_info e = {};
};

TEST_F(IspVlanKeeping, RetriesTheDialedPortHalfASecondApart) {
  t.shell.answer_seq("dump_arl", {"", "0x21\n", "0x4\n"});  // the second is on the CPU port
  t.shell.answer("port_detect.sh", "1\n");
  EXPECT_EQ(keep(), 0);
  EXPECT_EQ(t.shell.matching("^swconfig dev 'switch1' get dump_arl \\| grep ' VID: 0xa ' ").size(), 3u);
  EXPECT_EQ(t.console.matching(" get vlan_port_id failed").size(), 2u);
  EXPECT_TRUE(t.console.contains(" get vlan_port_id failed 1, get again"));
  EXPECT_EQ(t.kernel.usleeps, (std::vector<unsigned>{500000, 500000}));
  EXPECT_EQ(t.shell.matching("^sh /usr/lib/portElect/port_detect.sh 2$").size(), 1u);
  EXPECT_EQ(t.node.ports.wan_link_status, 1);
  EXPECT_TRUE(t.console.contains("[wan_keeping] dev eth0.2 is already link"));
}

TEST_F(IspVlanKeeping, AfterEightFailuresTheLastPortIsUsedAllTheSame) {
  t.shell.answer("port_detect.sh", "1\n");
  EXPECT_EQ(keep(), 0);
  EXPECT_EQ(t.console.matching(" get vlan_port_id failed").size(), 8u);
  EXPECT_EQ(t.kernel.usleeps.size(), 8u);
  EXPECT_EQ(t.shell.matching("^sh /usr/lib/portElect/port_detect.sh -1$").size(), 1u);
  EXPECT_EQ(t.node.ports.wan_link_status, 1);
}

// The peer's address missing from the driver's (cut) text while a dialed
// port is recorded: that port is kept, without retries, reported once until
// the address is listed again. Without a record the retries stay.
TEST_F(IspVlanKeeping, AddressLeftOutOfTheTableKeepsTheDialedPort) {
  struct Case {
    const char *recorded;  // /tmp/switch_wan_port; null: none
    std::vector<std::string> arl;
    const char *port_asked;
    size_t lookups;
    size_t reports;
  } cases[] = {
      {"3", {""}, "3", 1, 1},
      {"3", {"0x1\n"}, "3", 1, 1},  // only the CPU port's own line
      {"3", {"0x10\n"}, "4", 1, 0},  // listed again: the table's port
      {nullptr, {""}, "-1", 8, 0},
      {"0", {""}, "-1", 8, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.recorded ? c.recorded : "none");
    t.shell.clear();
    t.console.clear();
    if (c.recorded) t.root.write("/tmp/switch_wan_port", c.recorded);
    else t.root.remove("/tmp/switch_wan_port");
    t.shell.answer_seq("dump_arl", c.arl);
    t.shell.answer("port_detect.sh", "1\n");
    t.node.sw.arl_miss_reported = 0;
    EXPECT_EQ(keep(), 0);
    keep();  // a second cycle reports nothing new
    EXPECT_EQ(t.shell.matching("get dump_arl").size(), 2 * c.lookups);
    EXPECT_EQ(t.shell.matching(std::string("^sh /usr/lib/portElect/port_detect.sh ") +
                               c.port_asked + "$").size(), 2u);
    EXPECT_EQ(t.console.matching("is not in the switch's address table: keeping port").size(),
              c.reports);
  }
}

// A stop signal during the retries ends them at once: the daemon must not
// sit out the remaining pauses before it stops.
TEST_F(IspVlanKeeping, StopSignalEndsTheRetriesAtOnce) {
  SignalScope scope(t.node);
  t.kernel.on_usleep = [](unsigned) { port_elect_signal_handler(SIGTERM); };
  keep();
  EXPECT_EQ(t.kernel.usleeps.size(), 1u);
  EXPECT_TRUE(stop_requested());
}

TEST_F(IspVlanKeeping, PortScriptOutputOtherThanOneIsNoLink) {
  for (const char *out : {"0\n", "2", "", "-1", "link", "\x01\x02", "11", "1234567891\n"}) {
    TestNode t2;
    test::BoardOptions o;
    o.isp_vlan = true;
    test::write_board(t2, o);
    t2.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    std::strcpy(t2.node.detect.detect_conf.wan_proto, "dhcp");
    t2.shell.answer("dump_arl", "0x4\n");
    t2.shell.answer("port_detect.sh", out);
    t2.node.ports.wan_link_status = 1;
    int is_wan = 0;
    EXPECT_EQ(__is_if_wan(t2.node, &e, &is_wan, 1), 0);
    EXPECT_EQ(t2.node.ports.wan_link_status, 2) << out;
    EXPECT_TRUE(t2.console.contains("[wan_keeping] dev eth0.2 is not link"));
    EXPECT_EQ(t2.shell.open_streams(), 0u);
  }
}

TEST_F(IspVlanKeeping, PortScriptThatCannotStartFailsTheCall) {
  t.shell.answer("dump_arl", "0x4\n");
  t.shell.fail("port_detect.sh");
  t.node.ports.wan_link_status = 1;
  EXPECT_EQ(keep(), -1);
  EXPECT_EQ(t.node.ports.wan_link_status, 1);
}

TEST_F(IspVlanKeeping, SelectionReturnsTheResultOfMode4) {
  // No dialed port can be found: the mode-4 writer gives up.
  if_info &a = t.node.ports.if_array[0];
  a = e;
  t.node.ports.if_array_num = 1;
  EXPECT_EQ(update_bridge_port(t.node, 0, nullptr), 0);
}

TEST_F(WanSelection, Ipv6AnswerSelectsWhenNoIpv4Answer) {
  t.root.write("/etc/config/protocol", "config proto 'wanv6'\n\toption enable 'on'\n");
  std::strcpy(t.node.detect.detect_conf.wan_proto, "v6plus");
  t.kernel.add_device("eth0.3", PRIV_FLAG_RA);
  t.kernel.add_device("eth0.4", PRIV_FLAG_RA);
  t.node.sw.last_flag = SET_FLAG_DIALED;  // keep the mode-1 writer out of this
  EXPECT_EQ(update_bridge_port(t.node, 0, nullptr), 1);
  EXPECT_EQ(layout(t.node), "LLWL");
  EXPECT_EQ(entry(2).is_wan, 1);
  EXPECT_EQ(entry(3).is_wan, 0);
  EXPECT_TRUE(t.console.contains("update_bridge_port wanv6 name is eth0.3"));
}

}  // namespace
}  // namespace portelect
