// The managed VLAN devices, the module path and the board profile values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/config.h"

namespace portelect {
namespace {

using test::TestNode;

// One unnamed section per name, in the order given, which is also the order in which the devices
// fill the table.
std::string devices(std::vector<std::string> names) {
  std::string s;
  for (const auto &n : names) s += "config device\n\toption name '" + n + "'\n\n";
  return s;
}

std::string isp_vlan(int id) {
  return "config vlan 'vlan'\n\toption enable '1'\n\toption id '" + std::to_string(id) + "'\n\n";
}

class DetectIfs : public ::testing::Test {
 protected:
  // The port count is set directly on the node, without a profile file. It caps the number of
  // devices unless the ISP VLAN is on.
  DetectIfs() { t.node.ports.interface_profile.eth_port_num = 4; }
  // The table is not cleared here, so a test that reads more than once has to wipe it itself or it
  // would see marks from the read before.
  int read(const std::string &network) {
    t.root.write("/etc/config/network", network);
    return uci_get_detect_ifs(t.node, table, &count);
  }
  // Lists all slots, unused ones as empty strings, so a comparison also shows that nothing was
  // written past the count.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const if_info &e : table) out.push_back(e.name);
    return out;
  }
  TestNode t;
  if_info table[IF_ARRAY_MAX] = {};
  // Starts at -1, a value no successful read gives, so a failed read can be seen to leave it
  // alone.
  int count = -1;
};

TEST_F(DetectIfs, FourDevicesOnAFourPortBoard) {
  ASSERT_EQ(read(devices({"eth0.1", "eth0.2", "eth0.3", "eth0.4"})), 0);
  EXPECT_EQ(count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i].vlanid, i + 1);
    EXPECT_EQ(table[i].tagged, 0);
  }
  // Without an ISP VLAN no device has to be created, so reading the table runs no command.
  EXPECT_TRUE(t.shell.commands.empty());
}

TEST_F(DetectIfs, DevicesBeyondTheBoardsPortsAreDropped) {
  ASSERT_EQ(read(devices({"eth0.1", "eth0.2", "eth0.3", "eth0.4", "eth0.5"})), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(names(),
            (std::vector<std::string>{"eth0.1", "eth0.2", "eth0.3", "eth0.4", "", "", "", "", ""}));
}

TEST_F(DetectIfs, IspVlanTwoRenamesEth02AndIsNotCapped) {
  // A cap of 2 would drop eth0.3; with the ISP VLAN on, all three devices stay.
  t.node.ports.interface_profile.eth_port_num = 2;
  ASSERT_EQ(read(devices({"eth0.1", "eth0.2", "eth0.3"}) + isp_vlan(2)), 0);
  EXPECT_EQ(count, 3);
  // An ISP VLAN id of 2 falls on eth0.2, which is then kept as eth0.12 with VLAN 12. The new
  // device does not exist yet, hence the vconfig command below.
  EXPECT_STREQ(table[1].name, "eth0.12");
  EXPECT_EQ(table[1].vlanid, 12);
  EXPECT_EQ(table[1].tagged, 1);
  EXPECT_EQ(table[0].tagged + table[2].tagged, 0);
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{"vconfig add eth0 12"});
  EXPECT_TRUE(t.console.contains("cmd is vconfig add eth0 12"));
  EXPECT_TRUE(t.console.contains("get tagged[1] vlan_id[12] for eth0.12."));
}

TEST_F(DetectIfs, IspVlanOnAnotherDeviceKeepsItsName) {
  // The ISP VLAN is matched by the number after the dot, so eth1.100 counts although the other
  // device is on eth0. The vlan section stands before the devices here, and nothing is renamed for
  // an id of 100.
  ASSERT_EQ(read(isp_vlan(100) + devices({"eth0.1", "eth1.100"})), 0);
  EXPECT_STREQ(table[1].name, "eth1.100");
  EXPECT_EQ(table[1].tagged, 1);
  EXPECT_EQ(table[1].vlanid, 100);
  EXPECT_TRUE(t.shell.commands.empty());
}

TEST_F(DetectIfs, OnlyVlanDevicesAndStringOptionsCount) {
  t.node.core.debug_logging = 1;
  // eth1 and br-lan carry no VLAN number and are passed over. An option given as a list is
  // reported and not used, so eth0.2 does not enter the table either.
  ASSERT_EQ(read(devices({"eth1", "br-lan", "eth0.1"}) +
                 "config device\n\tlist name 'eth0.2'\n\n"
                 "config vlan 'vlan'\n\tlist id '3'\n\toption enable '0'\n"),
            0);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(table[0].name, "eth0.1");
  // One report comes from the device's name list and one from the vlan section's id list.
  EXPECT_EQ(t.console.matching("not string type.").size(), 2u);
  EXPECT_EQ(t.console.matching("\033[1m[ uci_get_detect_ifs ]").size(), 1u);  // the vlan list
}

