// The production backend: the OpenWrt libraries, the console with its copy in
// the system log, and plain system calls for the shell, files and the kernel.
#include "openwrt_platform.h"
#include "platform/host/system_backend.h"

namespace portelect {

std::unique_ptr<Backend> create_backend() {
  auto console = std::make_unique<SyslogConsole>(console_device());
  // libuci's error reports go where the console sends the daemon's stderr.
  auto config = make_libuci_config("", console.get());
  return std::make_unique<SystemBackend>(std::move(console), std::move(config),
                                         make_uloop_loop(), make_libubus_bus());
}

}  // namespace portelect
