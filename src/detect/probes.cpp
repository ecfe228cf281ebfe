// Reads the answer-seen marks that the detection module leaves in a port's
// private flags, for the protocol the WAN is configured to use.
#include <cstring>

#include "portelect/config.h"
#include "portelect/detect.h"
#include "portelect/log.h"

namespace portelect {

int proto_is_set(Node &node, if_info *entry, uint32_t flags) {
  const char *proto = node.detect.detect_conf.wan_proto;
  LOG_D(node, "proto is %s flag:%x", proto, flags);

  entry->wanv4 = 0;
  entry->wanv6 = 0;
  // The IPv6 options matter to the two IPv6 protocols only: the others do
  // not read them (each read parses a package, per port and cycle).
  const bool v6_proto = std::strcmp(proto, "v6plus") == 0 || std::strcmp(proto, "dslite") == 0;
  char v6_enable[16] = {};
  if (v6_proto) uci_get_wanv6_enable(node, v6_enable);
  const bool v6_on = std::strcmp(v6_enable, "on") == 0;

  if (std::strcmp(proto, "v6plus") == 0 && v6_on) {
    if ((flags & (PRIV_FLAG_DHCP | PRIV_FLAG_RA)) == 0) return 0;
    entry->wanv6 = 1;
    LOG_D(node, "%s has recieved RA or DHCP!", entry->name);
    return 1;
  }

  if (std::strcmp(proto, "dslite") == 0 && v6_on) {
    if (flags & PRIV_FLAG_RA) {
      entry->wanv6 = 1;
      LOG_D(node, "%s has recieved RA or DHCPV6 advertisement!", entry->name);
      return 1;
    }
    char v6_type[32] = {};
    uci_get_wanv6_type(node, v6_type);
    if (std::strcmp(v6_type, "pppoev6") == 0 && (flags & PRIV_FLAG_PADO)) {
      entry->wanv6 = 1;
      LOG_D(node, "%s has recieved PADO reply", entry->name);
      return 1;
    }
    LOG_D(node, "%s has not recieved RA or DHCPV6 advertisement!", entry->name);
    return 0;
  }

  if (std::strcmp(proto, "dhcp") == 0 && (flags & PRIV_FLAG_DHCP)) {
    entry->wanv4 = 1;
    LOG_D(node, "%s has recieved DHCP reply!", entry->name);
    return 1;
  }

  if ((std::strcmp(proto, "pppoe") == 0 || std::strcmp(proto, "pppoeshare") == 0) &&
      (flags & PRIV_FLAG_PADO)) {
    entry->wanv4 = 1;
    LOG_D(node, "%s has recieved PADO reply!", entry->name);
    return 1;
  }

  LOG_D(node, "%s has not recieved PADO or DHCP reply!", entry->name);
  return 0;
}

}  // namespace portelect
