#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host_platform.h"

namespace portelect {

namespace {

// Readable by the other components of the system.
constexpr mode_t FILE_MODE = 0644;

// Writes all of data from the start of the file. 0 or an errno value.
int write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes data and closes fd; the first error wins.
int write_and_close(int fd, const std::string &data) {
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Overwrites a regular file that already holds data.size() bytes. 0, an
// errno value, or -1 when the file is not such a file (the caller takes the
// other way).
int overwrite_same_size(const std::string &path, const std::string &data) {
  // O_NONBLOCK: a fifo put in the file's place must not hang the daemon.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(data.size())) {
    ::close(fd);
    return -1;
  }
  return write_and_close(fd, data);
}

// Writes data to a new file beside path and renames it over path.
int write_beside_and_rename(const std::string &path, const std::string &data) {
  std::string name = path + ".XXXXXX";
  std::vector<char> tmp(name.begin(), name.end());
  tmp.push_back('\0');
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, FILE_MODE) != 0 ? errno : 0;
  int write_err = write_and_close(fd, data);
  if (err == 0) err = write_err;
  if (err == 0 && ::rename(tmp.data(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.data());
  return err;
}

}  // namespace

// Under no root (production) the path is used as it stands: the cycle's
// reads pay no copy of it.
const char *HostFiles::full_path(const std::string &path, std::string &scratch) const {
  if (root_.empty()) return path.c_str();
  scratch = root_ + path;
  return scratch.c_str();
}

bool HostFiles::read_file(const std::string &path, std::string &out, size_t max) {
  out.clear();
  std::string scratch;
  int fd = ::open(full_path(path, scratch), O_RDONLY | O_CLOEXEC);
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
  int fd = ::open((root_ + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
  if (fd < 0) return errno;
  return write_and_close(fd, data);
}

int HostFiles::replace_file(const std::string &path, const std::string &data) {
  const std::string full = root_ + path;
  // Truncating first would free the file's block; on a full file system
  // another writer takes it and the file stays empty.
  int err = overwrite_same_size(full, data);
  if (err != -1) return err;
  return write_beside_and_rename(full, data);
}

int HostFiles::read_link(const std::string &path, std::string &target) {
  target.clear();
  // Names under /sys are short; a longer target is cut, never overrun.
  char buf[256];
  std::string scratch;
  ssize_t n = ::readlink(full_path(path, scratch), buf, sizeof(buf));
  if (n < 0) return errno;
  target.assign(buf, static_cast<size_t>(n));
  return 0;
}

}  // namespace portelect
