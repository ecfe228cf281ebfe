// The daemon's frame: start-up order, the ubus object, the loop and the stop
// paths.
#include <memory>
#include <vector>

#include "portelect/command.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "src/core/signals.h"

namespace portelect {
namespace {

constexpr int DETECT_INTERVAL_MS = 5000;
constexpr int EXIT_STOPPED = 0;
constexpr int EXIT_FAILED = 255;

std::vector<BusMethod> port_elect_methods(Node &node) {
  return {
      {"force_wan", [&node](const char *msg) { return handle_force_wan(node, msg); }},
      {"reload", [&node](const char *msg) { return detect_reload(node, msg); }},
      {"log", [&node](const char *msg) { return handle_log(node, msg); }},
      {"vlan_conflict", [&node](const char *msg) { return handle_vlan_conflict(node, msg); }},
  };
}

}  // namespace

void detect_timer_cb(Node &node) {
  // Re-armed first, so cycles start 5000 ms apart whatever they do.
  node.platform.loop.timer_set(node.core.detect_timer, DETECT_INTERVAL_MS);
  port_elect_handle_timeout(node);
  status_check_change(node);
}

void port_elect_ubus_main_loop(Node &node) {
  Platform &p = node.platform;
  std::unique_ptr<BusService> ubus = p.bus.connect_service();
  if (!ubus) {
    LOG_E(node, "Failed to connect to ubus");
    return;
  }
  p.loop.init();
  ubus->attach(p.loop);

  int ret = ubus->add_object("portElect", "portElect", port_elect_methods(node));
  if (ret < 0) {
    LOG_E(node, "Failed to add object: %s", ubus->strerror(ret).c_str());
  } else {
    // The status object is optional: without it the daemon runs as before.
    status_object_register(node, *ubus);
    LoopTimer &timer = node.core.detect_timer;
    timer = LoopTimer{};
    timer.cb = [&node](LoopTimer &) { detect_timer_cb(node); };
    detect_timer_cb(node);
    if (!stop_signal) p.loop.run();
    // The timer belongs to the node, which does not outlive this call.
    p.loop.timer_cancel(timer);
  }
  status_object_unregister(node);
  if (stop_signal) return;
  ubus.reset();
  p.loop.done();
  LOG_E(node, "===== uloop_done === over");
}

int port_elect_main(Platform &platform) {
  Node node(platform);
  // "Not connected" before the first layout: a respawned daemon must not let
  // the last life's "0" stand while it lays the search out.
  save_detect_result(node, STATUS_DOWN);
  if (bridge_handle_init(node) != 0) {
    LOG_E_AS(node, "main", "bridge handle init failed.");
    return EXIT_FAILED;
  }
  run_cmd(node, "sh /usr/lib/portElect/phyLinkUp.sh");

  SignalScope signals(node);
  if (int err = platform.kernel.install_signals(port_elect_signal_handler))
    LOG_E_AS(node, "main", "install signal handlers failed: %d", err);
  save_detect_result(node, STATUS_DOWN);  // retried here if the first write failed

  port_elect_ubus_main_loop(node);

  if (stop_signal) {
    clear_dialed_flag(node);
    return EXIT_STOPPED;
  }
  return EXIT_FAILED;
}

}  // namespace portelect
