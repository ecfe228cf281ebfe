#include "system_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace portelect {
namespace {

const char *env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v ? v : fallback;
}

}  // namespace

std::string console_device() { return env_or("PORTELECT_CONSOLE", "/dev/console"); }

void create_console_file(Console &console) {
  const char *file = env_or("PORTELECT_CONSOLE", nullptr);
  if (!file) return;
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const int err = errno;
  console.write_stderr(std::string("portElect: the console file ") + file +
                       " (PORTELECT_CONSOLE) cannot be opened or created: " +
                       std::strerror(err) + "; console lines are dropped\n");
}

SystemBackend::SystemBackend(std::unique_ptr<Console> console, std::unique_ptr<Config> config,
                             std::unique_ptr<Loop> loop, std::unique_ptr<Bus> bus)
    : console_(std::move(console)),
      config_(std::move(config)),
      loop_(std::move(loop)),
      bus_(std::move(bus)),
      platform_{*console_, shell_, files_, *config_, *bus_, *loop_, kernel_} {
  create_console_file(*console_);
}

}  // namespace portelect
