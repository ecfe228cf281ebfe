#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portelect/ports.h"
#include "portelect/switch.h"
#include "switch_board.h"

namespace portelect {
namespace {

using test::SwitchBoard;
using namespace std::string_literals;

constexpr char kPidFile[] = "/tmp/portelect_switch_load.pid";
constexpr char kBackground[] =
    "swconfig dev 'switch1' load /etc/vlan.d/vlan & echo $! >/tmp/portelect_switch_load.pid";
constexpr char kWaited[] = "swconfig dev 'switch1' load /etc/vlan.d/vlan";

// A new load waits for the background load started before it, as long as
// that one's pid names a live swconfig, and at most 10 s.
TEST(SwitchLoad, WaitsForTheLoadStillRunning) {
  struct Case {
    const char *name;
    const char *pid_file;  // null: none
    std::string cmdline;   // of pid 4242; "-": no such process
    int ends_after;        // pauses until the running load ends; -1 never
    size_t pauses;
    bool gave_up;
  } cases[] = {
      {"no load before", nullptr, "-", 0, 0, false},
      {"ended", "4242\n", "-", 0, 0, false},
      {"pid reused", "4242\n", "/sbin/udhcpc\0-i"s, 0, 0, false},
      {"zombie", "4242\n", "", 0, 0, false},
      {"garbage", "x\n", "swconfig", 0, 0, false},
      {"running", "4242\n", "swconfig\0dev\0switch1\0load"s, 3, 3, false},
      {"hangs", "4242\n", "swconfig\0dev\0switch1\0load"s, -1, 200, true},
  };
  for (const auto &c : cases) {
    for (bool background : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (background ? " background" : " waited"));
      SwitchBoard b;
      if (c.pid_file) b.root.write(kPidFile, c.pid_file);
      if (c.cmdline != "-") b.root.write("/proc/4242/cmdline", c.cmdline);
      int pauses = 0;
      b.kernel.on_usleep = [&](unsigned) {
        if (++pauses == c.ends_after) b.root.remove("/proc/4242/cmdline");
      };
      switch_load(b.node, background);
      EXPECT_EQ(b.kernel.usleeps, std::vector<unsigned>(c.pauses, 50000));
      EXPECT_EQ(b.shell.commands, (std::vector<std::string>{background ? kBackground : kWaited}));
      EXPECT_EQ(b.console.contains("the switch's previous load still runs after 10 s"), c.gave_up);
    }
  }
}

// Only the vendor driver lists dump_arl: on another the start-up says so,
// once, and the daemon goes on.
TEST(SwitchDriver, StartUpSaysOnceWhenTheDriverLacksDumpArl) {
  for (int status : {0, 256, 127 << 8}) {
    SCOPED_TRACE(status);
    SwitchBoard b;
    b.kernel.add_device("eth0");
    b.node.sw.driver_checked = 0;
    b.shell.status("get dump_arl", status);
    ASSERT_EQ(bridge_handle_init(b.node), 0);
    ASSERT_EQ(bridge_handle_init(b.node), 0);
    EXPECT_EQ(b.shell.matching("^swconfig dev 'switch1' get dump_arl >/dev/null 2>&1$").size(), 1u);
    EXPECT_EQ(b.console.matching("switch switch1 has no dump_arl (get dump_arl fails)").size(),
              status == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace portelect