// An 8-port board with the ISP VLAN on has nine VLAN devices: the ports' and
// the ISP VLAN's own. All fit; a tenth is left out, and a vlan section after
// the devices still counts.
TEST_F(DetectIfs, EightPortsAndTheIspVlansDeviceFitAndTheVlanSectionCountsWhereverItIs) {
  t.node.ports.interface_profile.eth_port_num = 8;
  std::vector<std::string> devs;
  for (int i = 1; i <= 8; ++i) devs.push_back("eth0." + std::to_string(i));
  // Eight port devices and this one fill the nine slots of the table exactly.
  devs.push_back("eth1.835");
  ASSERT_EQ(read(devices(devs) + isp_vlan(835)), 0);
  EXPECT_EQ(count, 9);
  EXPECT_STREQ(table[8].name, "eth1.835");
  EXPECT_EQ(table[8].tagged, 1);

  devs.push_back("eth0.10");
  // Clears the mark that the read before left in slot 8, since the ISP VLAN is 3 this time and
  // belongs to slot 2.
  std::memset(table, 0, sizeof(table));
  ASSERT_EQ(read(devices(devs) + isp_vlan(3)), 0);
  // There are ten devices now; eth0.10 comes last in the file and is the one left out.
  EXPECT_EQ(count, 9);
  EXPECT_STREQ(table[8].name, "eth1.835");
  EXPECT_EQ(table[2].tagged, 1);
  std::memset(table, 0, sizeof(table));
  ASSERT_EQ(read(devices(devs) + "config vlan 'vlan'\n\toption enable '0'\n"), 0);
  EXPECT_EQ(count, 8);  // ISP VLAN off: capped by the profile
}

TEST_F(DetectIfs, LongNamesAreCutTo15Characters) {
  ASSERT_EQ(read(devices({"eth0.123456789012345"})), 0);
  // Of 20 characters the first 15 are kept: the five of "eth0." and ten digits. The VLAN number
  // then still fits an int, which all fifteen digits would not.
  EXPECT_STREQ(table[0].name, "eth0.1234567890");
  EXPECT_EQ(table[0].vlanid, 1234567890);  // read from the name as kept
}

TEST_F(DetectIfs, MissingOrMalformedNetworkLeavesTheTable) {
  table[0].vlanid = 77;
  EXPECT_EQ(uci_get_detect_ifs(t.node, table, &count), -1);
  EXPECT_TRUE(t.console.contains("load network failed."));
  // The closing quote is missing, so the file does not parse. As with the missing file, neither
  // the count nor the 77 in the table is touched.
  EXPECT_EQ(read("config device\n\toption name 'eth0.1\n"), -1);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(table[0].vlanid, 77);
  EXPECT_EQ(uci_get_detect_ifs(t.node, nullptr, &count), -1);
  EXPECT_EQ(uci_get_detect_ifs(t.node, table, nullptr), -1);
}

TEST(DetectPath, LastMatchInFileOrderWins) {
  TestNode t;
  // detect_mod stands in three sections. The value from the last one is kept, which also shows
  // that zone sections are read, not just path ones.
  t.root.write("/etc/config/portElection",
               "config path\n\toption detect_mod '/lib/a.ko'\n\n"
               "config other\n\toption detect_mod '/lib/other.ko'\n\n"
               "config zone\n\toption detect_mod '/lib/b.ko'\n\toption helper '/x'\n");
  // helper has room for exactly "/x" and its terminator. No section has an option called none, so
  // that buffer must keep its text.
  char mod[128] = {}, helper[3] = {}, none[8] = "keep";
  // The request is a list of option, buffer and size, ended by a null option name. The null needs
  // a pointer type, as a plain 0 would be passed as an int.
  EXPECT_EQ(uci_get_detect_path(t.node, "detect_mod", mod, 128, "helper", helper, 3, "none", none,
                                8, static_cast<const char *>(nullptr)),
            0);
  EXPECT_STREQ(mod, "/lib/b.ko");
  EXPECT_STREQ(helper, "/x");
  EXPECT_STREQ(none, "keep");
}

TEST(DetectPath, ABadRequestEndsTheList) {
  TestNode t;
  t.root.write("/etc/config/portElection", "config path\n\toption a '1'\n\toption b '2'\n");
  char a[8] = {}, b[8] = {};
  // The null buffer of the second request ends the list there: a has already been filled, b is not
  // looked up, and the call still returns 0.
  EXPECT_EQ(uci_get_detect_path(t.node, "a", a, 8, "x", static_cast<char *>(nullptr), 8, "b", b, 8,
                                static_cast<const char *>(nullptr)),
            0);
  EXPECT_STREQ(a, "1");
  EXPECT_STREQ(b, "");
  // With a null as the very first name there is nothing to ask for, and that counts as an error.
  EXPECT_EQ(uci_get_detect_path(t.node, nullptr, a, 8), -1);
  t.root.remove("/etc/config/portElection");
  EXPECT_EQ(uci_get_detect_path(t.node, "a", a, 8, static_cast<const char *>(nullptr)), -1);
  EXPECT_TRUE(t.console.contains("load portElection failed."));
}

