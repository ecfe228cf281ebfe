/*
 * Checks the VLAN table and the shell commands that the switch mode writers leave behind, on a
 * board whose kernel, bus and shell answer from prepared data. A case sets up configuration, WAN
 * status, interface entries and the address-table answer, runs a writer directly or through
 * set_switch_vlan, then reads back the table, the entries and the command log. The preparation has
 * to come first, because a writer reads its inputs during the one call. Going through
 * set_switch_vlan adds the record of the last mode and the handling of repeats. Later cases cover
 * how entry indexes are fitted and, when a tool is supplied, compare the written tables with real
 * uci output.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "emulator.h"
#include "portelect/core.h"
#include "portelect/status_object.h"
#include "portelect/switch.h"
#include "src/core/signals.h"
#include "src/switch/vlan_table.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::BoardOptions;
using test::port_section;
using test::Sections;
using test::SwitchBoard;
using test::TestPlatform;
using Commands = std::vector<std::string>;

constexpr char kWanUp[] = R"({"up":true,"proto":"dhcp","route":[]})";
constexpr char kGuestWifi[] = "config wifi-iface 'guest'\n\toption vlan_id '100'\n";
// Goes together with wan_type 'static' in network_sync. The static cases mark no entry as is_wan
// and expect the WAN to be found through the dialed field instead.
constexpr char kStaticUp[] = R"({"up":true,"proto":"static","route":[]})";

// The default id 10 equals neither a port's own VLAN id (1 to 4) nor the guest id 100, so a case
// that doesn't pass an id is free of clashes.
BoardOptions isp_board(int vid = 10) {
  BoardOptions o;
  o.isp_vlan = true;
  o.isp_vlan_id = vid;
  return o;
}

// The layout after the bridge moves: every entry in br-lan on the LAN CPU
// port, except entry wan, chosen as the WAN and in br-wan.
void choose_wan(SwitchBoard &b, int wan) {
  // The loop runs to if_array_num, so add_isp_entry must come before choose_wan(b, 4); otherwise
  // entry 4 is not reached and no WAN is set. Passing -1 matches no index and leaves the whole
  // board without a WAN.
  for (int i = 0; i < b.node.ports.if_array_num; ++i) {
    b.entry(i).bridgePort = i == wan ? BRIDGE_PORT_WAN : BRIDGE_PORT_LAN;
    b.entry(i).cpu_port_id = b.node.ports.cpu_port_lan;
    b.entry(i).is_wan = i == wan;
  }
}

// A fifth entry beyond the profile ports: the ISP VLAN's device.
void add_isp_entry(SwitchBoard &b, const char *name, int vid) {
  // Index 4 and the count of 5 assume the four profile entries are already there. Both port fields
  // start at -1 because the ISP VLAN belongs to no known port until the dialed port is found; mode
  // 4 then fills them in.
  if_info &e = b.entry(4);
  std::snprintf(e.name, IFNAME_SIZE, "%s", name);
  e.vlanid = vid;
  e.utp_port_id = -1;
  e.cpu_port_id = -1;
  e.tagged = 1;
  b.node.ports.if_array_num = 5;
  b.kernel.add_device(name);
}

// ---------------------------------------------------------------- mode 3

TEST(IspVlanClear, TagsTheIspVlanOnEveryPortAndKeepsTheOthersOnTheCpu) {
  SwitchBoard b(isp_board());
  uci_set_switch_vlan_clear(b.node);
  // Only vlan0 lists the switch ports, since the ISP's answer may arrive on whichever port is
  // plugged. The other sections and the guest VLAN shrink to the tagged CPU port, so they have no
  // port member that could compete with the search.
  EXPECT_EQ(b.table(), (Sections{{"vlan0", port_section("0t 1t 2t 3t 4t ", "10")},
                                 {"vlan1", port_section("0t", "2")},
                                 {"vlan2", port_section("0t", "3")},
                                 {"vlan3", port_section("0t", "4")},
                                 {"guest", {{"ports", "0t "}}}}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(b.entry(i).name, ("eth1." + std::to_string(i + 1)).c_str());
    EXPECT_EQ(b.entry(i).cpu_port_id, 0);
  }
  // The filter keeps the order of the log, so this also pins the sequence: devices are created and
  // brought up first, then the table is loaded, then VLAN 1 is deleted. That id is stale by then,
  // because vlan0 now carries 10.
  EXPECT_EQ(b.commands_starting({"vconfig add", "ifconfig", "swconfig", "ssdk_sh"}),
            (Commands{"vconfig add 'eth1' 1", "ifconfig 'eth1.1' up", "vconfig add 'eth1' 2",
                      "ifconfig 'eth1.2' up", "vconfig add 'eth1' 3", "ifconfig 'eth1.3' up",
                      "vconfig add 'eth1' 4", "ifconfig 'eth1.4' up",
                      "swconfig dev 'switch1' load /etc/vlan.d/vlan", "ssdk_sh vlan entry del 1"}));
  // Clean-up and guest VLAN come before the load.
  auto &c = b.shell.commands;
  auto load = std::find(c.begin(), c.end(), "swconfig dev 'switch1' load /etc/vlan.d/vlan");
  // The searched range ends at the load, so std::find returns load when the command is absent
  // before it. A command that ran only after the load fails the check too.
  EXPECT_NE(std::find(c.begin(), load, "brctl show br-iptv | grep eth | awk '{print $NF}'"), load);
  EXPECT_NE(std::find(c.begin(), load, "vconfig rem 'eth1'.-1"), load);
}

TEST(IspVlanClear, PortsWithoutNumberAreLeftOut) {
  SwitchBoard b(isp_board(3));
  // Port 2 is switch port 0; the profile does not know eth0.4.
  b.node.ports.interface_profile.port_ids[1] = 0;
  std::snprintf(b.node.ports.interface_profile.eth_name[3], IFNAME_SIZE, "eth0.9");
  uci_set_switch_vlan_clear(b.node);
  // With vid 3, port_ids[1] = 0 drops the second port and the unmatched name eth0.9 drops the
  // fourth, which leaves 1 and 3. The leading 0t is the LAN CPU port, not the port that was set to
  // 0.
  EXPECT_EQ(b.table()["vlan0"], port_section("0t 1t 3t ", "3"));
}

// The sections "vlan0".."vlan3" and "guest" as loaded: no two with one
// index, one vid or an index equal to the guest VLAN's; only `isp_section`
// carries the ISP VLAN's id.
void expect_no_clash(Sections &t, int vid, const std::string &isp_section) {
  // insert() reports false in its second member when the value is already in the set, which is how
  // a duplicate index or vid is caught across the four sections.
  std::set<std::string> indexes, vids;
  for (const char *name : {"vlan0", "vlan1", "vlan2", "vlan3"}) {
    // Indexing creates a missing section as an empty one, which is why the table is taken by
    // non-const reference. A missing section is then skipped like an emptied one.
    auto &sec = t[name];
    if (sec["vlan"].empty()) continue;  // emptied: no entry
    EXPECT_TRUE(indexes.insert(sec["vlan"]).second) << name << " index " << sec["vlan"];
    EXPECT_TRUE(vids.insert(sec["vid"]).second) << name << " vid " << sec["vid"];
    EXPECT_NE(sec["vlan"], "100") << name;
    // Comparing two booleans checks both directions. With vid 3 and isp_section vlan0, vlan0 must
    // carry 3 and vlan2, whose own id is 3, must have given it up.
    EXPECT_EQ(sec["vid"] == std::to_string(vid), name == isp_section) << name;
  }
  if (vid == 100) {
    // The guest VLAN yields: no members, so no entry beside the ISP VLAN's.
    EXPECT_EQ(t["guest"].count("ports"), 0u);
  }
}

// An ISP VLAN id equal to a port's own VLAN id or to the guest VLAN's, in
// the search and once the dialed port is found.
TEST(IspVlanClash, TheIspVlanClashesWithNoPortNorTheGuestVlan) {
  // Ids 1 to 4 collide with a port's own VLAN, 100 with the guest VLAN, 10 with nothing, and 835
  // lies past the switch's table, so it needs an index different from its id.
  for (int vid : {1, 2, 3, 4, 10, 100, 835}) {
    SCOPED_TRACE(vid);
    SwitchBoard b(isp_board(vid));
    b.root.write("/etc/config/wifi", kGuestWifi);
    uci_set_switch_vlan_clear(b.node);
    Sections t = b.table();
    EXPECT_EQ(t["vlan0"]["ports"], "0t 1t 2t 3t 4t ");
    expect_no_clash(t, vid, "vlan0");
    // The search's delete goes by VLAN id: never the ISP VLAN's.
    EXPECT_TRUE(b.shell.matching("^ssdk_sh vlan entry del " + std::to_string(vid) + "$").empty());
    // Nor are the guest devices, which would be the ISP VLAN's own, removed.
    EXPECT_TRUE(b.shell.matching("^vconfig rem 'eth1'." + std::to_string(vid) + "$").empty() ||
                vid != 100);

    const std::string isp_dev = "eth1." + std::to_string(vid);
    // Mode 3 renamed the entries to eth1.1 to eth1.4. Mode 4 reads the flags of the entries'
    // devices and gives up when a read fails, so those names must exist in the kernel first.
    for (int i = 0; i < 4; ++i) b.kernel.add_device(b.entry(i).name);
    b.bus.set_status("network.interface.internet", kWanUp);
    add_isp_entry(b, isp_dev.c_str(), vid);
    b.kernel.add_device("eth0." + std::to_string(vid));
    // For vid 1 to 4 this name is also one of the port devices registered above, so the
    // registration that carries the detection flag comes last.
    b.kernel.add_device(isp_dev, PRIV_FLAG_DHCP);
    choose_wan(b, 4);
    // The answer is a bit mask of switch ports, so 0x4 is 1 << 2 and means port 2. That port
    // belongs to entry 1, hence the ISP VLAN moves from vlan0 to vlan1.
    b.shell.answer("dump_arl", "0x4\n");  // behind switch port 2
    ASSERT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
    t = b.table();
    EXPECT_EQ(t["vlan1"]["ports"], "5t 2t");
    expect_no_clash(t, vid, "vlan1");
  }
}

TEST(IspVlanClear, StopsWhenTheTableCannotBeReloaded) {
  SwitchBoard b(isp_board());
  const Sections before = b.table();
  // Without this file the writer cannot rebuild its interface entries. It has to stop before the
  // first command, or devices and table would be changed from stale entries.
  b.root.remove("/etc/config/network");
  uci_set_switch_vlan_clear(b.node);
  EXPECT_TRUE(b.shell.commands.empty());
  EXPECT_EQ(b.table(), before);
  EXPECT_TRUE(b.console.contains(std::string("[ uci_set_switch_vlan_clear ] ")));
}

// ---------------------------------------------------------------- mode 1

TEST(SwitchDialed, WanPortLeavesTheSwitchUntaggedOnTheBareWanDevice) {
  SwitchBoard b;
  b.root.write("/etc/config/wifi", "config wifi-iface 'guest'\n\toption vlan_id '100'\n");
  b.bus.set_status("network.interface.internet", kWanUp);
  choose_wan(b, 1);
  // The extra bit 0x1 shows that the old device loses only its detection bit: eth0.2 starts with
  // both bits and ends with 0x1 alone.
  b.kernel.add_device("eth0.2", PRIV_FLAG_DHCP | 0x1);
  uci_set_switch_dialed(b.node);

  // Entry 1 is the WAN, so vlan1 pairs port 2 with the WAN CPU port 5, both untagged, while the
  // LAN ports stay with the tagged CPU port 0. Port 2 also drops out of the guest section, or
  // guest traffic would reach the WAN port.
  EXPECT_EQ(b.table(), (Sections{{"vlan0", port_section("0t 1", "1")},
                                 {"vlan1", port_section("5 2", "2")},
                                 {"vlan2", port_section("0t 3", "3")},
                                 {"vlan3", port_section("0t 4", "4")},
                                 {"guest", {{"ports", "0t 1t 3t 4t "}}}}));
  const char *names[4] = {"eth1.1", "eth0", "eth1.3", "eth1.4"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(b.entry(i).name, names[i]);
  EXPECT_EQ(b.entry(1).cpu_port_id, 5);
  // The detection bits move to the WAN base device.
  EXPECT_EQ(b.kernel.flags("eth0.2"), 0x1u);
  EXPECT_EQ(b.kernel.flags("eth0"), PRIV_FLAG_DHCP | 0x1);

  // Each LAN port leaves br-lan under its old name before its eth1 device is created and joins.
  // The WAN goes the other way round: eth0 enters br-wan before eth0.2 leaves it. Entry 1 is
  // skipped in the LAN sequence.
  EXPECT_EQ(
      b.commands_starting({"brctl delif br-lan 'eth0", "brctl addif br-lan 'eth1.",
                           "vconfig add 'eth1' ", "ifconfig 'eth1.", "brctl addif br-wan",
                           "brctl delif br-wan", "echo", "sh "}),
      (Commands{"brctl delif br-lan 'eth0.1'", "vconfig add 'eth1' 1", "ifconfig 'eth1.1' up",
                "brctl addif br-lan 'eth1.1'", "brctl delif br-lan 'eth0.3'",
                "vconfig add 'eth1' 3", "ifconfig 'eth1.3' up", "brctl addif br-lan 'eth1.3'",
                "brctl delif br-lan 'eth0.4'", "vconfig add 'eth1' 4", "ifconfig 'eth1.4' up",
                "brctl addif br-lan 'eth1.4'", "brctl addif br-wan 'eth0'",
                "brctl delif br-wan 'eth0.2'",
                "echo 'eth0' > /sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev &",
                "vconfig add 'eth1' 100", "sh /usr/lib/portElect/portVlanMemberUpdate.sh AP"}));
  EXPECT_EQ(b.root.read("/tmp/switch_wan_name"), "eth0");
}

TEST(SwitchDialed, StaticWanIsTheLaterDialedEntryAndNoFlagsAreRead) {
  SwitchBoard b;
  b.root.write("/etc/config/network_sync", "config interface 'wan'\n\toption wan_type 'static'\n");
  b.bus.set_status("network.interface.internet", kStaticUp);
  choose_wan(b, -1);
  b.entry(0).dialed = 1;
  b.entry(2).dialed = 1;
  // A failed flag read in this mode leaves the table unwritten, as a later case shows, so the
  // section checks below could not pass if the static path read flags.
  for (int i = 0; i < 4; ++i) b.kernel.fail_get("eth0." + std::to_string(i + 1), EIO);
  uci_set_switch_dialed(b.node);
  Sections t = b.table();
  // The earlier dialed entry keeps the WAN CPU port it was given.
  EXPECT_EQ(t["vlan0"], port_section("5t 1", "1"));
  // Entries 0 and 2 are both dialed and the later one wins. It becomes the WAN with untagged
  // members and the bare name eth0, while entry 0 stays tagged on CPU port 5.
  EXPECT_EQ(t["vlan2"], port_section("5 3", "3"));
  EXPECT_STREQ(b.entry(2).name, "eth0");
  EXPECT_TRUE(b.kernel.flag_writes.empty());
}

TEST(SwitchDialed, WanBeyondTheProfilePortsHasNoSection) {
  SwitchBoard b;
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth0.10", 10);
  choose_wan(b, 4);
  uci_set_switch_dialed(b.node);
  Sections t = b.table();
  // The WAN is entry 4 and sections exist only for entries 0 to 3, so the LAN layout is untouched.
  // Port number, index and vid coincide here: vlan2 holds port 3 with id 3.
  for (int k = 0; k < 4; ++k) {
    const std::string id = std::to_string(k + 1);
    EXPECT_EQ(t["vlan" + std::to_string(k)], port_section("0t " + id, id));
  }
  EXPECT_STREQ(b.entry(4).name, "eth0");
  EXPECT_FALSE(b.shell.matching("^brctl delif br-wan ''$").empty());
}

TEST(SwitchDialed, FlagReadFailureOrNoWanWritesNothingButTheModeGoesOn) {
  struct Case {
    const char *what;
    int wan;
    const char *failing;  // device whose flag read fails
    const char *message;
  };
  for (const Case &c :
       {Case{"flag read fails", 1, "eth0.3", "get interface eth0.3 priv_flags error"},
        Case{"no WAN entry", -1, nullptr, "wan_index is -1, error"}}) {
    SCOPED_TRACE(c.what);
    SwitchBoard b;
    b.bus.set_status("network.interface.internet", kWanUp);
    choose_wan(b, c.wan);
    // The failing device eth0.3 belongs to entry 2 while the WAN is entry 1, so one bad read on an
    // unrelated port is enough to abandon the write.
    if (c.failing) b.kernel.fail_get(c.failing, ENODEV);
    const Sections before = b.table();
    // Mode 1 still returns 1 and loads the old table when its writer gives up. Mode 4 differs: a
    // failure there returns 0 and loads nothing.
    EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_DIALED), 1);
    EXPECT_TRUE(b.console.contains(c.message));
    EXPECT_EQ(b.table(), before);
    // Only the load, the profile names and the restarts.
    EXPECT_EQ(b.shell.commands.front(), "swconfig dev 'switch1' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid");
    EXPECT_TRUE(b.commands_starting({"brctl", "vconfig", "sh "}).empty());
    EXPECT_EQ(b.node.sw.last_flag, SET_FLAG_DIALED);
  }
}

// ---------------------------------------------------------------- mode 4

TEST(VlanDialed, IspVlanRidesTheDialedPortTaggedOnTheWanCpu) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  b.kernel.add_device("eth0.10");
  b.kernel.add_device("eth1.10", PRIV_FLAG_DHCP);
  choose_wan(b, 4);
  // The peer was learnt behind switch port 2.
  b.shell.answer("dump_arl", "0x4\n");
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);

  // The peer is on port 2, so entry 1 is the dialed-port entry and its section vlan1 takes over
  // the ISP id: port 2 and WAN CPU port 5, both tagged, with vid 10. Port 2's own VLAN 2
  // disappears, and the guest section loses the port.
  EXPECT_EQ(b.table(), (Sections{{"vlan0", port_section("0t 1", "1")},
                                 {"vlan1", port_section("5t 2t", "10")},
                                 {"vlan2", port_section("0t 3", "3")},
                                 {"vlan3", port_section("0t 4", "4")},
                                 {"guest", {{"ports", "0t 1t 3t 4t "}}}}));
  EXPECT_STREQ(b.entry(4).name, "eth0.10");
  EXPECT_EQ(b.entry(4).utp_port_id, 2);
  EXPECT_EQ(b.entry(4).cpu_port_id, 5);
  // Entry 1 gave its port to the WAN entry, so it must no longer claim a CPU port or a bridge;
  // otherwise two entries would describe port 2 as in use.
  EXPECT_EQ(b.entry(1).cpu_port_id, -1);
  EXPECT_EQ(b.entry(1).bridgePort, 0);  // taken out of br-lan, in no bridge
  // The detection flag follows the rename from eth1.10 to eth0.10, so the old device no longer
  // looks like the one that saw the answer.
  EXPECT_EQ(b.kernel.flags("eth1.10"), 0u);
  EXPECT_EQ(b.kernel.flags("eth0.10"), PRIV_FLAG_DHCP);
  EXPECT_EQ(b.root.read("/tmp/switch_wan_port"), "2");
  EXPECT_EQ(b.root.read("/tmp/switch_wan_name"), "eth0.10");
  EXPECT_TRUE(b.console.contains("cmd is brctl delif br-lan 'eth0.2'"));
  // The port leaves br-lan before the new WAN device is built, and eth0.10 joins br-wan before
  // eth1.10 is taken out. The priority call and the member update come after the bridges are
  // settled.
  EXPECT_EQ(
      b.commands_starting({"brctl delif br-lan 'eth0.2'", "vconfig add 'eth0'", "ifconfig 'eth0",
                           "brctl addif br-wan", "brctl delif br-wan", ". /usr", "sh "}),
      (Commands{"brctl delif br-lan 'eth0.2'", "vconfig add 'eth0' 10", "ifconfig 'eth0.10' up",
                "brctl addif br-wan 'eth0.10'", "brctl delif br-wan 'eth1.10'",
                ". /usr/lib/eth-encap/eth_encap.sh && vlan_set_prio 'eth0' 10 3",
                "sh /usr/lib/portElect/portVlanMemberUpdate.sh AP"}));
}

TEST(VlanDialed, DialedPortIsAskedUpToEightTimes) {
  struct Case {
    const char *what;
    std::vector<std::string> answers;
    int failures;
    int result;
  };
  // The last answer in a sequence repeats, so a single "0x1" serves the eight attempts. An empty
  // answer and port 0 both count as a failed attempt, but port 0 is accepted once the attempts run
  // out.
  const std::vector<Case> cases = {
      {"third attempt", {"", "", "0x4\n"}, 2, 1},
      // Port 0 is a valid answer after the last attempt.
      {"always port 0", {"0x1\n"}, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SwitchBoard b(isp_board());
    // The LAN CPU port is 0 by default. Moving it to 6 keeps the answer "port 0" from naming the
    // CPU port as well.
    b.node.ports.cpu_port_lan = 6;
    b.bus.set_status("network.interface.internet", kWanUp);
    add_isp_entry(b, "eth1.10", 10);
    b.kernel.add_device("eth0.10");
    choose_wan(b, 4);
    b.shell.answer_seq("dump_arl", c.answers);
    EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), c.result);
    EXPECT_EQ(b.console.matching("get vlan_port_id failed").size(),
              static_cast<size_t>(c.failures));
    // Each failed attempt is followed by a wait of half a second, including the eighth. Two
    // failures therefore cost 1 second and eight cost 4 seconds.
    EXPECT_EQ(b.kernel.usleeps, std::vector<unsigned>(c.failures, 500000));
    if (c.failures < 8) {
      EXPECT_TRUE(b.console.contains(" get vlan_port_id is 2"));
    }
  }
}

TEST(VlanDialed, StopSignalEndsTheDialedPortSearchAtOnce) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  choose_wan(b, 4);
  SignalScope scope(b.node);
  // No address-table answer is prepared, so the first lookup fails and the writer sleeps, which
  // fires the signal from inside that wait. The single recorded sleep shows that the search
  // stopped there instead of using its remaining attempts.
  b.kernel.on_usleep = [](unsigned) { port_elect_signal_handler(SIGTERM); };
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 0);
  EXPECT_EQ(b.kernel.usleeps.size(), 1u);
}

// Decision: the WAN entry that is its own dialed-port entry gets the WAN CPU
// port in its section, not the cleared one.
TEST(VlanDialed, WanEntryThatCarriesTheDialedPortUsesTheWanCpuPort) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  b.kernel.add_device("eth0.10");
  choose_wan(b, 1);
  b.shell.answer("dump_arl", "0x4\n");
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
  Sections t = b.table();
  // Port 2 belongs to entry 1, which is also the chosen WAN, so both roles fall on one entry. Its
  // CPU port is cleared as the dialed-port entry and set to 5 as the WAN; the section must show
  // the latter.
  EXPECT_EQ(t["vlan1"], port_section("5t 2t", "2"));
  EXPECT_EQ(t["vlan0"], port_section("0t 1", "1"));
  EXPECT_STREQ(b.entry(1).name, "eth0.10");
}

TEST(VlanDialed, WithoutDialedPortEntryEverySectionKeepsItsPort) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  b.kernel.add_device("eth0.10");
  choose_wan(b, 4);
  b.shell.answer("dump_arl", "0x80\n");  // switch port 7: no entry of the first four
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
  Sections t = b.table();
  for (int k = 0; k < 4; ++k) {
    const std::string id = std::to_string(k + 1);
    EXPECT_EQ(t["vlan" + std::to_string(k)], port_section("0t " + id, id));
  }
  // Port 7 matches no entry, so there is no device to take out of br-lan. The mode still succeeds,
  // since a missing dialed-port entry is not an error.
  EXPECT_TRUE(b.shell.matching("^brctl delif br-lan").empty());
}

TEST(VlanDialed, WanSectionInsideTheProfileIsEmptied) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  b.kernel.add_device("eth0.10");
  // The peer is behind switch port 3, the port of entry 2; the WAN entry 3
  // comes later, so entry 2 is the dialed-port entry.
  choose_wan(b, 3);
  b.shell.answer("dump_arl", "0x8\n");
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
  Sections t = b.table();
  // Entry 2's section takes over the WAN entry's id 4 on port 3. Entry 3's own section must then
  // be left without options, or vid 4 would appear in two sections.
  EXPECT_EQ(t["vlan2"], port_section("5t 3t", "4"));
  EXPECT_EQ(t["vlan3"], test::Options{});
}

TEST(VlanDialed, StaticWanReadsNoFlagsAndSetsNone) {
  SwitchBoard b(isp_board());
  b.root.write("/etc/config/network_sync", "config interface 'wan'\n\toption wan_type 'static'\n");
  b.bus.set_status("network.interface.internet", kStaticUp);
  add_isp_entry(b, "eth1.10", 10);
  b.kernel.add_device("eth0.10", 0x5);
  choose_wan(b, -1);
  b.entry(4).dialed = 1;
  // One failing read makes mode 4 return 0 in the dynamic case, so a result of 1 with five failing
  // devices shows that no flags were read.
  for (int i = 0; i < 5; ++i) b.kernel.fail_get(b.entry(i).name, EIO);
  b.shell.answer("dump_arl", "0x4\n");
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
  EXPECT_STREQ(b.entry(4).name, "eth0.10");
  EXPECT_EQ(b.kernel.flags("eth0.10"), 0x5u);
  EXPECT_FALSE(b.console.contains("priv_flags error"));
}

TEST(VlanDialed, WanDeviceThatKeepsItsNameStaysInBrWan) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth0.10", 10);
  choose_wan(b, 4);
  b.shell.answer("dump_arl", "0x4\n");
  EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
  EXPECT_FALSE(b.shell.matching("^brctl addif br-wan 'eth0.10'$").empty());
  // The old and new names are equal here. Removing the old name after adding the new one would
  // take the WAN device out of its own bridge.
  EXPECT_TRUE(b.shell.matching("^brctl delif br-wan").empty());
}

TEST(VlanDialed, FailedModeIsRecordedAndNotRetried) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  choose_wan(b, 4);
  b.shell.answer("dump_arl", "0x4\n");
  // eth0.1 is not the WAN device, yet the failed read stops the mode before the load, the profile
  // update and the service restarts.
  b.kernel.fail_get("eth0.1", ENODEV);
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_DIALED), 0);
  EXPECT_TRUE(b.console.contains("set_switch_vlan failed, no need to update vlan and interfaces"));
  EXPECT_TRUE(
      b.commands_starting({"swconfig dev 'switch1' load", "uci -c", "/etc/init.d"}).empty());
  // The mode is recorded although it failed. The next request for it therefore counts as a repeat
  // and returns 1 without doing anything, so a 1 does not prove that the mode is in force.
  EXPECT_EQ(b.node.sw.last_flag, SET_FLAG_VLAN_DIALED);

  // The log is emptied so that the check below sees the second call alone.
  b.shell.clear();
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_DIALED), 1);
  EXPECT_TRUE(b.shell.commands.empty());
}

// A failed mode 4 loads nothing: the status object names the mode whose
// table the switch still holds, and the mode asked for beside it.
TEST(VlanDialed, FailedModeLeavesTheObjectOnTheModeInForce) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  ASSERT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR), 1);  // the search's table
  choose_wan(b, 0);
  b.shell.answer("dump_arl", "");  // the ISP VLAN's peer is nowhere
  ASSERT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_DIALED), 0);
  // The repeat returns 1, but the object must go on reporting mode 3 as in force. Neither the
  // failed call nor the skipped one may move switch_mode to 4.
  ASSERT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_DIALED), 1);  // not retried
  char buf[4096];
  ASSERT_GT(status_json(b.node, buf, sizeof(buf)), 0);
  const std::string obj = buf;
  EXPECT_NE(obj.find("\"switch_mode\":3,\"requested_mode\":4"), std::string::npos) << obj;
}

TEST(VlanDialed, LostPeerResetsTheSearchThroughANestedModeSet) {
  SwitchBoard b(isp_board());
  b.bus.set_status("network.interface.internet", kWanUp);
  add_isp_entry(b, "eth1.10", 10);
  choose_wan(b, 4);
  // A mode equal to last_flag is skipped as a repeat, so the board starts from mode 1 to let the
  // nested mode 3 run.
  b.node.sw.last_flag = SET_FLAG_DIALED;
  // No peer anywhere: every lookup gives nothing.
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_DIALED), 0);

  // The nested mode 3 ran to completion inside, then mode 4 was recorded.
  auto lines = b.console.matching("the set_flag is");
  // The line for mode 4 comes first and the one for mode 3 second, because the reset is called
  // from inside the unfinished mode 4.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("the set_flag is 4."), std::string::npos);
  EXPECT_NE(lines[1].find("the set_flag is 3."), std::string::npos);
  EXPECT_EQ(b.table()["vlan0"], port_section("0t 1t 2t 3t 4t ", "10"));
  // One line says why, and no port was taken.
  EXPECT_EQ(b.console.matching("the peer of VLAN 10 is not in the switch's address table: "
                               "searching again").size(), 1u);
  EXPECT_TRUE(b.root.read("/tmp/switch_wan_port").empty());
  // A failed mode 4 restarts nothing by itself, so this restart comes from the nested mode 3.
  EXPECT_FALSE(b.shell.matching("^/etc/init.d/tessel restart &$").empty());
  // The outer call records its mode last. The flag therefore reads 4 although the table above is
  // the one written by mode 3.
  EXPECT_EQ(b.node.sw.last_flag, SET_FLAG_VLAN_DIALED);
}

// ---------------------------------------------------------------- interop

// "uci show vlan" as the real tool prints what the engine reads.
std::string shown(TestPlatform &t) {
  // Rebuilds the tool's output from the engine's own parse: a type line for each section, then its
  // options in file order with quoted values. A package that does not load gives an empty string,
  // which the caller has to tell apart from a match.
  std::string out;
  auto ctx = t.platform.config.alloc_context();
  ctx->set_confdir("/etc/vlan.d");
  const ConfigPackage *pkg = ctx->load("vlan");
  if (!pkg) return out;
  for (const auto &sec : pkg->sections) {
    out += "vlan." + sec.name + "=" + sec.type + "\n";
    for (const auto &o : sec.options)
      out += "vlan." + sec.name + "." + o.name + "='" + o.value + "'\n";
  }
  return out;
}

std::string run_real_uci(const std::string &tool, const std::string &confdir, int *status) {
  std::string out;
  std::string cmd;
  // The emulator words go in front of the tool so that a binary for another architecture can run.
  // Each word is wrapped in single quotes, so a word or path must not contain one itself.
  for (const std::string &w : test::emulator_words()) cmd += "'" + w + "' ";
  cmd += "'" + tool + "' -c '" + confdir + "' show vlan 2>&1";
  // When popen fails, the status is left untouched, so the caller has to preset it to a value that
  // does not mean success.
  FILE *f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof(buf), f)) out.append(buf, n);
  *status = ::pclose(f);
  return out;
}

// Set PORTELECT_REAL_UCI to the real uci binary (with its library on the
// loader path) to check every table the writers leave behind.
// ---------------------------------------------------------------- entry index

// An ISP VLAN id past the switch's table cannot be the entry's index: the
// section takes a free index and carries the id as its vid, in the search
// (mode 3) and once the dialed port is found (mode 4).
TEST(EntryIndex, IspVlanPastTheTableTakesAFreeIndexAndKeepsItsVid) {
  {
    SwitchBoard b(isp_board(835));
    b.root.write("/etc/config/wifi", kGuestWifi);
    uci_set_switch_vlan_clear(b.node);
    Sections t = b.table();
    // 835 does not fit the table, indexes 2 to 4 belong to the other sections and 100 to the
    // guest, so the lowest free index is 1. The vid keeps the real id.
    EXPECT_EQ(t["vlan0"],
              (test::Options{{"ports", "0t 1t 2t 3t 4t "}, {"vlan", "1"}, {"vid", "835"}}));
    EXPECT_EQ(t["vlan1"], port_section("0t", "2"));
    // The delete goes by VLAN id. It names the old id 1, which no section carries any more, not
    // index 1, where VLAN 835 now sits.
    EXPECT_FALSE(b.shell.matching("^ssdk_sh vlan entry del 1$").empty());
  }
  {
    SwitchBoard b(isp_board(835));
    b.root.write("/etc/config/wifi", kGuestWifi);
    b.bus.set_status("network.interface.internet", kWanUp);
    add_isp_entry(b, "eth1.835", 835);
    b.kernel.add_device("eth1.835", PRIV_FLAG_DHCP);
    choose_wan(b, 4);
    b.shell.answer("dump_arl", "0x4\n");
    EXPECT_EQ(uci_set_switch_vlan_dialed(b.node), 1);
    Sections t = b.table();
    // In mode 4 the ISP VLAN takes the section of entry 1. The others keep 1, 3 and 4, so the free
    // index is 2 this time, not the 1 it had during the search.
    EXPECT_EQ(t["vlan1"], (test::Options{{"ports", "5t 2t"}, {"vlan", "2"}, {"vid", "835"}}));
    EXPECT_EQ(t["vlan0"], port_section("0t 1", "1"));
    EXPECT_EQ(b.entry(4).name, std::string("eth0.835"));
  }
  // Where the id fits, it stays the index: here on a table of 4096 entries.
  SwitchBoard b(isp_board(100));
  b.node.sw.vlan_count = 4096;
  uci_set_switch_vlan_clear(b.node);
  EXPECT_EQ(b.table()["vlan0"], port_section("0t 1t 2t 3t 4t ", "100"));
}

// An 8-port board with CPU ports 9 and 10 and the ISP VLAN on: nine devices,
// the ISP VLAN's own among them, and the search lists every port.
TEST(EntryIndex, EightPortBoardSearchesTheIspVlanOnEveryPort) {
  BoardOptions o = isp_board(835);
  o.ports = 8;
  SwitchBoard b(o);
  b.root.write("/etc/config/wifi", kGuestWifi);
  std::string network;
  for (int i = 1; i <= 8; ++i)
    network += "config device\n\toption name 'eth0." + std::to_string(i) + "'\n\n";
  network += "config device\n\toption name 'eth1.835'\n\n";
  network += "config vlan 'vlan'\n\toption enable '1'\n\toption id '835'\n";
  b.root.write("/etc/config/network", network);
  // Ports 1 to 8 are switch ports on this board, so CPU ports 9 and 10 keep clear of them; a WAN
  // CPU port of 5 would coincide with port 5.
  b.node.ports.cpu_port_wan = 9;
  b.node.ports.cpu_port_lan = 10;
  uci_set_switch_vlan_clear(b.node);

  // The writer rebuilds the entries from the network file: eight port devices plus eth1.835 make
  // nine. This is an ASSERT because the checks on entry 8 rely on it.
  ASSERT_EQ(b.node.ports.if_array_num, 9);
  EXPECT_STREQ(b.entry(8).name, "eth1.835");
  Sections t = b.table();
  EXPECT_EQ(
      t["vlan0"],
      (test::Options{{"ports", "10t 1t 2t 3t 4t 5t 6t 7t 8t "}, {"vlan", "1"}, {"vid", "835"}}));
  for (int k = 1; k < 8; ++k)
    EXPECT_EQ(t["vlan" + std::to_string(k)], port_section("10t", std::to_string(k + 1)));
  EXPECT_EQ(t["guest"], (test::Options{{"ports", "10t "}}));
  EXPECT_FALSE(b.shell.matching("^brctl addif br-wan 'eth1.835'$").empty());
}

TEST(EntryIndex, FreeIndexAvoidsTheOtherSectionsAndTheGuestVlan) {
  struct Case {
    const char *what;
    std::vector<int> vids;  // -1: a cleared section
    int vlan_count;
    int guest;
    std::vector<int> indexes;
  };
  // "past the guest" skips 1 to 3 as taken and 4 as the guest's, giving 5. "two ids" gives 835
  // index 1 and 911 index 2, so an index just handed out counts as taken. "id at the count" shows
  // that 16 is already too large for 16 entries. "nothing free" has 1 to 3 taken in a table of 4;
  // index 0 is not handed out, so 835 stays as its own index and a message is logged.
  const Case cases[] = {
      {"all fit", {10, 2, 3, 4}, 128, 100, {10, 2, 3, 4}},
      {"first section", {835, 2, 3, 4}, 128, 100, {1, 2, 3, 4}},
      {"dialed section", {1, 835, 3, 4}, 128, 100, {1, 2, 3, 4}},
      {"past the guest", {835, 1, 2, 3}, 128, 4, {5, 1, 2, 3}},
      {"two ids", {835, 911, 3, 4}, 128, 100, {1, 2, 3, 4}},
      {"a cleared section holds no entry", {1, -1, 835, 4}, 128, 100, {1, -1, 2, 4}},
      {"small table", {20, 2, 3, 4}, 16, 1, {5, 2, 3, 4}},
      {"id at the count", {16, 2}, 16, -1, {1, 2}},
      {"nothing free", {1, 2, 3, 835}, 4, 100, {1, 2, 3, 835}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SwitchBoard b;
    if (c.guest >= 0)
      b.root.write("/etc/config/wifi", "config wifi-iface 'guest'\n\toption vlan_id '" +
                                           std::to_string(c.guest) + "'\n");
    b.node.sw.vlan_count = c.vlan_count;
    vlan_table::PortSection sections[IF_ARRAY_MAX] = {};
    const int n = static_cast<int>(c.vids.size());
    for (int k = 0; k < n; ++k) {
      sections[k].vid = c.vids[k];
      // A negative vid in the case list turns into a cleared section, which must not reserve an
      // index: in {1, -1, 835, 4} the id 835 can take 2.
      sections[k].cleared = c.vids[k] < 0;
    }
    int index[IF_ARRAY_MAX] = {};
    vlan_table::fit_entry_indexes(b.node, sections, n, index);
    for (int k = 0; k < n; ++k) {
      if (sections[k].cleared) continue;
      EXPECT_EQ(index[k], c.indexes[k]) << k;
    }
    // The comparison works both ways: the message must appear for the table of 4 entries and must
    // be absent in the other cases, including those that had to search for an index.
    EXPECT_EQ(b.console.contains("no free entry of the 4-entry VLAN table for vid 835"),
              c.vlan_count == 4);
  }
}

TEST(VlanTableFile, EveryWrittenTableReadsTheSameWithTheRealUciTool) {
  const char *tool = std::getenv("PORTELECT_REAL_UCI");
  // An unset variable and an empty one both skip the case, so the suite runs on machines without
  // the tool.
  if (!tool || !*tool) GTEST_SKIP() << "PORTELECT_REAL_UCI not set";
  struct Case {
    const char *what;
    int mode;
    int wan;  // -1: none chosen
  };
  for (const Case &c :
       {Case{"normal", SET_FLAG_NORMAL, -1}, Case{"dialed", SET_FLAG_DIALED, 1},
        Case{"access point", SET_FLAG_APMODE_OR_RE, -1}, Case{"ISP VLAN", SET_FLAG_VLAN_CLEAR, -1},
        Case{"ISP VLAN dialed", SET_FLAG_VLAN_DIALED, 1}}) {
    SCOPED_TRACE(c.what);
    SwitchBoard b(isp_board());
    b.root.write("/etc/config/wifi", kGuestWifi);
    // Status, device and address-table answer are prepared for each mode alike, so one loop body
    // can serve the modes that need a WAN as well as those that don't.
    b.bus.set_status("network.interface.internet", kWanUp);
    b.kernel.add_device("eth0.10");
    choose_wan(b, c.wan);
    b.shell.answer("dump_arl", "0x4\n");
    set_switch_vlan(b.node, c.mode);
    // Preset to a failing value, so a tool that could not be started fails the status check.
    int status = -1;
    const std::string real = run_real_uci(tool, b.root.path() + "/etc/vlan.d", &status);
    EXPECT_EQ(status, 0) << real;
    EXPECT_EQ(real, shown(b));
    // Guards the comparison above: two empty outputs would be equal as well, so at least the first
    // section's ports must be there.
    EXPECT_NE(real.find("vlan.vlan0.ports="), std::string::npos);
  }
}

}  // namespace
}  // namespace portelect
