/*
 * Keeps bridge membership and device flags as real directories, links and files under root_, so
 * code that reads sysfs there sees the same state as the fake. Tests change it directly, and
 * apply() changes it from command lines through set_master and set_up. Only the removed bridges,
 * the busy devices and the count of refusals live in memory.
 */
#include "fake_bridges.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sh_words.h"

namespace portelect::test {

namespace fs = std::filesystem;

// As on a real system, /sys/class/net/<dev> is a link into the devices tree.
std::string FakeBridges::entry(const std::string &dev) const {
  return root_ + "/sys/class/net/" + dev;
}

// Calling this again for a known device changes nothing. The link is relative, so it resolves
// inside the test root and not in the real /sys.
void FakeBridges::add_device(const std::string &dev) {
  const std::string dir = root_ + "/sys/devices/virtual/net/" + dev;
  fs::create_directories(dir);
  fs::create_directories(root_ + "/sys/class/net");
  std::error_code ec;
  if (!fs::is_symlink(entry(dev), ec))
    fs::create_symlink("../../devices/virtual/net/" + dev, entry(dev), ec);
}

void FakeBridges::remove_device(const std::string &dev) {
  std::error_code ec;
  fs::remove(entry(dev), ec);
  fs::remove_all(root_ + "/sys/devices/virtual/net/" + dev, ec);
}

// Any old link goes first, because create_symlink fails on an existing name. The target
// "../bridge" is resolved from the device's real directory, where the bridge is a sibling.
void FakeBridges::set_master(const std::string &dev, const std::string &bridge) {
  add_device(dev);
  const std::string link = entry(dev) + "/master";
  std::error_code ec;
  fs::remove(link, ec);
  if (!bridge.empty()) fs::create_symlink("../" + bridge, link, ec);
}

// Reads the link text without following it, so the name comes back even if the bridge's directory
// is gone.
std::string FakeBridges::master(const std::string &dev) const {
  std::error_code ec;
  fs::path target = fs::read_symlink(entry(dev) + "/master", ec);
  return ec ? "" : target.filename().string();
}

void FakeBridges::remove_bridge(const std::string &bridge) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(root_ + "/sys/class/net", ec)) {
    const std::string dev = e.path().filename().string();
    if (master(dev) == bridge) set_master(dev, "");
  }
  // Without this mark the next addif would bring the bridge back, since apply() calls add_device
  // on it.
  removed_.insert(bridge);
  remove_device(bridge);
}

void FakeBridges::remake(const std::string &bridge, const std::vector<std::string> &ports) {
  remove_bridge(bridge);
  // Must follow remove_bridge, which has just marked the bridge as removed.
  removed_.erase(bridge);
  add_device(bridge);
  for (const std::string &dev : ports)
    if (master(dev).empty()) set_master(dev, bridge);
}

void FakeBridges::set_up(const std::string &dev, bool up) {
  add_device(dev);
  // The two values differ in bit 0, which is IFF_UP.
  std::ofstream(entry(dev) + "/flags") << (up ? "0x1003\n" : "0x1002\n");
}

bool FakeBridges::flags(const std::string &dev, unsigned *out) const {
  std::ifstream in(entry(dev) + "/flags");
  std::string text;
  if (!(in >> text)) return false;
  *out = static_cast<unsigned>(std::stoul(text, nullptr, 16));
  return true;
}

int FakeBridges::apply(const std::string &line) {
  ShWords w = sh_split(line);
  if (w.ok && w.words.size() == 3 && w.words[0] == "ifconfig" && w.words[2] == "up") {
    std::error_code ec;
    if (!fs::exists(entry(w.words[1]), ec)) return -1;
    // A device without a flags file still gets 0, but no file is made for it.
    if (fs::exists(entry(w.words[1]) + "/flags", ec)) set_up(w.words[1], true);
    return 0;
  }
  if (!w.ok || w.words.size() != 4 || w.words[0] != "brctl") return -1;
  const std::string &op = w.words[1], &bridge = w.words[2], &dev = w.words[3];
  int result = -1;
  if (op == "addif") {
    // A device already in this same bridge is refused too, as its master is not empty.
    const bool possible =
        master(dev).empty() && removed_.count(bridge) == 0 && busy.count(dev) == 0;
    if (possible) add_device(bridge);
    result = possible ? (set_master(dev, bridge), 0) : 1;
  } else if (op == "delif") {
    result = master(dev) == bridge ? (set_master(dev, ""), 0) : 1;
  }
  if (result == 1) ++refused;
  return result;
}

}  // namespace portelect::test
