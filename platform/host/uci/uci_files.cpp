/*
 * Wraps the POSIX calls with which files are locked, read, appended to and replaced. Interrupted
 * reads, writes and locks are retried, and failures come back as false or an Error. Locks belong
 * to the open descriptor, so closing an Fd also ends its lock.
 */
#include "uci_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace portelect::uci {

Fd::~Fd() { close(); }

// Can be called repeatedly: fd_ is reset even when close fails, so the destructor does not close a
// number that may have been reused.
bool Fd::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

bool is_regular_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

mode_t file_mode_or(const std::string &path, mode_t fallback) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fallback;
  return st.st_mode & 07777;
}

bool lock_fd(int fd, bool exclusive) {
  int rc;
  do {
    rc = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc < 0 && errno == EINTR);
  // ENOSYS counts as success, so a system without flock works unlocked.
  return rc == 0 || errno == ENOSYS;
}

bool read_all(int fd, std::string &out) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  off_t off = 0;
  for (;;) {
    // pread with its own offset reads from the start and leaves the descriptor's position alone.
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
    off += n;
  }
}

bool write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as failure, or the loop could spin.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

Error read_locked(const std::string &path, std::string &out) {
  if (!is_regular_file(path)) return kErrNotFound;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok() || !lock_fd(fd.get(), false)) return kErrIo;
  return read_all(fd.get(), out) ? kOk : kErrIo;
}

Error replace_file(const std::string &tmpl, const std::string &target, const std::string &data) {
  // mkstemp fills in the name in place, so it needs a writable, terminated buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));
  if (!fd.ok()) return kErrIo;
  const char *tmp = name.data();
  // Synced before the rename, so a crash should not leave the target name on unwritten data.
  bool ok = write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  if (ok) {
    // Through a symlink the file it points to is replaced, as libuci does.
    char *real = ::realpath(target.c_str(), nullptr);
    struct stat st;
    // mkstemp creates the file with mode 0600, so the target's mode is applied before the rename
    // exposes it. The target must exist.
    ok = real && ::stat(real, &st) == 0 && ::chmod(tmp, st.st_mode & 07777) == 0 &&
         ::rename(tmp, real) == 0;
    std::free(real);
  }
  if (!ok) {
    ::unlink(tmp);
    return kErrIo;
  }
  return kOk;
}

}  // namespace portelect::uci
