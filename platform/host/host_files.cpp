#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host_platform.h"

namespace portelect {

bool HostFiles::read_file(const std::string &path, std::string &out, size_t max) {
  out.clear();
  int fd = ::open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (out.size() < max) {
    size_t want = max - out.size() < sizeof(buf) ? max - out.size() : sizeof(buf);
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

int HostFiles::write_file(const std::string &path, const std::string &data) {
  // Readable by the other components of the system.
  int fd = ::open((root_ + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace portelect
