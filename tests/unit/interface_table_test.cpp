#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

void add_entry(Node &node, const char *name) {
  if_info &e = node.ports.if_array[node.ports.if_array_num++];
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.utp_port_id = 77;
  e.cpu_port_id = 5;
}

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
  t.node.ports.if_array_num = 2;  // the walk ends at the count
  if_array_cpu_port_reset(t.node);
  EXPECT_EQ(t.node.ports.if_array[0].cpu_port_id, -1);
  EXPECT_EQ(t.node.ports.if_array[1].cpu_port_id, -1);
  EXPECT_EQ(t.node.ports.if_array[2].cpu_port_id, 5);
}

TEST(IfArrayWalk, NeverRunsPastTheTable) {
  TestNode t;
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

}  // namespace
}  // namespace portelect
