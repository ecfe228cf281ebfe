/*
 * Drives the kernel module loaders against a fake shell and compares the commands they run, and
 * the order of them, with a state table. Each run starts from a fresh TestNode, so the commands
 * and the two loaded flags in node.ports come from that run's calls alone. The flags carry the
 * state from one call to the next and decide whether a later call runs anything.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;
using Commands = std::vector<std::string>;

const char kWanLoad[] = "insmod '/lib/modules/portelect.ko' br_name=br-wan port_elect_pid=4242";
const char kLanLoad[] = "insmod '/lib/modules/portelect.ko' br_name=br-lan";
const char kUnload[] = "rmmod '/lib/modules/portelect.ko'";

TEST(DetectModule, LoadsFollowTheStateTable) {
  struct Case {
    std::string calls;  // w = load_mod_wan, l = load_mod_lan
    Commands commands;
    int wan_loaded, lan_loaded;
  } cases[] = {
      // the first load of a process unloads what an earlier one may have left
      {"w", {kUnload, kWanLoad}, 1, 0},
      {"l", {kUnload, kLanLoad}, 0, 1},
      {"ww", {kUnload, kWanLoad}, 1, 0},
      {"ll", {kUnload, kLanLoad}, 0, 1},
      {"wl", {kUnload, kWanLoad, kUnload, kLanLoad}, 0, 1},
      {"lw", {kUnload, kLanLoad, kUnload, kWanLoad}, 1, 0},
      {"wlw", {kUnload, kWanLoad, kUnload, kLanLoad, kUnload, kWanLoad}, 1, 0},
  };
  // In "wl" the second call unloads before it inserts the module for br-lan, giving four commands,
  // while the repeat in "ww" adds none to the first two.
  for (const auto &c : cases) {
    TestNode t;
    std::snprintf(t.node.ports.mod_path, sizeof(t.node.ports.mod_path), "%s",
                  "/lib/modules/portelect.ko");
    for (char call : c.calls) call == 'w' ? load_mod_wan(t.node) : load_mod_lan(t.node);
    EXPECT_EQ(t.shell.commands, c.commands) << c.calls;
    EXPECT_EQ(t.node.ports.mod_wan_loaded, c.wan_loaded) << c.calls;
    EXPECT_EQ(t.node.ports.mod_lan_loaded, c.lan_loaded) << c.calls;
  }
}

TEST(DetectModule, FailedLoadIsNotRetried) {
  TestNode t;
  std::snprintf(t.node.ports.mod_path, sizeof(t.node.ports.mod_path), "%s", "/lib/m.ko");
  // 256 is the wait status of a command that exits with 1. The flag is set all the same, which is
  // why the second call runs no insmod.
  t.shell.status("^insmod", 256);
  load_mod_wan(t.node);
  load_mod_wan(t.node);
  EXPECT_EQ(t.shell.matching("^insmod").size(), 1u);
  EXPECT_EQ(t.node.ports.mod_wan_loaded, 1);
}

TEST(DetectModule, UnloadsOnlyWhatWasLoaded) {
  TestNode t;
  unload_mod_wan(t.node);
  unload_mod_lan(t.node);
  EXPECT_TRUE(t.shell.commands.empty());
}

}  // namespace
}  // namespace portelect
