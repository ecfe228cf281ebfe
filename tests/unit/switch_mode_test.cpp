/*
 * Runs the switch mode code on a SwitchBoard with recorded commands and a temporary file tree, and
 * checks what a mode number turns into: the VLAN table on disk, the port entries in memory, and
 * the shell commands with their order. The usual path is a call to set_switch_vlan, then table(),
 * entry() and the recorded shell lines. The last mode is kept in sw.last_flag, which decides both
 * whether a repeat is skipped and which services are touched, so some tests set it by hand first.
 * Later tests call the restart decision, the entry reload and the single option writer directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "portelect/switch.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::BoardOptions;
using test::port_section;
using test::Sections;
using test::SwitchBoard;
using Commands = std::vector<std::string>;

// The lists are compared element by element, so both the order and the trailing & count. Five of
// the six lines end in "restart &"; the last runs in the foreground.
const Commands kRestartAll = {
    "/etc/init.d/tessel restart &",  "/etc/init.d/roster restart &",
    "/etc/init.d/tallowd restart &", "/etc/init.d/moltd restart &",
    "/etc/init.d/quorlx restart &",  ". /usr/lib/eth-encap/eth_encap.sh && up_all_qca_ports"};
// Differs from kRestartAll in its first two lines: tessel and roster are told over ubus to reread
// the names instead of being restarted.
const Commands kUpdateNames = {
    "ubus call tessel update_eth_names", "ubus call roster update_eth_names",
    "/etc/init.d/tallowd restart &",     "/etc/init.d/moltd restart &",
    "/etc/init.d/quorlx restart &",      ". /usr/lib/eth-encap/eth_encap.sh && up_all_qca_ports"};
constexpr char kLoad[] = "swconfig dev 'switch1' load /etc/vlan.d/vlan &";
constexpr char kCommit[] = "uci -c /etc/profile.d commit interfaces";

BoardOptions board(int ports, const std::string &mode = "") {
  BoardOptions o;
  o.ports = ports;
  o.mode = mode;
  return o;
}

// Entries count from 0 while port names count from 1: profile_set(0, "eth0.1") gives the line
// ending in interfaces.@interface[0].name='eth0.1'. An empty name gives name=''.
std::string profile_set(int k, const std::string &name) {
  return "uci -c /etc/profile.d set interfaces.@interface[" + std::to_string(k) + "].name='" +
         name + "'";
}

// The load, the profile names and the restarts, in order.
Commands publishing(const SwitchBoard &b) {
  // brctl, vconfig and sh lines match none of these prefixes, so clean-up commands drop out and
  // the comparison covers the publishing part alone.
  return b.commands_starting({"swconfig", "uci -c", "/etc/init.d", ". /usr", "ubus call"});
}

// The first list is taken by value, so the shared constant lists can be passed without being
// changed.
Commands concat(Commands a, const Commands &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives the index of the first command with the prefix, or the number of commands when there is
// none. In EXPECT_LT(position(a), position(b)) a missing a therefore fails, but a missing b
// passes, so b's presence has to be checked elsewhere.
size_t position(const SwitchBoard &b, const std::string &prefix) {
  const auto &c = b.shell.commands;
  return std::find_if(c.begin(), c.end(),
                      [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }) -
         c.begin();
}

// A null role writes the marker but no group-info file, which is how the tests get a bound node
// whose role cannot be read.
void bind_node(SwitchBoard &b, const char *role) {
  b.root.write("/tmp/is_binded", "1");
  if (role) b.root.write("/tmp/group-info", std::string("{\"role\":\"") + role + "\"}");
}

TEST(SwitchMode, NormalModeLaysOneVlanPerPortAndRestartsTheServices) {
  SwitchBoard b;
  b.node.core.debug_logging = 1;
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_NORMAL), 1);

  // The whole table is compared, so an extra section or option fails too. port_section("5t 1",
  // "1") stands for ports "5t 1" with vlan and vid both "1"; the space after "0t" in the guest
  // section is part of the value.
  EXPECT_EQ(b.table(), (Sections{{"vlan0", port_section("5t 1", "1")},
                                 {"vlan1", port_section("5t 2", "2")},
                                 {"vlan2", port_section("0t 3", "3")},
                                 {"vlan3", port_section("0t 4", "4")},
                                 {"guest", {{"ports", "0t "}}}}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_STREQ(b.entry(k).name, ("eth0." + std::to_string(k + 1)).c_str());
    // The board starts each entry at -1, so 5 and 0 here prove that laying the mode filled the CPU
    // port in.
    EXPECT_EQ(b.entry(k).cpu_port_id, k < 2 ? 5 : 0);
  }
  // The names are published after the load has been started and are committed before the services
  // restart.
  EXPECT_EQ(publishing(b), concat({kLoad, profile_set(0, "eth0.1"), profile_set(1, "eth0.2"),
                                   profile_set(2, "eth0.3"), profile_set(3, "eth0.4"), kCommit},
                                  kRestartAll));
  // Clean-up, then guest VLAN, then the load.
  EXPECT_LT(position(b, "brctl show br-iptv"), position(b, "vconfig rem"));
  // Together with the line above this fixes the order brctl, vconfig, load. It also proves that
  // vconfig ran, which the line above alone would not.
  EXPECT_LT(position(b, "vconfig rem"), position(b, kLoad));
  EXPECT_EQ(b.node.sw.last_flag, SET_FLAG_NORMAL);
  for (const char *line :
       {"[ uci_set_switch_noarmal ] ", "uci set vlan.vlan2.ports=0t 3", "uci set vlan.vlan2.vid=3",
        "cmd is uci -c /etc/profile.d set interfaces.@interface[3].name='eth0.4'"})
    EXPECT_TRUE(b.console.contains(line)) << line;
}

// The expected split fits k < ports / 2 on CPU port 5 and the rest on 0: 5 ports give 5 / 2 = 2,
// so two and three; 1 port gives 1 / 2 = 0, so the single port lands on 0.
TEST(SwitchMode, PortCountSplitsThePortsOverTheCpuPorts) {
  struct Case {
    int ports;
    std::vector<int> cpu;
  };
  for (const Case &c : {Case{5, {5, 5, 0, 0, 0}}, Case{1, {0}}, Case{0, {}}}) {
    SCOPED_TRACE(c.ports);
    SwitchBoard b(board(c.ports));
    set_switch_vlan(b.node, SET_FLAG_NORMAL);
    // The guest section is expected whatever the port count, so with 0 ports it is the one section
    // in the table.
    Sections want{{"guest", {{"ports", "0t "}}}};
    Commands sets;
    for (int k = 0; k < c.ports; ++k) {
      const std::string id = std::to_string(k + 1);
      want["vlan" + std::to_string(k)] = port_section(std::to_string(c.cpu[k]) + "t " + id, id);
      sets.push_back(profile_set(k, "eth0." + id));
    }
    EXPECT_EQ(b.table(), want);
    Commands published = b.commands_starting({"uci -c"});
    // With 0 ports there are no names to set, yet the commit is still expected.
    EXPECT_EQ(published, concat(sets, {kCommit}));
  }
}

// The second case makes no first call and passes -1: it is skipped as a repeat, so -1 is the
// last_flag of a node that has had no mode yet.
TEST(SwitchMode, SameModeAgainRunsNothing) {
  struct Case {
    int first;  // -2: no first call
    int again;
  };
  for (const Case &c : {Case{SET_FLAG_NORMAL, SET_FLAG_NORMAL}, Case{-2, -1}}) {
    SCOPED_TRACE(c.again);
    SwitchBoard b;
    if (c.first != -2) set_switch_vlan(b.node, c.first);
    // Forget what the first call ran and printed, so that the checks below see the repeat alone.
    b.shell.clear();
    b.console.clear();
    // A skipped call returns 1 like one that did the work, so the return value does not tell them
    // apart.
    EXPECT_EQ(set_switch_vlan(b.node, c.again), 1);
    EXPECT_TRUE(b.shell.commands.empty());
    const std::string n = std::to_string(c.again);
    ASSERT_EQ(b.console.lines.size(), 2u);
    EXPECT_TRUE(b.console.contains("the set_flag is " + n + "."));
    EXPECT_TRUE(
        b.console.contains("last_flag is " + n + ", now set_flag is " + n + ", no need to handle"));
    EXPECT_EQ(b.node.sw.last_flag, c.again);
  }
}

// A mode already in place is laid again only when what it is laid out from
// changed: a repeat in a still world loads nothing and restarts nothing.
TEST(SwitchMode, IspVlanModeIsLaidAgainOnlyWhenItsIdOrTheTableChanged) {
  BoardOptions o;
  o.isp_vlan = true;
  SwitchBoard b(o);
  set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR);
  b.shell.clear();
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR), 1);
  EXPECT_TRUE(b.shell.commands.empty());
  EXPECT_TRUE(b.console.contains("last_flag is 3, now set_flag is 3, no need to handle"));

  // Another ISP VLAN id: laid again. The writer loads the table itself,
  // waited for; no background load.
  b.root.write("/etc/config/network", test::network_package(4, true, 20));
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR), 1);
  // In this mode the names are on eth1 (eth1.1 to eth1.4), where normal mode publishes eth0.1 to
  // eth0.4.
  EXPECT_EQ(publishing(b), concat({"swconfig dev 'switch1' load /etc/vlan.d/vlan",
                                   profile_set(0, "eth1.1"), profile_set(1, "eth1.2"),
                                   profile_set(2, "eth1.3"), profile_set(3, "eth1.4"), kCommit},
                                  kRestartAll));
  EXPECT_EQ(b.node.sw.last_flag, SET_FLAG_VLAN_CLEAR);

  // A table rebuilt from the configuration (start-up's set-up again): laid again.
  b.shell.clear();
  // Neither the mode nor the ISP VLAN id changes here; the raised generation by itself has to make
  // the same call lay the table again.
  ++b.node.sw.table_generation;
  set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR);
  // The pattern has no end anchor, so a background load would be counted as well: exactly one load
  // of either form.
  EXPECT_EQ(b.shell.matching("^swconfig dev 'switch1' load").size(), 1u);
  EXPECT_EQ(b.shell.matching("restart &$").size(), 5u);
}

// Mode 1 depends on which entry is the WAN: another one rewrites the table.
TEST(SwitchMode, WanPortModeIsLaidAgainForAnotherWanEntry) {
  SwitchBoard b;
  // The board itself adds just eth0 and eth1 to the kernel; this mode is given the per-port
  // devices of both as well.
  for (int k = 1; k <= 4; ++k) {
    b.kernel.add_device("eth0." + std::to_string(k));
    b.kernel.add_device("eth1." + std::to_string(k));
  }
  b.entry(1).is_wan = 1;
  set_switch_vlan(b.node, SET_FLAG_DIALED);
  // The WAN port is tied to CPU port 5 untagged, "5 2" without the t, while the other ports keep a
  // tagged CPU port.
  ASSERT_EQ(b.table()["vlan1"], port_section("5 2", "2"));
  b.shell.clear();
  set_switch_vlan(b.node, SET_FLAG_DIALED);
  EXPECT_TRUE(b.shell.commands.empty());

  b.entry(1).is_wan = 0;
  b.entry(2).is_wan = 1;
  set_switch_vlan(b.node, SET_FLAG_DIALED);
  // The former WAN port falls back to a tagged "0t 2" and the name eth1.2; the new one gets "5 3"
  // and the bare name eth0, as its frames reach the CPU port untagged.
  EXPECT_EQ(b.table()["vlan1"], port_section("0t 2", "2"));
  EXPECT_EQ(b.table()["vlan2"], port_section("5 3", "3"));
  EXPECT_STREQ(b.entry(2).name, "eth0");
  EXPECT_STREQ(b.entry(1).name, "eth1.2");
  EXPECT_EQ(b.shell.matching("^swconfig dev 'switch1' load").size(), 1u);
}

TEST(SwitchMode, UnknownModeOnlyLoadsPublishesAndRestarts) {
  SwitchBoard b;
  const Sections before = b.table();
  EXPECT_EQ(set_switch_vlan(b.node, 7), 1);
  // The full command list is compared, not publishing(), so a clean-up or guest VLAN command would
  // fail this. The names are the ones the board set up.
  EXPECT_EQ(b.shell.commands, concat({kLoad, profile_set(0, "eth0.1"), profile_set(1, "eth0.2"),
                                      profile_set(2, "eth0.3"), profile_set(3, "eth0.4"), kCommit},
                                     kRestartAll));
  EXPECT_EQ(b.table(), before);
  // A mode without a table writer is still remembered, so last_flag holds 7 afterwards.
  EXPECT_EQ(b.node.sw.last_flag, 7);
}

// Calls reload_related_process directly, so no table work adds commands. Unbound, 1 to 2 updates
// names, 0 to 2 does nothing and other pairs restart. Bound, the role decides: REPEATER acts like
// RE, so the beginning of the role is what counts, and an unreadable role leaves the services
// alone.
TEST(SwitchMode, RestartDecisionFollowsTheModeChangeAndTheRole) {
  struct Case {
    const char *what;
    int old_flag, new_flag;
    bool bound;
    const char *role;  // null: unreadable
    Commands services;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"dialed router turns RE", 1, 2, false, nullptr, kUpdateNames,
       "need to update ethnames in tessel and roster"},
      {"bound dialed router turns RE", 1, 2, true, "RE", kUpdateNames,
       "When no onboarding it is dialed and turn to RE"},
      {"any other mode to 2", 0, 2, false, nullptr, {}, nullptr},
      {"first mode 2", -1, 2, false, nullptr, {}, nullptr},
      {"unbound change", 0, 1, false, nullptr, kRestartAll,
       "flag change, restart all related process"},
      {"repeated mode 3", 3, 3, false, nullptr, kRestartAll,
       "flag change, restart all related process"},
      {"bound RE", 0, 1, true, "RE", {}, nullptr},
      {"bound role beginning with RE", 3, 4, true, "REPEATER", {}, nullptr},
      {"bound AP", 0, 1, true, "AP", kRestartAll, "flag change, restart all related process"},
      {"bound, role unreadable", 1, 2, true, nullptr, {}, "Get role error."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SwitchBoard b;
    if (c.bound) bind_node(b, c.role);
    b.node.sw.last_flag = c.old_flag;
    reload_related_process(b.node, c.new_flag);
    EXPECT_EQ(b.shell.commands, c.services);
    if (c.message) {
      EXPECT_TRUE(b.console.contains(c.message));
    }
    // The new mode is stored even in the cases that touch no service.
    EXPECT_EQ(b.node.sw.last_flag, c.new_flag);
  }
}

TEST(SwitchMode, AccessPointModeHonoursTheOwnModeOption) {
  struct Case {
    std::string mode;
    bool guest;
  };
  // Both "apmode" and "apmode_x" leave the guest section out, so the option is matched by its
  // beginning.
  for (const Case &c : {Case{"", true}, Case{"apmode", false}, Case{"apmode_x", false}}) {
    SCOPED_TRACE(c.mode);
    SwitchBoard b(board(4, c.mode));
    EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_APMODE_OR_RE), 1);
    Sections t = b.table();
    EXPECT_EQ(t["vlan0"], port_section("5t 1", "1"));
    EXPECT_EQ(t["vlan3"], port_section("0t 4", "4"));
    EXPECT_EQ(b.console.contains("do_set is 2"), c.guest);
    // Indexing the map creates a missing section as empty, so an absent guest section and one
    // without options compare alike here. With guest on, both CPU ports are tagged: "5t 0t ".
    EXPECT_EQ(t["guest"], (c.guest ? test::Options{{"ports", "5t 0t "}} : test::Options{}));
    // The drop form of the clean-up leaves br-iptv unread.
    EXPECT_TRUE(b.shell.matching("brctl show br-iptv").empty());
    EXPECT_LT(position(b, "sh /usr/lib/portElect/portVlanMemberUpdate.sh RE"), position(b, kLoad));
    // From no mode to 2 no service is touched.
    EXPECT_TRUE(b.commands_starting({"/etc/init.d", "ubus call"}).empty());
  }
}

// Decision: after a failed reload no empty name reaches the board profile.
TEST(SwitchMode, FailedTableReloadStillLoadsButPublishesNoEmptyName) {
  struct Case {
    int mode;
    const char *writer;
  };
  for (const Case &c : {Case{SET_FLAG_NORMAL, "uci_set_switch_noarmal"},
                        Case{SET_FLAG_APMODE_OR_RE, "uci_set_switch_apmode_or_re"}}) {
    SCOPED_TRACE(c.writer);
    SwitchBoard b;
    // Starting from dialed mode makes the service list differ by case: 1 to 0 restarts everything,
    // 1 to 2 only updates the names.
    b.node.sw.last_flag = SET_FLAG_DIALED;
    const Sections before = b.table();
    // Without the network configuration the port entries cannot be reloaded, which is the failure
    // under test.
    b.root.remove("/etc/config/network");
    EXPECT_EQ(set_switch_vlan(b.node, c.mode), 1);
    EXPECT_TRUE(b.console.contains(std::string("[ ") + c.writer + " ] "));
    EXPECT_TRUE(b.console.contains("get the if array failed."));
    EXPECT_EQ(b.table(), before);
    const Commands services = c.mode == SET_FLAG_NORMAL ? kRestartAll : kUpdateNames;
    // No clean-up, guest VLAN or RE script; no profile "set".
    EXPECT_EQ(b.shell.commands, concat({kLoad, kCommit}, services));
  }
}

// Only a failed reload holds names back: with fewer detection devices than
// profile ports the port past them is published empty, not left stale.
TEST(SwitchMode, PortPastTheDetectionDevicesIsPublishedEmpty) {
  BoardOptions o = board(4);
  o.isp_vlan = true;
  o.network_devices = 3;
  SwitchBoard b(o);
  EXPECT_EQ(set_switch_vlan(b.node, SET_FLAG_VLAN_CLEAR), 1);
  // The three detection devices name entries 0 to 2; entry 3 has none and is published as name=''.
  EXPECT_EQ(b.commands_starting({"uci -c"}),
            (Commands{profile_set(0, "eth1.1"), profile_set(1, "eth1.2"), profile_set(2, "eth1.3"),
                      profile_set(3, ""), kCommit}));
}

TEST(SwitchMode, ReloadKeepsBridgeMembershipByPosition) {
  SwitchBoard b;
  const unsigned bridges[4] = {BRIDGE_PORT_LAN, BRIDGE_PORT_WAN, 0, BRIDGE_PORT_LAN};
  for (int i = 0; i < 4; ++i) b.entry(i).bridgePort = bridges[i];
  // The devices are listed out of port order on purpose: entry 0 was eth0.1 and becomes eth0.3, so
  // position and port number no longer agree.
  b.root.write("/etc/config/network",
               "config device\n\toption name 'eth0.3'\n\n"
               "config device\n\toption name 'eth0.1'\n\n"
               "config device\n\toption name 'eth0.4'\n\n"
               "config device\n\toption name 'eth0.2'\n");
  ASSERT_EQ(if_array_reload(b.node), 0);
  const char *names[4] = {"eth0.3", "eth0.1", "eth0.4", "eth0.2"};
  const int ports[4] = {3, 1, 4, 2};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(b.entry(i).name, names[i]);
    // Membership stays with the index, not the name: eth0.3 at entry 0 now carries the LAN bit
    // that eth0.1 had there. The port number follows the name instead, 3 for eth0.3.
    EXPECT_EQ(b.entry(i).bridgePort, bridges[i]);
    EXPECT_EQ(b.entry(i).utp_port_id, ports[i]);
    EXPECT_EQ(b.entry(i).cpu_port_id, -1);
  }
  EXPECT_EQ(b.node.ports.if_array_num, 4);

  b.root.remove("/etc/config/network");
  EXPECT_NE(if_array_reload(b.node), 0);
  // A failed reload leaves the names blank, so a caller must check the result before it publishes
  // them.
  EXPECT_EQ(b.entry(0).name[0], '\0');
}

// table() reads the file through a new context, so a value shows up there only if the set was
// committed. An empty value deletes the option, and a missing section is skipped without a
// message.
TEST(VlanOption, EachSetIsCommittedAndNeverCreatesASection) {
  SwitchBoard b;
  uci_set_vlan_option(b.node, "vlan1", "ports", "5t 2");
  EXPECT_EQ(b.table()["vlan1"], (test::Options{{"ports", "5t 2"}}));
  uci_set_vlan_option(b.node, "vlan1", "vid", "2");
  uci_set_vlan_option(b.node, "vlan1", "ports", "");
  EXPECT_EQ(b.table()["vlan1"], (test::Options{{"vid", "2"}}));
  uci_set_vlan_option(b.node, "vlan9", "ports", "1");
  EXPECT_EQ(b.table().count("vlan9"), 0u);
  EXPECT_TRUE(b.console.lines.empty());
}

TEST(VlanOption, FailedContextIsReportedOnStandardOutput) {
  struct NoConfig : Config {
    std::unique_ptr<ConfigContext> alloc_context() override { return nullptr; }
  } none;
  SwitchBoard b;
  const std::string before = b.root.read("/etc/vlan.d/vlan");
  // Everything but the configuration is borrowed from the board, so the node writes to the same
  // console and file tree while its context allocation fails.
  Platform p{b.console, b.shell, *b.files, none, b.bus, b.loop, b.kernel};
  Node node(p);
  uci_set_vlan_option(node, "vlan0", "ports", "5t 1");
  // The message goes to plain output, kept apart from the log lines, which stay empty.
  EXPECT_EQ(b.console.out, "ntp failed: uci_alloc_context failed.\n");
  EXPECT_TRUE(b.console.lines.empty());
  EXPECT_EQ(b.root.read("/etc/vlan.d/vlan"), before);
}

}  // namespace
}  // namespace portelect
