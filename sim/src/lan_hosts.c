/* Many LAN hosts behind one cable, for the switch's address table: every
 * interval, one broadcast frame from each of COUNT source addresses
 * 00:00:00:00:00:01 and up (they sort before the ISPs' 00:00:00:00:0a:NN),
 * so that the switch learns them all and keeps them.
 *   portelect-sim-lan-hosts IFNAME COUNT [INTERVAL_MS]
 * Runs until killed. */
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s IFNAME COUNT [INTERVAL_MS]\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[2]);
  const int interval_ms = argc > 3 ? atoi(argv[3]) : 1000;
  const unsigned ifindex = if_nametoindex(argv[1]);
  if (ifindex == 0 || count < 1 || count > 4096 || interval_ms < 1) {
    fprintf(stderr, "%s: bad interface, count or interval\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_ll to;
  memset(&to, 0, sizeof(to));
  to.sll_family = AF_PACKET;
  to.sll_ifindex = (int)ifindex;
  to.sll_halen = ETH_ALEN;
  memset(to.sll_addr, 0xff, ETH_ALEN);
  unsigned char frame[60];
  memset(frame, 0, sizeof(frame));
  memset(frame, 0xff, ETH_ALEN);         /* broadcast */
  frame[12] = 0x88, frame[13] = 0xb5;    /* local experimental ethertype */
  for (;;) {
    for (int i = 0; i < count; ++i) {
      frame[6 + 4] = (unsigned char)((i + 1) >> 8);
      frame[6 + 5] = (unsigned char)((i + 1) & 0xff);
      if (sendto(fd, frame, sizeof(frame), 0, (struct sockaddr *)&to, sizeof(to)) < 0) {
        perror("sendto");
        close(fd);
        return 1;
      }
    }
    usleep((useconds_t)interval_ms * 1000);
  }
}
