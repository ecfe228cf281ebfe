/*
 * Joins the parts chosen by the build with its own shell, files and kernel into one Platform.
 */
#include "system_backend.h"

#include <cstdlib>

namespace portelect {
namespace {

const char *env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v ? v : fallback;
}

}  // namespace

std::string console_device() { return env_or("PORTELECT_CONSOLE", "/dev/console"); }

// platform_ is declared last, so the parts it refers to exist when it is initialized.
SystemBackend::SystemBackend(std::unique_ptr<Console> console, std::unique_ptr<Config> config,
                             std::unique_ptr<Loop> loop, std::unique_ptr<Bus> bus)
    : console_(std::move(console)),
      config_(std::move(config)),
      loop_(std::move(loop)),
      bus_(std::move(bus)),
      platform_{*console_, shell_, files_, *config_, *bus_, *loop_, kernel_} {}

}  // namespace portelect
