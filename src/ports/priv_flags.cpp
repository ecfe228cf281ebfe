// Private flag words of the VLAN devices: the detection module marks the
// answers it saw in the top byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "portelect/log.h"
#include "portelect/ports.h"

namespace portelect {

namespace {

// A datagram socket opened for one request and closed on every path.
class FlagSocket {
 public:
  explicit FlagSocket(Kernel &k) : kernel_(k), fd_(k.socket_open()) {}
  ~FlagSocket() {
    if (fd_ >= 0) kernel_.socket_close(fd_);
  }
  FlagSocket(const FlagSocket &) = delete;
  FlagSocket &operator=(const FlagSocket &) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return -fd_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) kernel_.socket_close(fd_);
    fd_ = -1;
  }

 private:
  Kernel &kernel_;
  int fd_;
};

// The name as the request record holds it: at most 15 characters.
void request_name(char (&out)[IFNAME_SIZE], const char *name) {
  std::memset(out, 0, sizeof(out));
  std::snprintf(out, sizeof(out), "%s", name);
}

// perror form on the standard error stream.
void report_errno(Node &node, const char *what, int err) {
  node.platform.console.write_stderr(std::string(what) + ": " + std::strerror(err) + "\n");
}

// Keeps the detection byte on the device's entry, so that the status object
// can tell what was seen without asking the kernel.
void remember_probe_bits(Node &node, const char *ifname, uint32_t word) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = node.ports.if_array[i];
    if (std::strncmp(e.name, ifname, IFNAME_SIZE) == 0) e.probe_seen = word & PRIV_FLAG_DETECT_MASK;
  }
}

}  // namespace

int get_if_priv_flag(Node &node, const char *name, unsigned *flags) {
  if (!name || !flags) return -1;
  char ifname[IFNAME_SIZE];
  request_name(ifname, name);
  FlagSocket sock(node.platform.kernel);
  if (!sock.ok()) {
    report_errno(node, "socket error", sock.error());
    return -1;
  }
  uint32_t word = 0;
  int err = node.platform.kernel.priv_flags_get(sock.fd(), ifname, &word);
  if (err != 0) {
    report_errno(node, "ioctl get error", err);
    sock.close();
    LOG_D(node, "ioctl errno %d  ENODEV %d", err, ENODEV);
    return -1;
  }
  LOG_D(node, "get intf %s priv flags is 0x%x", ifname, word);
  remember_probe_bits(node, ifname, word);
  *flags = word;
  return 0;
}

void set_if_priv_flag(Node &node, const char *name, int op, unsigned mask) {
  if (!name) return;
  char ifname[IFNAME_SIZE];
  request_name(ifname, name);
  Kernel &k = node.platform.kernel;
  FlagSocket sock(k);
  if (!sock.ok()) {
    LOG_E(node, "socket open error %d.", sock.error());
    return;
  }
  uint32_t word = 0;
  int err = k.priv_flags_get(sock.fd(), ifname, &word);
  if (err != 0) {
    LOG_E(node, "socket ioctl get error %d.", err);
    return;
  }
  word = op == 1 ? (word | mask) : (word & ~mask);
  LOG_D(node, "intf %s ifr.ifr_iflags is 0x%x", ifname, word);
  err = k.priv_flags_set(sock.fd(), ifname, word);
  if (err != 0) {
    LOG_E(node, "socket ioctl set error %d.", err);
    return;
  }
  remember_probe_bits(node, ifname, word);
}

void clear_dialed_flag(Node &node) {
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = node.ports.if_array[i];
    e.dialed = 0;
    set_if_priv_flag(node, e.name, 0, PRIV_FLAG_DETECT_MASK);
  }
  LOG_E(node, "[wan_keeping] set link free");
  set_wan_link_status(node, 0);
}

void clear_detect_marks(Node &node) {
  int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    set_if_priv_flag(node, node.ports.if_array[i].name, 0, PRIV_FLAG_DETECT_MASK);
}

}  // namespace portelect
