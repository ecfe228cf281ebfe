// A new dial asked of the network service. The platform's service takes
// "disconnect" and dials again by itself. A stock netifd has no such method
// ("Method not found"); there the interface is brought down and up again:
// - "renew" only makes the DHCP client renew; PPPoE and the other
//   protocols ignore it, so no PADO would ever be seen again;
// - "restart" exists only on recent netifd, and without a restart handler
//   of the protocol (DHCP and PPPoE have none) it reloads the whole
//   interface, bridge included, and it fails while the interface is down;
// - "down" then "up" exists on every netifd and makes every protocol start
//   afresh: a new DISCOVER or PADI. As "up" comes while the old client is
//   still being torn down, netifd keeps the interface's device; when not,
//   br-wan is made again with its configured ports only, and the layout is
//   put back at once.
// The calls go over the bus, not through the ubus tool: no process spawned.
#include <sys/wait.h>

#include "portelect/command.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "src/config/wan_status.h"

namespace portelect {
namespace {

// UBUS_STATUS_METHOD_NOT_FOUND. The ubus tool exits with it while its
// standard error is a terminal, and with its negation (253) otherwise, as
// under the daemon.
constexpr int UBUS_METHOD_NOT_FOUND = 3;

// The interfaces whose dial is restarted; on a stock image only those that
// are configured have an object.
constexpr const char *REDIAL_OBJECTS[] = {"network.interface.wan", "network.interface.wanv6",
                                          "network.interface.internet"};

bool method_refused(int wait_status) {
  if (wait_status <= 0 || !WIFEXITED(wait_status)) return false;
  const int code = WEXITSTATUS(wait_status);
  return code == UBUS_METHOD_NOT_FOUND || code == 256 - UBUS_METHOD_NOT_FOUND;
}

void redial_down_up(Node &node) {
  std::unique_ptr<BusConnection> ctx = node.platform.bus.connect(UBUS_STATUS_SOCKET);
  if (!ctx) {
    LOG_E(node, "Failed to connect to ubus...");
    return;
  }
  for (const char *path : REDIAL_OBJECTS) {
    uint32_t id = 0;
    if (ctx->lookup_id(path, &id) != 0) continue;
    const int down = ctx->invoke(id, "down", nullptr, nullptr, UBUS_STATUS_TIMEOUT_MS);
    const int up = ctx->invoke(id, "up", nullptr, nullptr, UBUS_STATUS_TIMEOUT_MS);
    if (down != 0 || up != 0) LOG_E(node, "%s down: %d, up: %d", path, down, up);
  }
}

}  // namespace

void ask_manager_redial(Node &node) {
  DetectState &d = node.detect;
  if (d.manager_disconnect != 0) {
    const int status = run_cmd(node, "ubus call network.interface.wan disconnect");
    if (!method_refused(status)) {
      if (status == 0) d.manager_disconnect = 1;
      run_cmd(node, "ubus call network.interface.wanv6 disconnect");
      run_cmd(node, "ubus call network.interface.internet disconnect");
      run_cmd(node, "ubus call network reload");
      return;
    }
    // Known from now on: the refused method is not asked again.
    d.manager_disconnect = 0;
    LOG_E(node, "the network service has no disconnect: the dial restarts with down and up");
  }
  redial_down_up(node);
  hold_layout(node);
}

}  // namespace portelect
