#include "config.h"

#include <cstdio>
#include <sstream>

#include "platform/host/uci/uci_config.h"

namespace netd {

const DeviceSection *NetworkConfig::device(const std::string &name) const {
  for (const auto &d : devices)
    if (d.name == name) return &d;
  return nullptr;
}

const DeviceSection *NetworkConfig::bridge(const std::string &name) const {
  const DeviceSection *d = device(name);
  return d && d->type == "bridge" ? d : nullptr;
}

const InterfaceSection *NetworkConfig::interface(const std::string &name) const {
  for (const auto &i : interfaces)
    if (i.name == name) return &i;
  return nullptr;
}

namespace {

std::string signature_of(const portelect::ConfigSection &sec) {
  std::ostringstream s;
  for (const auto &o : sec.options) {
    s << o.name << '=';
    if (o.is_list)
      for (const auto &v : o.values) s << v << ',';
    else
      s << o.value;
    s << ';';
  }
  return s.str();
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

DeviceSection device_of(const portelect::ConfigSection &sec) {
  DeviceSection d;
  for (const auto &o : sec.options) {
    if (o.is_list) {
      if (o.name == "ports") d.ports = o.values;
      continue;
    }
    if (o.name == "name") d.name = o.value;
    if (o.name == "type") d.type = o.value;
    if (o.name == "macaddr") d.macaddr = o.value;
    if (o.name == "bridge_empty") d.bridge_empty = o.value == "1";
    if (o.name == "ifname") d.ifname = o.value;
    if (o.name == "vid") d.vid = o.value;
    if (o.name == "ports") d.ports = words(o.value);
  }
  d.signature = signature_of(sec);
  return d;
}

}  // namespace

NetworkConfig read_network_config() {
  NetworkConfig c;
  auto config = portelect::make_uci_config();
  auto ctx = config->alloc_context();
  if (!ctx) return c;
  const portelect::ConfigPackage *pkg = ctx->load("network");
  if (pkg) {
    for (const auto &sec : pkg->sections) {
      if (sec.type == "device") {
        DeviceSection d = device_of(sec);
        if (!d.name.empty()) c.devices.push_back(d);
        continue;
      }
      if (sec.type != "interface" || sec.anonymous) continue;
      InterfaceSection i;
      i.name = sec.name;
      std::vector<std::string> ifnames;
      bool bridge_type = false;
      for (const auto &o : sec.options) {
        if (o.is_list) continue;
        i.options[o.name] = o.value;
        if (o.name == "proto") i.proto = o.value;
        if (o.name == "device") i.device = o.value;
        if (o.name == "ifname") ifnames = words(o.value);
        if (o.name == "type") bridge_type = o.value == "bridge";
        if (o.name == "auto") i.autostart = o.value != "0";
      }
      // Older images: "option type 'bridge'" in the interface section makes
      // br-NAME of its ifname list; otherwise ifname names the device.
      if (bridge_type) {
        DeviceSection d;
        d.name = "br-" + i.name;
        d.type = "bridge";
        d.ports = ifnames;
        d.signature = signature_of(sec);
        if (!c.device(d.name)) c.devices.push_back(d);
        i.device = d.name;
      } else if (i.device.empty() && !ifnames.empty()) {
        i.device = ifnames.front();
      }
      i.signature = signature_of(sec);
      c.interfaces.push_back(i);
    }
    ctx->unload("network");
  }
  auto r = ctx->lookup("protocol.wanv6.enable");
  c.ipv6_enabled = r.status == portelect::LookupStatus::Found && r.value == "on";
  return c;
}

int prefix_of(const std::string &mask) {
  unsigned a = 0, b = 0, cc = 0, d = 0;
  if (std::sscanf(mask.c_str(), "%u.%u.%u.%u", &a, &b, &cc, &d) != 4) return 24;
  uint32_t m = (a << 24) | (b << 16) | (cc << 8) | d;
  return __builtin_popcount(m);
}

}  // namespace netd
