// The host backend: real system calls and the project's own stand-ins.
#include "loop/poll_loop.h"
#include "system_backend.h"
#include "ubus/ubus_bus.h"
#include "uci/uci_config.h"

namespace portelect {

std::unique_ptr<Backend> create_backend() {
  return std::make_unique<SystemBackend>(std::make_unique<HostConsole>(console_device()),
                                         make_uci_config(), make_poll_loop(), make_ubus_bus());
}

}  // namespace portelect
