/*
 * Tests the table that links network interfaces to switch ports, and the reader that fills the
 * profile behind it. The reader turns the port sections of the profile file into parallel arrays
 * of names and port ids with a count. if_array_portid_init then looks up each interface name in
 * those arrays and stores the port, or -1 if there is none. Table walks and profile searches are
 * bounded by their counts, and the table walk also by the array size. Most table tests fill the
 * profile by hand, so they need no file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "board.h"
#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

// Appends without a bounds check, so a test may add at most IF_ARRAY_MAX entries. The ports 77 and
// 5 are values that no test expects as a result, so a changed field shows that the tested code
// wrote it.
void add_entry(Node &node, const char *name) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.utp_port_id = 77;
  e.cpu_port_id = 5;
}

// Replaces the whole profile. Names and ids share an index, and the slots past the count keep the
// id -1.
void set_profile(Node &node, std::initializer_list<std::pair<const char *, int>> ports) {
  profile_info &p = node.ports.interface_profile;
  for (int &id : p.port_ids) id = -1;
  p.eth_port_num = 0;
  for (const auto &port : ports) {
    std::snprintf(p.eth_name[p.eth_port_num], IFNAME_SIZE, "%s", port.first);
    p.port_ids[p.eth_port_num++] = port.second;
  }
}

TEST(IfArrayPortidInit, ProfileNamesGiveTheSwitchPorts) {
  TestNode t;
  // The entries are added in another order than the profile and must be matched by name: eth0.3 is
  // table entry 0 but profile slot 2, and gets port 2 from there.
  set_profile(t.node, {{"eth0.1", 4}, {"eth0.2", 3}, {"eth0.3", 2}});
  add_entry(t.node, "eth0.3");
  add_entry(t.node, "eth0.1");
  add_entry(t.node, "eth0.9");  // not in the profile
  add_entry(t.node, "eth0.");   // a prefix is no match
  if_array_portid_init(t.node);
  const if_info *a = t.node.ports.if_array;
  EXPECT_EQ(a[0].utp_port_id, 2);
  EXPECT_EQ(a[1].utp_port_id, 4);
  EXPECT_EQ(a[2].utp_port_id, -1);
  EXPECT_EQ(a[3].utp_port_id, -1);
}

TEST(IfArrayPortidInit, SearchesOnlyTheCountedProfileSlots) {
  TestNode t;
  set_profile(t.node, {{"eth0.1", 1}, {"eth0.2", 2}});
  // The second slot still holds eth0.2 with port 2, but the lowered count hides it from the
  // search.
  t.node.ports.interface_profile.eth_port_num = 1;
  add_entry(t.node, "eth0.2");
  if_array_portid_init(t.node);
  EXPECT_EQ(t.node.ports.if_array[0].utp_port_id, -1);
}

TEST(IfArrayCpuPortReset, ResetsEveryEntryOfTheWalk) {
  TestNode t;
  add_entry(t.node, "eth0.1");
  add_entry(t.node, "eth0.2");
  add_entry(t.node, "eth0.3");
  // The third entry stays filled in, and its untouched 5 shows where the reset stopped.
  t.node.ports.if_array_num = 2;  // the walk ends at the count
  if_array_cpu_port_reset(t.node);
  EXPECT_EQ(t.node.ports.if_array[0].cpu_port_id, -1);
  EXPECT_EQ(t.node.ports.if_array[1].cpu_port_id, -1);
  EXPECT_EQ(t.node.ports.if_array[2].cpu_port_id, 5);
}

TEST(IfArrayWalk, NeverRunsPastTheTable) {
  TestNode t;
  // Every slot gets a name, so that no empty entry can end the walk early and only the array size
  // limits it.
  for (int i = 0; i < IF_ARRAY_MAX; ++i) add_entry(t.node, "eth0.1");
  t.node.ports.if_array_num = 12;  // a faulty reader's count
  EXPECT_EQ(if_array_walk_len(t.node), IF_ARRAY_MAX);
  if_array_cpu_port_reset(t.node);
  EXPECT_EQ(t.node.ports.if_array[IF_ARRAY_MAX - 1].cpu_port_id, -1);
}

TEST(GetEthPortNum, IsTheProfileCount) {
  TestNode t;
  set_profile(t.node, {{"eth0.1", 1}, {"eth0.2", 2}, {"eth0.3", 3}});
  EXPECT_EQ(get_eth_port_num(t.node), 3);
}

// eth0.2 becomes eth0.12 when the ISP VLAN id is 2; its switch port stays 2
// unless the profile names eth0.12 itself.
TEST(IfArrayPortidInit, RenamedIspVlanDeviceKeepsPort2) {
  struct Case {
    int vlan_id;
    bool in_profile;
    int utp_port;
  } cases[] = {{2, false, 2}, {2, true, 7}, {3, false, -1}};
  // The profile is asked first, so eth0.12 gets 7 when it is listed. Port 2 is the fallback for id
  // 2 alone; with id 3 the name eth0.12 is just an unknown device and gets -1.
  for (const auto &c : cases) {
    TestNode t;
    t.root.write("/etc/config/network", test::network_package(4, true, c.vlan_id));
    if (c.in_profile)
      set_profile(t.node, {{"eth0.1", 1}, {"eth0.12", 7}});
    else
      set_profile(t.node, {{"eth0.1", 1}});
    add_entry(t.node, "eth0.12");
    if_array_portid_init(t.node);
    EXPECT_EQ(t.node.ports.if_array[0].utp_port_id, c.utp_port) << c.vlan_id << c.in_profile;
  }
}

TEST(ProfileReader, ReadsThePortSectionsInFileOrder) {
  TestNode t;
  test::write_board(t);
  profile_info &p = t.node.ports.interface_profile;
  // Set beforehand because the reader leaves the unused slots alone: the last loop expects -1
  // there, not 0.
  for (int &id : p.port_ids) id = -1;
  EXPECT_EQ(uci_get_profile_ethname_and_ports_and_num(t.node, p.eth_name, p.port_ids,
                                                      &p.eth_port_num, PROFILE_PORTS_MAX),
            0);
  EXPECT_EQ(p.eth_port_num, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(p.eth_name[i]), "eth0." + std::to_string(i + 1));
    EXPECT_EQ(p.port_ids[i], i + 1);
  }
  for (int i = 4; i < PROFILE_PORTS_MAX; ++i) {
    EXPECT_EQ(p.eth_name[i][0], '\0');
    EXPECT_EQ(p.port_ids[i], -1);
  }
}

TEST(ProfileReader, OddSectionsAreCutSkippedOrLeftWithoutPort) {
  TestNode t;
  // Six port sections give four entries. The one without a name and the one whose name is a list
  // are left out and take up no slot, so the arrays have no gaps. A missing or unreadable
  // switch_port does not drop the entry, which keeps its name with the id -1.
  t.root.write("/etc/profile.d/profile",
               "config switch 'switch'\n\toption wan_eth 'eth0'\n"
               "config port\n\toption name 'eth0.1'\n\toption switch_port '4'\n"
               "config port\n\toption switch_port '9'\n"  // no name: skipped
               "config port\n\toption name 'abcdefghijklmnopqrst'\n\toption switch_port '2'\n"
               "config port\n\toption name 'eth0.3'\n\toption switch_port 'x3'\n"
               "config port\n\toption name 'eth0.4'\n"
               "config port\n\tlist name 'eth0.5'\n\toption switch_port '5'\n");
  char names[PROFILE_PORTS_MAX][IFNAME_SIZE] = {};
  int ids[PROFILE_PORTS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int count = 0;
  EXPECT_EQ(
      uci_get_profile_ethname_and_ports_and_num(t.node, names, ids, &count, PROFILE_PORTS_MAX), 0);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(names[0], "eth0.1");
  EXPECT_EQ(ids[0], 4);
  // The 20 letters are cut to 15, and the port of the section is still taken.
  EXPECT_STREQ(names[1], "abcdefghijklmno");
  EXPECT_EQ(ids[1], 2);
  EXPECT_STREQ(names[2], "eth0.3");
  EXPECT_EQ(ids[2], -1);
  EXPECT_STREQ(names[3], "eth0.4");
  EXPECT_EQ(ids[3], -1);
  EXPECT_TRUE(t.console.contains("profile port eth0.3 has no valid switch_port."));
}

TEST(ProfileReader, StopsAtTheCapacity) {
  TestNode t;
  test::write_board(t, [] {
    test::BoardOptions o;
    // Ten sections are more than the arrays can hold, so a reader that ignored the capacity would
    // write past their end.
    o.ports = 10;
    return o;
  }());
  char names[PROFILE_PORTS_MAX][IFNAME_SIZE] = {};
  int ids[PROFILE_PORTS_MAX] = {};
  int count = 0;
  uci_get_profile_ethname_and_ports_and_num(t.node, names, ids, &count, PROFILE_PORTS_MAX);
  EXPECT_EQ(count, PROFILE_PORTS_MAX);
  EXPECT_STREQ(names[7], "eth0.8");
}

TEST(ProfileReader, MissingProfileIsAFailureThatLeavesTheCount) {
  TestNode t;
  char names[PROFILE_PORTS_MAX][IFNAME_SIZE] = {};
  int ids[PROFILE_PORTS_MAX] = {};
  // A count other than 0 shows that a failed read does not reset it. Callers have to check for -1,
  // because the old count says nothing about the failure.
  int count = 3;
  EXPECT_EQ(
      uci_get_profile_ethname_and_ports_and_num(t.node, names, ids, &count, PROFILE_PORTS_MAX), -1);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(t.console.contains("load profile failed."));
}

}  // namespace
}  // namespace portelect
