#include "kernel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_bridge.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef SIOCBRADDBR
#define SIOCBRADDBR 0x89a0
#define SIOCBRDELBR 0x89a1
#define SIOCBRADDIF 0x89a2
#define SIOCBRDELIF 0x89a3
#endif

namespace netd {
namespace {

std::string sys(const std::string &dev, const char *leaf) {
  return "/sys/class/net/" + dev + "/" + leaf;
}

bool read_line(const std::string &path, std::string &out) {
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[64] = "";
  bool ok = std::fgets(buf, sizeof(buf), f) != nullptr;
  std::fclose(f);
  out = buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return ok;
}

// One ioctl on a fresh socket: the service makes few calls, at events only.
int ioctl_ifreq(unsigned long request, struct ifreq &ifr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r = ioctl(fd, request, &ifr) < 0 ? errno : 0;
  close(fd);
  return r;
}

bool fill(struct ifreq &ifr, const std::string &dev) {
  std::memset(&ifr, 0, sizeof(ifr));
  if (dev.empty() || dev.size() >= IFNAMSIZ) return false;
  std::memcpy(ifr.ifr_name, dev.c_str(), dev.size());
  return true;
}

}  // namespace

bool dev_exists(const std::string &dev) {
  return !dev.empty() && access(sys(dev, "").c_str(), F_OK) == 0;
}

bool is_bridge(const std::string &dev) {
  return !dev.empty() && access(sys(dev, "bridge").c_str(), F_OK) == 0;
}

std::string master_of(const std::string &dev) {
  char buf[PATH_MAX];
  ssize_t n = readlink(sys(dev, "master").c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  const char *slash = std::strrchr(buf, '/');
  return slash ? slash + 1 : buf;
}

std::vector<std::string> bridge_ports(const std::string &br) {
  std::vector<std::string> out;
  DIR *d = opendir(sys(br, "brif").c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool carrier(const std::string &dev) {
  std::string v;
  return read_line(sys(dev, "carrier"), v) && v == "1";
}

int set_up(const std::string &dev, bool up) {
  struct ifreq ifr;
  if (!fill(ifr, dev)) return EINVAL;
  int r = ioctl_ifreq(SIOCGIFFLAGS, ifr);
  if (r) return r;
  if (up)
    ifr.ifr_flags |= IFF_UP;
  else
    ifr.ifr_flags &= ~IFF_UP;
  return ioctl_ifreq(SIOCSIFFLAGS, ifr);
}

int set_mac(const std::string &dev, const std::string &mac) {
  struct ifreq ifr;
  if (!fill(ifr, dev)) return EINVAL;
  unsigned b[6];
  if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return EINVAL;
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  for (int i = 0; i < 6; ++i) ifr.ifr_hwaddr.sa_data[i] = static_cast<char>(b[i]);
  return ioctl_ifreq(SIOCSIFHWADDR, ifr);
}

int bridge_add(const std::string &br) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r = ioctl(fd, SIOCBRADDBR, br.c_str()) < 0 ? errno : 0;
  close(fd);
  return r;
}

int bridge_del(const std::string &br) {
  set_up(br, false);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r = ioctl(fd, SIOCBRDELBR, br.c_str()) < 0 ? errno : 0;
  close(fd);
  return r;
}

static int bridge_if(unsigned long request, const std::string &br, const std::string &dev) {
  struct ifreq ifr;
  if (!fill(ifr, br)) return EINVAL;
  ifr.ifr_ifindex = static_cast<int>(if_nametoindex(dev.c_str()));
  if (ifr.ifr_ifindex == 0) return ENODEV;
  return ioctl_ifreq(request, ifr);
}

int bridge_addif(const std::string &br, const std::string &dev) {
  return bridge_if(SIOCBRADDIF, br, dev);
}

int bridge_delif(const std::string &br, const std::string &dev) {
  return bridge_if(SIOCBRDELIF, br, dev);
}

void ipv6_conf(const std::string &dev, const char *name, const char *value) {
  std::string path = "/proc/sys/net/ipv6/conf/" + dev + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t r = write(fd, value, std::strlen(value));
  (void)r;
  close(fd);
}

}  // namespace netd
