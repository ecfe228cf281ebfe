// The kernel calls the network service makes on its devices, as netifd
// makes them: bridge ioctls (a port that already sits in another bridge is
// refused with EBUSY, never moved), interface flags, and sysfs reads.
#pragma once
#include <string>
#include <vector>

namespace netd {

bool dev_exists(const std::string &dev);
bool is_bridge(const std::string &dev);
// The bridge dev is a port of, "" when none.
std::string master_of(const std::string &dev);
// The ports of bridge br, in name order.
std::vector<std::string> bridge_ports(const std::string &br);
// The kernel's carrier of dev (false when it is gone or down).
bool carrier(const std::string &dev);

// Each returns 0 or an errno value.
int set_up(const std::string &dev, bool up);
int set_mac(const std::string &dev, const std::string &mac);
int bridge_add(const std::string &br);
int bridge_del(const std::string &br);  // brings it down first
int bridge_addif(const std::string &br, const std::string &dev);
int bridge_delif(const std::string &br, const std::string &dev);
// A per-device IPv6 sysctl (net.ipv6.conf.DEV.NAME).
void ipv6_conf(const std::string &dev, const char *name, const char *value);

}  // namespace netd
