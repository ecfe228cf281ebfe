#include "system_backend.h"

#include <cstdlib>

namespace portelect {
namespace {

const char *env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

SystemBackend::SystemBackend(std::unique_ptr<Config> config, std::unique_ptr<Loop> loop,
                             std::unique_ptr<Bus> bus)
    // PORTELECT_CONSOLE lets a run off the router show the console lines elsewhere.
    : console_(env_or("PORTELECT_CONSOLE", "/dev/console")),
      config_(std::move(config)),
      loop_(std::move(loop)),
      bus_(std::move(bus)),
      platform_{console_, shell_, files_, *config_, *bus_, *loop_, kernel_} {}

}  // namespace portelect
