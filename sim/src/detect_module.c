/* The detection kernel module of the simulated node, as a process: started
 * by the insmod stand-in with the bridge it serves (br_name), it watches the
 * frames that the ports of that bridge receive and marks in each port's
 * private flags which provider answers it saw there: bit 24 a DHCP reply,
 * bit 25 a PPPoE PADO, bit 26 an IPv6 router advertisement or a DHCPv6
 * advertisement. The flags live in the node's flag store, which the preload
 * library serves to the daemon. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "flag_store.h"

enum {
  FLAG_DHCP = 0x01000000,
  FLAG_PADO = 0x02000000,
  FLAG_RA = 0x04000000,
};

static volatile sig_atomic_t stopping;

static void on_signal(int sig) {
  (void)sig;
  stopping = 1;
}

static const char *journal_path;

/* "<uptime> module: ..." as the other journal writers do. */
static void journal(const char *fmt, const char *a, const char *b, const char *c) {
  if (!journal_path) return;
  FILE *f = fopen(journal_path, "ae");
  if (!f) return;
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  fprintf(f, "%ld.%02ld ", (long)ts.tv_sec, ts.tv_nsec / 10000000L);
  fprintf(f, fmt, a, b, c);
  fputc('\n', f);
  fclose(f);
}

static uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

/* What the frame answers, as a flag bit; 0 for anything else. */
static uint32_t classify(const uint8_t *f, size_t len, const char **what) {
  if (len < 14) return 0;
  size_t off = 12;
  uint16_t type = be16(f + off);
  while ((type == 0x8100 || type == 0x88a8) && len >= off + 6) {
    off += 4;
    type = be16(f + off);
  }
  off += 2;
  const uint8_t *p = f + off;
  size_t n = len - off;
  if (type == 0x8863) { /* PPPoE discovery */
    if (n >= 6 && p[0] == 0x11 && p[1] == 0x07) {
      *what = "PPPoE PADO";
      return FLAG_PADO;
    }
    return 0;
  }
  if (type == 0x0800) {
    if (n < 20 || (p[0] >> 4) != 4) return 0;
    size_t ihl = (size_t)(p[0] & 0xf) * 4;
    if (ihl < 20 || n < ihl + 8 + 1 || p[9] != 17) return 0;
    if ((be16(p + 6) & 0x1fff) != 0) return 0; /* a later fragment */
    const uint8_t *udp = p + ihl;
    if (be16(udp) == 67 && be16(udp + 2) == 68 && udp[8] == 2) {
      *what = "DHCP reply";
      return FLAG_DHCP;
    }
    return 0;
  }
  if (type == 0x86dd) {
    if (n < 40 || (p[0] >> 4) != 6) return 0;
    uint8_t next = p[6];
    size_t h = 40;
    /* hop-by-hop, routing and destination options may come first */
    while ((next == 0 || next == 43 || next == 60) && n >= h + 8) {
      size_t ext = ((size_t)p[h + 1] + 1) * 8;
      next = p[h];
      h += ext;
    }
    if (n <= h) return 0;
    if (next == 58 && p[h] == 134) {
      *what = "IPv6 router advertisement";
      return FLAG_RA;
    }
    if (next == 17 && n >= h + 9 && be16(p + h) == 547 && be16(p + h + 2) == 546 &&
        p[h + 8] == 2) {
      *what = "DHCPv6 advertise";
      return FLAG_RA;
    }
  }
  return 0;
}

/* Whether dev is a port of the bridge this load serves. */
static int is_port_of(const char *dev, const char *bridge) {
  char link[PATH_MAX], target[PATH_MAX];
  snprintf(link, sizeof(link), "/sys/class/net/%s/master", dev);
  ssize_t r = readlink(link, target, sizeof(target) - 1);
  if (r <= 0) return 0;
  target[r] = 0;
  const char *base = strrchr(target, '/');
  base = base ? base + 1 : target;
  return strcmp(base, bridge) == 0;
}

static void usage(void) {
  fprintf(stderr, "usage: portelect-sim-module br_name=BRIDGE [port_elect_pid=PID]\n");
}

int main(int argc, char **argv) {
  const char *bridge = 0, *pid = "-";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "br_name=", 8) == 0)
      bridge = argv[i] + 8;
    else if (strncmp(argv[i], "port_elect_pid=", 15) == 0)
      pid = argv[i] + 15;
    else {
      usage();
      return 2;
    }
  }
  const char *store = flag_store_path();
  journal_path = getenv("PORTELECT_SIM_JOURNAL");
  if (!bridge || !*bridge || strlen(bridge) >= IFNAMSIZ || !store) {
    usage();
    return 2;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, 0);
  sigaction(SIGINT, &sa, 0);

  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) {
    perror("portelect-sim-module: packet socket");
    return 1;
  }
  journal("module: loaded for %s (port_elect_pid %s)%s", bridge, pid, "");

  uint8_t frame[2048];
  while (!stopping) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int pr = poll(&pfd, 1, 500);
    if (pr <= 0) continue;
    struct sockaddr_ll from;
    socklen_t fl = sizeof(from);
    ssize_t len = recvfrom(fd, frame, sizeof(frame), 0, (struct sockaddr *)&from, &fl);
    if (len <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
    const char *what = 0;
    uint32_t bit = classify(frame, (size_t)len, &what);
    if (!bit) continue;
    char dev[IFNAMSIZ];
    if (!if_indextoname((unsigned)from.sll_ifindex, dev) || !is_port_of(dev, bridge)) continue;
    uint32_t old = 0, now = 0;
    if (flag_store_update(store, dev, bit, 0, &old, &now) != 0) continue;
    if (old != now) {
      char word[16];
      snprintf(word, sizeof(word), "0x%08x", now);
      journal("module: %s saw a %s, flags %s", dev, what, word);
    }
  }
  journal("module: unloaded from %s%s%s", bridge, "", "");
  close(fd);
  return 0;
}
