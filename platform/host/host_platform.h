// Host implementations of the platform interfaces on real system calls.
#pragma once

#include <string>

#include "portelect/platform.h"

namespace portelect {

// Writes lines to the console device (default /dev/console).
class HostConsole : public Console {
 public:
  explicit HostConsole(std::string device = "/dev/console") : device_(std::move(device)) {}
  void write_line(const char *data, size_t len) override;
  void write_stderr(const std::string &text) override;
  void write_stdout(const std::string &text) override;

 private:
  std::string device_;
};

// system(3) and popen(3) through /bin/sh.
class HostShell : public Shell {
 public:
  int run(const char *line) override;
  std::unique_ptr<CommandStream> read(const char *line) override;
};

// Absolute paths under a root prefix (empty in production).
class HostFiles : public Files {
 public:
  explicit HostFiles(std::string root = "") : root_(std::move(root)) {}
  bool read_file(const std::string &path, std::string &out, size_t max) override;
  int write_file(const std::string &path, const std::string &data) override;
  int replace_file(const std::string &path, const std::string &data) override;
  int read_link(const std::string &path, std::string &target) override;

 private:
  const char *full_path(const std::string &path, std::string &scratch) const;
  std::string root_;
};

// ioctls, sysinfo, sleeps and signal dispositions.
class HostKernel : public Kernel {
 public:
  int socket_open() override;
  void socket_close(int fd) override;
  int priv_flags_get(int fd, const char *ifname, uint32_t *flags) override;
  int priv_flags_set(int fd, const char *ifname, uint32_t flags) override;
  int arp_get(int fd, const char *ifname, uint32_t ip, uint8_t mac[6], int *flags) override;
  int link_flags(int fd, const char *ifname, unsigned *flags) override;
  int uptime(long *seconds) override;
  int pid() override;
  unsigned sleep(unsigned seconds) override;
  void usleep(unsigned usec) override;
  int install_signals(void (*handler)(int)) override;
  void reraise_default(int sig) override;
};

}  // namespace portelect
