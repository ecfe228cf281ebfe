// The host backend: real system calls and the project's own stand-ins.
#include <cstdlib>

#include "host_platform.h"
#include "loop/poll_loop.h"
#include "portelect/backend.h"
#include "ubus/ubus_bus.h"
#include "uci/uci_config.h"

namespace portelect {
namespace {

const char *env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

class HostBackend : public Backend {
 public:
  HostBackend()
      // PORTELECT_CONSOLE lets a laptop run show the console lines elsewhere.
      : console_(env_or("PORTELECT_CONSOLE", "/dev/console")),
        config_(make_uci_config()),
        loop_(make_poll_loop()),
        bus_(make_ubus_bus()),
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

std::unique_ptr<Backend> create_backend() { return std::make_unique<HostBackend>(); }

}  // namespace portelect
