/* Preloaded into the unmodified daemon on the simulated node: serves the
 * platform kernel's private-flag requests 0x89D1 (get) and 0x89D0 (set),
 * which a stock kernel does not have, from the node's flag store. Every other
 * ioctl goes to the C library. A request for a device that does not exist in
 * the caller's network namespace fails with ENODEV, as on the router.
 * It also serves the kernel's PPPoE session list, /proc/net/pppoe, from the
 * file the network service stand-in keeps (netd/pppoe in the run folder):
 * the stand-in runs the discovery stage only, so the kernel has no session. */
#define _GNU_SOURCE
/* open and open64 are both defined below, under their own names */
#undef _FILE_OFFSET_BITS
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "flag_store.h"

enum { REQ_GET_PRIV_FLAGS = 0x89D1, REQ_SET_PRIV_FLAGS = 0x89D0 };

typedef int (*ioctl_fn)(int, unsigned long, ...);
static ioctl_fn real_ioctl;
/* Captured once: the daemon's shell children must not load this library. */
static char journal_path[256];
static char store_path[256];
static char arp_table_path[256];
static char pppoe_path[256];
typedef int (*open_fn)(const char *, int, ...);
static open_fn real_open, real_open64;

static void copy_env(const char *name, char *out, size_t size) {
  const char *v = getenv(name);
  out[0] = 0;
  if (v && strlen(v) < size) memcpy(out, v, strlen(v) + 1);
}

__attribute__((constructor)) static void privflags_init(void) {
  real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  copy_env("PORTELECT_SIM_JOURNAL", journal_path, sizeof(journal_path));
  copy_env("PORTELECT_SIM_FLAGS", store_path, sizeof(store_path));
  copy_env("PORTELECT_SIM_ARP_TABLE", arp_table_path, sizeof(arp_table_path));
  real_open = (open_fn)dlsym(RTLD_NEXT, "open");
  real_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
  char run[200];
  copy_env("PORTELECT_SIM_RUN", run, sizeof(run));
  if (run[0]) {
    memcpy(pppoe_path, run, strlen(run));
    memcpy(pppoe_path + strlen(run), "/netd/pppoe", sizeof("/netd/pppoe"));
  }
  unsetenv("LD_PRELOAD");
}

/* Async-signal-safe journal line: "privflags: <what> <name> 0x<word>". */
static void journal(const char *what, const char *name, uint32_t word, int err) {
  if (!journal_path[0]) return;
  char line[160];
  size_t n = 0;
  /* the uptime, as the other journal writers stamp their lines */
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  char num[24];
  size_t k = 0;
  long sec = (long)ts.tv_sec;
  do {
    num[k++] = (char)('0' + sec % 10);
    sec /= 10;
  } while (sec && k < sizeof(num));
  while (k) line[n++] = num[--k];
  long cs = ts.tv_nsec / 10000000L;
  line[n++] = '.';
  line[n++] = (char)('0' + cs / 10);
  line[n++] = (char)('0' + cs % 10);
  line[n++] = ' ';
  const char *parts[] = {"privflags: ", what, " ", name, " 0x"};
  for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); ++i) {
    size_t l = strnlen(parts[i], 32);
    memcpy(line + n, parts[i], l);
    n += l;
  }
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) line[n++] = hex[(word >> (28 - 4 * i)) & 0xf];
  if (err) {
    const char *e = " failed";
    memcpy(line + n, e, strlen(e));
    n += strlen(e);
  }
  line[n++] = '\n';
  int fd = open(journal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, line, n);
  (void)w;
  close(fd);
}

