// The kernel's bridges as sysfs shows them under a test root: each device's
// /sys/class/net/<dev> entry, its "master" link and its "flags". The brctl addif and
// delif lines the recording shell runs change them as strictly as brctl
// does: a device in a bridge is not added to another, and is removed only
// from its own. A test plays the network service with remake().
#pragma once

#include <set>
#include <string>
#include <vector>

namespace portelect::test {

class FakeBridges {
 public:
  explicit FakeBridges(std::string root) : root_(std::move(root)) {}

  // Makes dev known to sysfs, in no bridge. A device, and a bridge, also
  // come into being on their first addif: the tests' boards name only
  // devices that exist, and the node's boot makes both bridges.
  void add_device(const std::string &dev);
  void remove_device(const std::string &dev);
  // "" takes dev out of any bridge.
  void set_master(const std::string &dev, const std::string &bridge);
  std::string master(const std::string &dev) const;
  // What netifd does on an interface restart: the bridge is deleted (its
  // members are in no bridge) and made again with ports, those that are in
  // no other bridge.
  void remake(const std::string &bridge, const std::vector<std::string> &ports);
  // The bridge is deleted and not made again: its members are in no bridge
  // and an addif to it is refused, until remake().
  void remove_bridge(const std::string &bridge);
  // The device's administrative state, as its sysfs "flags" show it
  // (IFF_UP); a device whose flags were never set has none to read.
  void set_up(const std::string &dev, bool up);
  // The flags set_up wrote (what SIOCGIFFLAGS gives); false when there are none.
  bool flags(const std::string &dev, unsigned *out) const;
  // A brctl addif/delif line, or "ifconfig DEV up": 0 done, 1 refused; -1
  // for any other line.
  int apply(const std::string &line);

  int refused = 0;  // brctl lines refused so far
  std::set<std::string> busy;  // devices whose addif brctl refuses

 private:
  std::string entry(const std::string &dev) const;
  std::string root_;
  std::set<std::string> removed_;
};

}  // namespace portelect::test
