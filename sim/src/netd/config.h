// The network configuration as the network service reads it: /etc/config/network
// with its "device" sections (bridges with a "ports" list, 802.1Q devices)
// and "interface" sections, plus the platform's own settings.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace netd {

struct DeviceSection {
  std::string name, type;  // type "bridge" or "8021q"
  std::vector<std::string> ports;  // a bridge's configured ports
  std::string macaddr;
  bool bridge_empty = false;  // a bridge that is made also without ports
  std::string ifname, vid;    // an 802.1Q device's base and id
  std::string signature;      // every option, to tell a changed section
};

struct InterfaceSection {
  std::string name, proto, device;
  std::map<std::string, std::string> options;  // single options by name
  bool autostart = true;                       // option auto
  std::string signature;
  std::string option(const std::string &key, const std::string &fallback = "") const {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
  }
};

struct NetworkConfig {
  std::vector<DeviceSection> devices;
  std::vector<InterfaceSection> interfaces;
  bool ipv6_enabled = false;  // the platform's protocol.wanv6.enable
  const DeviceSection *device(const std::string &name) const;
  const DeviceSection *bridge(const std::string &name) const;
  const InterfaceSection *interface(const std::string &name) const;
};

NetworkConfig read_network_config();

// A dotted netmask as a prefix length (24 when unreadable).
int prefix_of(const std::string &mask);

}  // namespace netd
