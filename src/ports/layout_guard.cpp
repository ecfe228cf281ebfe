// The port layout held against the network service. netifd owns br-lan and
// br-wan: when it restarts an interface it deletes the bridge and makes it
// again with its configured ports only, so a port the daemon moved with
// brctl ends up in no bridge, or in the other one; a LAN save that finds a
// configured port of br-lan busy in br-wan leaves it there, set down. Each
// cycle reads every managed port's master from sysfs and its flags by ioctl
// (no command) and puts back what another program undid, with the moves and the
// "ifconfig up" the daemon always uses.
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portelect/command.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "src/config/text_util.h"

namespace portelect {
namespace {

// A port found undone is put back at once, and again on the next cycles;
// one that stays undone (a bridge that is gone for good) is tried again
// about once a minute only, so a lasting fault costs no commands per cycle.
constexpr int RESTORE_TRIES = 3;
constexpr int RESTORE_BACKOFF_CYCLES = 12;

constexpr char SYS_NET[] = "/sys/class/net/";

// A device name that is a plain path element: anything else could make the
// sysfs path name another file.
bool plain_name(const char *dev) {
  if (!dev || dev[0] == '\0' || std::strchr(dev, '/')) return false;
  return std::strcmp(dev, ".") != 0 && std::strcmp(dev, "..") != 0;
}

const char *last_element(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

const char *bridge_name(unsigned bridge_port) {
  if (bridge_port == BRIDGE_PORT_WAN) return "br-wan";
  if (bridge_port == BRIDGE_PORT_LAN) return "br-lan";
  return nullptr;
}

// A device's sysfs entry is a link into the devices tree.
bool device_present(const Node &node, const char *dev) {
  std::string target;
  const int err = node.platform.files.read_link(std::string(SYS_NET) + dev, target);
  return err == 0 || err == EINVAL;
}

// The check's flag requests go on one socket, opened when first needed:
// an ioctl per port costs less than opening and reading its sysfs "flags".
class FlagSocket {
 public:
  explicit FlagSocket(Node &node) : node_(node) {}
  ~FlagSocket() {
    if (fd_ >= 0) node_.platform.kernel.socket_close(fd_);
  }
  FlagSocket(const FlagSocket &) = delete;
  FlagSocket &operator=(const FlagSocket &) = delete;

  // A device set administratively down (IFF_UP clear). Flags that cannot be
  // read say nothing: the device is taken as up.
  bool set_down(const char *dev) {
    if (!opened_) {
      fd_ = node_.platform.kernel.socket_open();
      opened_ = true;
    }
    unsigned flags = 0;
    if (fd_ < 0 || node_.platform.kernel.link_flags(fd_, dev, &flags) != 0) return false;
    return (flags & IFF_UP) == 0;
  }

 private:
  Node &node_;
  bool opened_ = false;
  int fd_ = -1;  // below 0: the open failed
};

// Adds "DEV WHAT" to the repairs of this check's one console line.
void note_repair(char *line, size_t cap, size_t &used, const char *dev, const char *what) {
  const int k = std::snprintf(line + used, cap - used, "%s%s %s", used ? ", " : "", dev, what);
  if (k > 0) used = std::min(cap - 1, used + static_cast<size_t>(k));
}

bool due(int undone) {
  return undone <= RESTORE_TRIES || (undone - RESTORE_TRIES) % RESTORE_BACKOFF_CYCLES == 0;
}

// Isolation keeps candidates of a search from forwarding to each other; a
// lone WAN port in br-wan has no one to be isolated from.
int search_isolation(const Node &node) {
  int in_wan = 0;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].bridgePort == BRIDGE_PORT_WAN) ++in_wan;
  return in_wan > 1 ? 1 : 0;
}

// The move the daemon made last, made again. A move into br-wan is skipped
// for an entry marked as there, so the mark goes first.
void move_back(Node &node, if_info &e, int isolate) {
  if (e.bridgePort == BRIDGE_PORT_WAN) {
    e.bridgePort = 0;
    mv_if_br_wan(node, &e, isolate);
  } else {
    mv_if_br_lan(node, &e);
  }
}

}  // namespace

int bridge_master_of(const Node &node, const char *dev, char *out, size_t cap) {
  if (cap > 0) out[0] = '\0';
  if (!plain_name(dev)) return -1;
  // Built in one piece: the check asks this for every port every cycle.
  std::string link;
  link.reserve(sizeof(SYS_NET) + std::strlen(dev) + sizeof("/master"));
  link.append(SYS_NET).append(dev).append("/master");
  std::string target;
  if (node.platform.files.read_link(link, target) == 0) {
    copy_bounded(out, cap, last_element(target));
    return 1;
  }
  // No master link: in no bridge, unless the device itself is not there.
  return device_present(node, dev) ? 0 : -1;
}

void hold_layout(Node &node) {
  PortsState &p = node.ports;
  char moved[LOG_MESSAGE_SIZE - 96] = {};
  size_t used = 0;
  const int isolate = search_isolation(node);
  FlagSocket flags(node);
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    if_info &e = p.if_array[i];
    const char *want = bridge_name(e.bridgePort);
    char master[IFNAME_SIZE];
    const int seen = want ? bridge_master_of(node, e.name, master, sizeof(master)) : -1;
    // Not managed, or not there to move: nothing to hold.
    if (seen < 0) {
      p.layout_undone[i] = 0;
      continue;
    }
    if (seen == 1 && std::strcmp(master, want) == 0) {
      if (!flags.set_down(e.name)) {
        p.layout_undone[i] = 0;
        continue;
      }
      if (!due(++p.layout_undone[i])) continue;
      note_repair(moved, sizeof(moved), used, e.name, "up");
      run_cmd(node, "ifconfig %s up", e.name);
      continue;
    }
    // A bridge of another component (br-iptv): its owner put the port there.
    if (seen == 1 && std::strcmp(master, "br-lan") != 0 && std::strcmp(master, "br-wan") != 0)
      continue;
    // A bridge being made again is waited for: nothing to move into yet.
    if (!device_present(node, want)) continue;
    if (!due(++p.layout_undone[i])) continue;
    note_repair(moved, sizeof(moved), used, e.name, want);
    move_back(node, e, isolate);
  }
  if (used > 0) LOG_E(node, "port layout undone by another program, moved back: %s", moved);
}

}  // namespace portelect
