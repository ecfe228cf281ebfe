// The production backend: the OpenWrt libraries, and plain system calls for
// the console, the shell, files and the kernel.
#include "portelect/backend.h"

#include <cstdlib>

#include "openwrt_platform.h"
#include "platform/host/host_platform.h"

namespace portelect {
namespace {

const char *env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

class OpenwrtBackend : public Backend {
 public:
  OpenwrtBackend()
      // PORTELECT_CONSOLE lets a bench run show the console lines elsewhere.
      : console_(env_or("PORTELECT_CONSOLE", "/dev/console")),
        config_(make_libuci_config()),
        loop_(make_uloop_loop()),
        bus_(make_libubus_bus()),
        platform_{console_, shell_, files_, *config_, *bus_, *loop_, kernel_} {}

  Platform &platform() override { return platform_; }

 private:
  HostConsole console_;
  HostShell shell_;
  HostFiles files_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Bus> bus_;
  HostKernel kernel_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<Backend> create_backend() { return std::make_unique<OpenwrtBackend>(); }

}  // namespace portelect
