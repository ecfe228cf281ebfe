// With static addressing no provider answer marks the WAN port, so the
// configured gateway is probed instead: one ARP request, then its MAC from
// the kernel's ARP table.
#include <arpa/inet.h>
#include <net/if_arp.h>

#include <cstdio>
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/detect.h"
#include "portelect/log.h"

namespace portelect {

int check_default_gateway(Node &node) {
  char name[IFNAME_SIZE] = "br-wan";
  uci_get_wan_name(node, name);
  const char *gateway = node.detect.detect_conf.gateway;

  LOG_D(node, "arping -fq %s -I %s -c 1", gateway, name);
  // arping exits 0 only when a reply came.
  int ret = run_cmd_bound(node, CMD_BOUND_128, "arping -fq %s -I %s -c 1", gateway, name);
  if (ret != 0) {
    LOG_E(node, "arping failed ret %d", ret);
    return 0;
  }
  if (update_default_gateway_mac(node, name, gateway) == 0) {
    LOG_E(node, "update_default_gateway_mac failed.");
    return 0;
  }
  return 1;
}

int update_default_gateway_mac(Node &node, const char *ifname, const char *gateway) {
  if (!ifname || !gateway) {
    LOG_E(node, "para is null.");
    return 0;
  }
  char dev[IFNAME_SIZE] = {};
  std::snprintf(dev, sizeof(dev), "%s", ifname);
  // Text that does not parse yields 255.255.255.255, as inet_addr does.
  uint32_t ip = inet_addr(gateway);

  Kernel &kernel = node.platform.kernel;
  int fd = kernel.socket_open();
  if (fd < 0) {
    LOG_E(node, "get socket error.");
    return 0;
  }
  uint8_t mac[6] = {};
  int flags = 0;
  int err = kernel.arp_get(fd, dev, ip, mac, &flags);
  if (err != 0) {
    LOG_E(node, "ioctl error,%d,%s dev %s ipStr %s.", -1, std::strerror(err), ifname, gateway);
    kernel.socket_close(fd);
    return 0;
  }

  char *gw_mac = node.detect.detect_conf.gw_mac;
  std::memset(gw_mac, 0, sizeof(node.detect.detect_conf.gw_mac));
  std::snprintf(gw_mac, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  kernel.socket_close(fd);

  // An entry whose address is not resolved yet shows all zeros.
  if (std::strcmp(gw_mac, "00:00:00:00:00:00") == 0) {
    LOG_E(node, "wan gw mac all zero.");
    return 0;
  }
  // A failed entry keeps the address the gateway had before it stopped
  // answering: only a completed one names a gateway that is there.
  if ((flags & ATF_COM) == 0) {
    LOG_E(node, "wan gw %s not resolved, arp flags 0x%x.", gw_mac, flags);
    std::memset(gw_mac, 0, sizeof(node.detect.detect_conf.gw_mac));
    return 0;
  }
  return 1;
}

}  // namespace portelect
