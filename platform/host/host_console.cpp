#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "host_platform.h"

namespace portelect {

void HostConsole::write_line(const char *data, size_t len) {
  int fd = ::open(device_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // One write per line; a short or failed write is dropped silently.
  ssize_t r = ::write(fd, data, len);
  (void)r;
  ::close(fd);
}

void HostConsole::write_stderr(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void HostConsole::write_stdout(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace portelect