static int serve(int fd, unsigned long request, struct ifreq *ifr) {
  if (!ifr) {
    errno = EFAULT;
    return -1;
  }
  char name[IFNAMSIZ];
  memcpy(name, ifr->ifr_name, IFNAMSIZ);
  name[IFNAMSIZ - 1] = 0;
  struct ifreq probe;
  memset(&probe, 0, sizeof(probe));
  memcpy(probe.ifr_name, name, IFNAMSIZ);
  /* The kernel's own answer for a missing device (ENODEV) or a bad fd. */
  if (!real_ioctl) {
    errno = ENOSYS;
    return -1;
  }
  if (real_ioctl(fd, SIOCGIFINDEX, &probe) != 0) return -1;
  if (!store_path[0]) {
    errno = EOPNOTSUPP;
    return -1;
  }
  uint32_t word = 0;
  int rc;
  if (request == REQ_GET_PRIV_FLAGS) {
    rc = flag_store_get(store_path, name, &word);
    if (rc == 0) memcpy(&ifr->ifr_ifru, &word, sizeof(word));
  } else {
    memcpy(&word, &ifr->ifr_ifru, sizeof(word));
    rc = flag_store_put(store_path, name, word);
    journal("set", name, word, rc);
  }
  if (rc != 0) {
    errno = -rc;
    return -1;
  }
  return 0;
}

/* qemu-user (7.2) hands SIOCGARP to the kernel without the request's fields,
 * so under the emulator the kernel sees no address family and refuses it.
 * There the harness names the node's ARP table (/proc/net/arp) and the
 * request is answered from it as the kernel answers: the entry of that
 * address on that device, ENXIO when there is none. */
static int serve_arp(struct arpreq *req) {
  if (!req) {
    errno = EFAULT;
    return -1;
  }
  if (req->arp_pa.sa_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  struct sockaddr_in pa;
  memcpy(&pa, &req->arp_pa, sizeof(pa));
  char dev[sizeof(req->arp_dev)];
  memcpy(dev, req->arp_dev, sizeof(dev));
  dev[sizeof(dev) - 1] = 0;
  if (dev[0] && if_nametoindex(dev) == 0) {
    errno = ENODEV;
    return -1;
  }
  FILE *f = fopen(arp_table_path, "re");
  if (!f) return -1;
  char line[256];
  int found = 0;
  while (!found && fgets(line, sizeof(line), f)) {
    char ip[64], mac[64], ifname[IFNAMSIZ];
    unsigned type, flags;
    unsigned char hw[6];
    struct in_addr addr;
    if (sscanf(line, "%63s %x %x %63s %*s %15s", ip, &type, &flags, mac, ifname) != 5) continue;
    if (inet_pton(AF_INET, ip, &addr) != 1 || addr.s_addr != pa.sin_addr.s_addr) continue;
    if (dev[0] && strcmp(dev, ifname) != 0) continue;
    if (sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &hw[0], &hw[1], &hw[2], &hw[3], &hw[4],
               &hw[5]) != 6)
      continue;
    memset(&req->arp_ha, 0, sizeof(req->arp_ha));
    req->arp_ha.sa_family = (sa_family_t)type;
    memcpy(req->arp_ha.sa_data, hw, sizeof(hw));
    req->arp_flags = (int)flags;
    found = 1;
  }
  fclose(f);
  if (!found) {
    errno = ENXIO;
    return -1;
  }
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (request == REQ_GET_PRIV_FLAGS || request == REQ_SET_PRIV_FLAGS)
    return serve(fd, request, (struct ifreq *)arg);
  if (request == SIOCGARP && arp_table_path[0]) return serve_arp((struct arpreq *)arg);
  if (!real_ioctl) {
    errno = ENOSYS;
    return -1;
  }
  return real_ioctl(fd, request, arg);
}

/* The path the caller meant, or the stand-in's PPPoE session list. */
static const char *served_path(const char *path) {
  if (path && pppoe_path[0] && strcmp(path, "/proc/net/pppoe") == 0) return pppoe_path;
  return path;
}

static int open_with(open_fn fn, const char *path, int flags, va_list ap) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) mode = (mode_t)va_arg(ap, int);
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  return fn(served_path(path), flags, mode);
}

int open(const char *path, int flags, ...) {
  if (!real_open) real_open = (open_fn)dlsym(RTLD_NEXT, "open");
  va_list ap;
  va_start(ap, flags);
  int fd = open_with(real_open, path, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char *path, int flags, ...) {
  if (!real_open64) real_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
  va_list ap;
  va_start(ap, flags);
  int fd = open_with(real_open64 ? real_open64 : real_open, path, flags, ap);
  va_end(ap);
  return fd;
}
