// Loads of the switch VLAN table, one at a time, and what the daemon needs
// of the switch's driver.
#include <cstdlib>
#include <string>

#include "portelect/command.h"
#include "portelect/log.h"
#include "portelect/switch.h"

namespace portelect {

namespace {

// The pid of the load started last in the background, as its shell wrote it.
constexpr const char *LOAD_PID_FILE = "/tmp/portelect_switch_load.pid";
constexpr unsigned LOAD_WAIT_STEP_US = 50 * 1000;
constexpr int LOAD_WAIT_STEPS = 200;  // 10 s, far beyond a load's time

// Whether the background load started last still runs: its pid names a live
// swconfig process (a finished one is gone, or a zombie without cmdline).
bool background_load_running(Node &node) {
  std::string text;
  if (!node.platform.files.read_file(LOAD_PID_FILE, text, 32)) return false;
  char *end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || pid <= 0) return false;
  std::string cmdline;
  if (!node.platform.files.read_file("/proc/" + std::to_string(pid) + "/cmdline", cmdline, 256))
    return false;
  return cmdline.find("swconfig") != std::string::npos;
}

}  // namespace

int switch_load_wait(Node &node) {
  int steps = 0;
  while (background_load_running(node)) {
    if (++steps > LOAD_WAIT_STEPS) {
      LOG_E(node, "the switch's previous load still runs after %d s: loading anyway",
            static_cast<int>(LOAD_WAIT_STEPS * (LOAD_WAIT_STEP_US / 1000) / 1000));
      return -1;
    }
    node.platform.kernel.usleep(LOAD_WAIT_STEP_US);
  }
  return 0;
}

void switch_load(Node &node, bool background) {
  // The switch layer locks per attribute operation, not per load: two loads
  // that overlap interleave on the hardware, one's reset landing among the
  // other's entries. So a new load waits for the one still running, which
  // takes a fraction of a second; every load reads the file as it is then.
  switch_load_wait(node);
  if (background) {
    run_cmd(node, "swconfig dev %s load /etc/vlan.d/vlan & echo $! >%s", node.sw.switch_name,
            Raw{LOAD_PID_FILE});
  } else {
    run_cmd(node, "swconfig dev %s load /etc/vlan.d/vlan", node.sw.switch_name);
  }
}

void check_switch_driver(Node &node) {
  // Only the vendor's driver lists its address table as dump_arl; the
  // dialed port of the ISP VLAN is read from it.
  const int status = run_cmd(node, "swconfig dev %s get dump_arl >/dev/null 2>&1", node.sw.switch_name);
  if (status != 0)
    LOG_E(node,
          "switch %s has no dump_arl (get dump_arl fails): with the ISP VLAN on, the dialed port "
          "cannot be found",
          node.sw.switch_name);
}

}  // namespace portelect
