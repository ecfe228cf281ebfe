#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_platform.h"

namespace portelect {
namespace {

// The platform kernel's private-flag requests.
constexpr unsigned long SIOCGPRIVFLAGS = 0x89D1;
constexpr unsigned long SIOCSPRIVFLAGS = 0x89D0;

void fill_ifreq(struct ifreq *ifr, const char *ifname) {
  std::memset(ifr, 0, sizeof(*ifr));
  // Copies one byte less than the field holds; the zeroed last byte keeps a longer name
  // terminated.
  std::strncpy(ifr->ifr_name, ifname, IFNAMSIZ - 1);
}

}  // namespace

int HostKernel::socket_open() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? -errno : fd;
}

void HostKernel::socket_close(int fd) { ::close(fd); }

int HostKernel::priv_flags_get(int fd, const char *ifname, uint32_t *flags) {
  struct ifreq ifr;
  fill_ifreq(&ifr, ifname);
  if (::ioctl(fd, SIOCGPRIVFLAGS, &ifr) < 0) return errno;
  // The flag word is the first word of the request's union.
  std::memcpy(flags, &ifr.ifr_ifru, sizeof(*flags));
  return 0;
}

int HostKernel::priv_flags_set(int fd, const char *ifname, uint32_t flags) {
  struct ifreq ifr;
  fill_ifreq(&ifr, ifname);
  // Hands over the whole word with no merge here: to change one bit, start from what
  // priv_flags_get returned.
  std::memcpy(&ifr.ifr_ifru, &flags, sizeof(flags));
  if (::ioctl(fd, SIOCSPRIVFLAGS, &ifr) < 0) return errno;
  return 0;
}

int HostKernel::arp_get(int fd, const char *ifname, uint32_t ip, uint8_t mac[6], int *flags) {
  struct arpreq req;
  std::memset(&req, 0, sizeof(req));
  struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&req.arp_pa);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = ip;
  std::strncpy(req.arp_dev, ifname, sizeof(req.arp_dev) - 1);
  if (::ioctl(fd, SIOCGARP, &req) < 0) return errno;
  std::memcpy(mac, req.arp_ha.sa_data, 6);
  *flags = req.arp_flags;
  return 0;
}

int HostKernel::link_flags(int fd, const char *ifname, unsigned *flags) {
  struct ifreq ifr;
  fill_ifreq(&ifr, ifname);
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) return errno;
  *flags = static_cast<unsigned short>(ifr.ifr_flags);
  return 0;
}

int HostKernel::uptime(long *seconds) {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return errno;
  *seconds = info.uptime;
  return 0;
}

int HostKernel::pid() { return static_cast<int>(::getpid()); }

// Returns the seconds still left when a caught signal ends the sleep early, else 0.
unsigned HostKernel::sleep(unsigned seconds) { return ::sleep(seconds); }

void HostKernel::usleep(unsigned usec) { ::usleep(usec); }

int HostKernel::install_signals(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal cuts a sleep short
  const int caught[] = {SIGINT, SIGTERM, SIGSEGV, SIGUSR1, SIGUSR2};
  for (int sig : caught)
    if (::sigaction(sig, &sa, nullptr) != 0) return errno;
  struct sigaction ign;
  std::memset(&ign, 0, sizeof(ign));
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
  // the process.
  if (::sigaction(SIGPIPE, &ign, nullptr) != 0) return errno;
  return 0;
}

// Called from the handler of sig itself, the raise stays pending until that handler returns, as
// the signal is blocked meanwhile.
void HostKernel::reraise_default(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  ::raise(sig);
}

}  // namespace portelect