TEST(BoardProfile, NamesAndCpuPorts) {
  TestNode t;
  test::write_board(t);
  char wan[16] = {}, lan[16] = {};
  int cpu_wan = -1, cpu_lan = -1;
  EXPECT_EQ(uci_get_wanname_and_lanname(t.node, wan, lan), 0);
  EXPECT_STREQ(wan, "eth0");
  EXPECT_STREQ(lan, "eth1");
  EXPECT_EQ(uci_get_cpu_ports(t.node, &cpu_wan, &cpu_lan), 0);
  EXPECT_EQ(cpu_wan, 5);
  EXPECT_EQ(cpu_lan, 0);
  EXPECT_EQ(t.console.err, "");
}

TEST(BoardProfile, SwitchNameAndVlanCountWithTheirDefaults) {
  struct Case {
    const char *options;
    const char *name;
    int vlans;
    bool reported;
  };
  // A name is cut to 15 characters, as in "a_switch_of_twe". For the VLAN count 4096 is accepted,
  // while 0, 4097 and a number with trailing text are reported and replaced by 128. An empty value
  // gives the same 128 but without a report.
  const Case cases[] = {
      {"", "switch1", 128, false},
      {"\toption name 'switch0'\n\toption vlans '16'\n", "switch0", 16, false},
      {"\toption name 'a_switch_of_twenty_ch'\n\toption vlans '4096'\n", "a_switch_of_twe", 4096,
       false},
      {"\toption vlans '0'\n", "switch1", 128, true},
      {"\toption vlans '4097'\n", "switch1", 128, true},
      {"\toption vlans '64k'\n", "switch1", 128, true},
      {"\toption vlans ''\n", "switch1", 128, false},  // as absent
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    TestNode t;
    t.root.write("/etc/profile.d/profile", std::string("config switch 'switch'\n") + c.options);
    // Filled in advance so that the default name has to be written, not just left in place.
    char name[IFNAME_SIZE] = "stale";
    int vlans = -1;
    uci_get_switch_profile(t.node, name, &vlans);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(vlans, c.vlans);
    EXPECT_EQ(t.console.contains("is no VLAN count, taking 128"), c.reported);
    EXPECT_EQ(t.console.err, "");
  }
  // Without a profile at all: the defaults.
  TestNode t;
  char name[IFNAME_SIZE] = {};
  int vlans = 0;
  uci_get_switch_profile(t.node, name, &vlans);
  EXPECT_STREQ(name, "switch1");
  EXPECT_EQ(vlans, 128);
}

TEST(BoardProfile, MissingOptionsFailWithTheirLabels) {
  TestNode t;
  t.root.write("/etc/profile.d/profile",
               "config switch 'switch'\n\toption lan_eth 'eth1_with_twenty_ch'\n"
               "\toption cpu_port_wan '6'\n");
  char wan[16] = "keep", lan[16] = {};
  // One missing option makes the call fail, but the one that was found is stored all the same: lan
  // is filled, cut to 15 characters, while wan keeps its old text.
  EXPECT_EQ(uci_get_wanname_and_lanname(t.node, wan, lan), -1);
  EXPECT_STREQ(lan, "eth1_with_twent");
  EXPECT_STREQ(wan, "keep");
  EXPECT_NE(t.console.err.find("wan_eth: "), std::string::npos);
  int cpu_wan = -1, cpu_lan = -1;
  // The same holds for the CPU ports: the 6 that was found is stored and the missing one keeps its
  // -1.
  EXPECT_EQ(uci_get_cpu_ports(t.node, &cpu_wan, &cpu_lan), -1);
  EXPECT_EQ(cpu_wan, 6);
  EXPECT_EQ(cpu_lan, -1);
  EXPECT_NE(t.console.err.find("cpu_port_lan: "), std::string::npos);
  EXPECT_EQ(uci_get_wanname_and_lanname(t.node, nullptr, lan), -1);
  EXPECT_TRUE(t.console.contains("wan_name or lan_name is NULL"));
  t.root.remove("/etc/profile.d/profile");
  EXPECT_EQ(uci_get_cpu_ports(t.node, &cpu_wan, &cpu_lan), -1);
  // A missing profile file is reported in the same way as a missing option, with the option's
  // label in front of the message.
  EXPECT_NE(t.console.err.find("cpu_port_wan: Entry not found"), std::string::npos);
}

}  // namespace
}  // namespace portelect
