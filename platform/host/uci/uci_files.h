// File helpers of the host UCI engine: descriptors owned by RAII, whole-file
// reads under a lock, appends and the atomic replace used by commit.
#pragma once

#include <sys/types.h>

#include <string>

#include "uci_model.h"

namespace portelect::uci {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; false when close reported an error.
  bool close();

 private:
  int fd_;
};

bool is_regular_file(const std::string &path);
bool path_exists(const std::string &path);
// The permission bits of path, or fallback when it cannot be stat'ed.
mode_t file_mode_or(const std::string &path, mode_t fallback);

// Opens path read-only under a shared lock and reads it whole.
// kErrNotFound when it is missing or not a regular file, kErrIo otherwise.
Error read_locked(const std::string &path, std::string &out);

// Reads the whole file behind an open descriptor from its start.
bool read_all(int fd, std::string &out);
bool write_all(int fd, const std::string &data);

// Takes an exclusive or shared flock; false on a real failure.
bool lock_fd(int fd, bool exclusive);

// Writes data to a fresh temporary file made from tmpl (ending in XXXXXX),
// flushes it to disk, gives it the mode of target and renames it over the
// real path of target. On any failure the temporary file is removed and
// target is left as it was.
Error replace_file(const std::string &tmpl, const std::string &target, const std::string &data);

}  // namespace portelect::uci
