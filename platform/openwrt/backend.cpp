// The production backend: the OpenWrt libraries, the console with its copy in
// the system log, and plain system calls for the shell, files and the kernel.
#include "openwrt_platform.h"
#include "platform/host/system_backend.h"

namespace portelect {

std::unique_ptr<Backend> create_backend() {
  return std::make_unique<SystemBackend>(std::make_unique<SyslogConsole>(console_device()),
                                         make_libuci_config(), make_uloop_loop(),
                                         make_libubus_bus());
}

}  // namespace portelect
