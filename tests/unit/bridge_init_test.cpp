/*
 * Runs bridge_handle_init against a board written into a temporary root and checks what it leaves
 * behind: the port state in the node, the recorded shell commands and the console lines. Each test
 * lays down the board, then any file it replaces or removes, and only then calls the init, which
 * takes its configuration from those files. The shell double records commands instead of executing
 * them, so the order and the exact text of the lines are the evidence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::BoardOptions;
using test::TestNode;

// Position of the first command equal to line, or -1.
long position(const TestNode &t, const std::string &line) {
  // Whole lines are compared, not patterns, and a repeated command is found at its first run.
  const auto &c = t.shell.commands;
  auto it = std::find(c.begin(), c.end(), line);
  return it == c.end() ? -1 : it - c.begin();
}

bool mode_applied(const TestNode &t, int mode) {
  // The mode is taken from the log. The full stop after the number matters: without it, mode 1
  // would also match a line that says 12.
  return t.console.contains("[ set_switch_vlan ]") &&
         t.console.contains("the set_flag is " + std::to_string(mode) + ".");
}

TEST(BridgeHandleInit, DetectingNodeLaysEveryPortIntoBrWanWithMode0) {
  TestNode t;
  test::write_board(t);
  ASSERT_EQ(bridge_handle_init(t.node), 0);

  const PortsState &p = t.node.ports;
  EXPECT_EQ(p.interface_profile.eth_port_num, 4);
  EXPECT_STREQ(p.wan_name, "eth0");
  EXPECT_STREQ(p.lan_name, "eth1");
  EXPECT_EQ(p.cpu_port_wan, 5);
  EXPECT_EQ(p.cpu_port_lan, 0);
  EXPECT_STREQ(p.mod_path, "/lib/modules/portelect.ko");
  ASSERT_EQ(p.if_array_num, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.if_array[i].bridgePort, BRIDGE_PORT_WAN) << i;
    EXPECT_EQ(p.if_array[i].carrier, 0) << i;
    EXPECT_EQ(p.if_array[i].dialed, 0) << i;
  }

  // Carrier files first, then br-wan and eth0, then the moves and the module.
  long last = -1;
  // Only the relative order is fixed: other commands, such as those for eth0.2 and eth0.3, may run
  // in between. The pid 4242 in the insmod line is FakeKernel's pid_value.
  for (const std::string &line : std::vector<std::string>{
           "mkdir -p /tmp/net/'eth0.1'", "echo 0 > /tmp/net/'eth0.1'/carrier",
           "mkdir -p /tmp/net/'eth0.4'", "echo 0 > /tmp/net/'eth0.4'/carrier",
           "mkdir -p /tmp/net/br-wan", "mkdir -p /tmp/net/eth0", "echo 0 > /tmp/net/br-wan/carrier",
           "brctl addif br-wan 'eth0.1'", "echo 1 > /sys/class/net/br-wan/brif/'eth0.1'/isolated",
           "brctl addif br-wan 'eth0.4'",
           "insmod '/lib/modules/portelect.ko' br_name=br-wan port_elect_pid=4242"}) {
    long at = position(t, line);
    // A command that never ran has position -1, which is not greater than even the initial last,
    // so this check catches absence as well as wrong order.
    EXPECT_GT(at, last) << line;
    last = at;
  }
  EXPECT_EQ(p.mod_wan_loaded, 1);
  EXPECT_EQ(p.mod_lan_loaded, 0);
  EXPECT_TRUE(mode_applied(t, SET_FLAG_NORMAL));
  EXPECT_EQ(t.node.sw.last_flag, SET_FLAG_NORMAL);
}

// An ISP VLAN leads to the clearing mode only when its id belongs to one of the devices: 3 does,
// 100 does not. A device count that differs from the profile's port count, 3 against 4, leads
// there without any ISP VLAN.
TEST(BridgeHandleInit, DetectionModeDependsOnProfileAndIspVlan) {
  struct Case {
    const char *what;
    BoardOptions board;
    int mode;
  } cases[] = {
      {"isp vlan on a device",
       [] {
         BoardOptions o;
         o.isp_vlan = true;
         o.isp_vlan_id = 3;
         return o;
       }(),
       SET_FLAG_VLAN_CLEAR},
      {"isp vlan on no device",
       [] {
         BoardOptions o;
         o.isp_vlan = true;
         o.isp_vlan_id = 100;
         return o;
       }(),
       SET_FLAG_NORMAL},
      {"three devices, four profile ports",
       [] {
         BoardOptions o;
         o.network_devices = 3;
         return o;
       }(),
       SET_FLAG_VLAN_CLEAR},
  };
  for (const auto &c : cases) {
    // A fresh node for each case keeps console lines and the loaded flag of one case from
    // satisfying the next.
    TestNode t;
    test::write_board(t, c.board);
    ASSERT_EQ(bridge_handle_init(t.node), 0) << c.what;
    EXPECT_TRUE(mode_applied(t, c.mode)) << c.what;
    EXPECT_EQ(t.node.ports.mod_wan_loaded, 1) << c.what;
  }
}

TEST(BridgeHandleInit, NodeWithoutDetectionGoesIntoBrLanWithMode2) {
  TestNode t;
  BoardOptions o;
  o.mode = "apmode";
  test::write_board(t, o);
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  for (int i = 1; i <= 4; ++i) {
    std::string name = "'eth0." + std::to_string(i) + "'";
    // Any position from 0 up means the command ran; the order among the ports is left open here.
    EXPECT_GE(position(t, "brctl addif br-lan " + name), 0) << name;
  }
  EXPECT_TRUE(t.shell.matching("addif br-wan").empty());
  // a load left by an earlier process goes first
  EXPECT_LT(position(t, "rmmod '/lib/modules/portelect.ko'"),
            position(t, "insmod '/lib/modules/portelect.ko' br_name=br-lan"));
  // Exactly one rmmod must exist. The order check above needs this beside it, since a missing
  // rmmod would give -1 and still come before the insmod.
  EXPECT_EQ(t.shell.matching("^rmmod").size(), 1u);
  EXPECT_EQ(t.node.ports.mod_lan_loaded, 1);
  EXPECT_TRUE(mode_applied(t, SET_FLAG_APMODE_OR_RE));
}

// Each case spoils one file of an otherwise complete board and names the message expected for it.
// The init must return -1 before it has created a carrier directory, changed a bridge, loaded the
// module or set a switch mode.
TEST(BridgeHandleInit, ConfigurationFailuresStopBeforeTheLayout) {
  struct Case {
    const char *what;
    const char *file;
    std::string content;  // empty: file removed
    const char *message;
  } cases[] = {
      {"no lan_eth", "/etc/profile.d/profile",
       "config switch 'switch'\n\toption wan_eth 'eth0'\n\toption cpu_port_wan '5'\n"
       "\toption cpu_port '0'\n",
       "get wanname and lanname failed"},
      {"no cpu_port", "/etc/profile.d/profile",
       "config switch 'switch'\n\toption wan_eth 'eth0'\n\toption lan_eth 'eth1'\n"
       "\toption cpu_port_wan '5'\n",
       "get wan_cpu_port and lan_cpu_port failed"},
      {"no network", "/etc/config/network", "", "get the if array failed."},
      {"no portElection", "/etc/config/portElection", "", "get the mod path failed."},
      {"empty detect_mod", "/etc/config/portElection", "config path\n\toption detect_mod ''\n",
       "get the mod path failed."},
      {"no detect_mod", "/etc/config/portElection", "config path\n\toption other 'x'\n",
       "get the mod path failed."},
  };
  for (const auto &c : cases) {
    TestNode t;
    test::write_board(t);
    // Empty content stands for a missing file, so the option left empty in "empty detect_mod" is a
    // different case: there the file and its section exist.
    if (c.content.empty())
      t.root.remove(c.file);
    else
      t.root.write(c.file, c.content);
    EXPECT_EQ(bridge_handle_init(t.node), -1) << c.what;
    EXPECT_TRUE(t.console.contains(c.message)) << c.what;
    EXPECT_TRUE(t.shell.matching("^mkdir|^brctl|^insmod").empty()) << c.what;
    EXPECT_FALSE(t.console.contains("the set_flag is")) << c.what;
  }
}

TEST(BridgeHandleInit, TheProfilesSwitchIsTheOneEverySwitchCommandNames) {
  TestNode t;
  BoardOptions o;
  o.isp_vlan = true;
  test::write_board(t, o);
  // The generated profile starts with the same section header. Cutting that header off lets its
  // options continue the section opened here, so name and vlans join the other switch options in
  // one section.
  t.root.write("/etc/profile.d/profile",
               "config switch 'switch'\n\toption name 'switch0'\n\toption vlans '16'\n" +
                   test::profile_package(4).substr(std::strlen("config switch 'switch'\n")));
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  EXPECT_STREQ(t.node.sw.switch_name, "switch0");
  EXPECT_EQ(t.node.sw.vlan_count, 16);
  // These two calls add the ARL lookup and the VLAN clearing to the commands recorded by the init,
  // so that the checks below cover them too. VLAN 10 appears in the lookup as 0xa.
  get_vlan_dialed_port_id(t.node, 10);
  uci_set_switch_vlan_clear(t.node);

  std::vector<std::string> named;
  for (const std::string &c : t.shell.commands)
    if (c.find("switch") != std::string::npos) named.push_back(c);
  EXPECT_NE(std::find(named.begin(), named.end(), "swconfig dev 'switch0' load /etc/vlan.d/vlan"),
            named.end());
  // This load runs in the background and leaves its process id in a file, unlike the plain load
  // above, so both forms have to carry the profile's name.
  EXPECT_NE(std::find(named.begin(), named.end(), "swconfig dev 'switch0' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid"),
            named.end());
  EXPECT_NE(std::find_if(named.begin(), named.end(),
                         [](const std::string &c) {
                           // rfind with position 0 tests for a prefix; what follows the first grep
                           // in the pipeline is left open.
                           return c.rfind("swconfig dev 'switch0' get dump_arl | grep ' VID: 0xa ' ",
                                          0) == 0;
                         }),
            named.end());
  for (const std::string &c : named) EXPECT_EQ(c.find("switch1"), std::string::npos) << c;
}

TEST(BridgeHandleInit, LogsAllEightProfileSlots) {
  TestNode t;
  // Set before the init, because the slot lines are logged while it runs.
  t.node.core.debug_logging = 1;
  test::write_board(t, [] {
    BoardOptions o;
    o.ports = 2;
    return o;
  }());
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  EXPECT_TRUE(t.console.contains("eth_port_num is 2"));
  EXPECT_TRUE(t.console.contains("interface_profile.eth_name[1] is eth0.2"));
  // The board has two ports, yet the log runs on to slot 7, the last of the eight; the port id of
  // that unused slot is -1.
  EXPECT_TRUE(t.console.contains("interface_profile.eth_name[7] is "));
  EXPECT_TRUE(t.console.contains("interface_profile.port_ids[7] is -1"));
}

}  // namespace
}  // namespace portelect
