// The managed VLAN devices, the detection module path and the board's CPU
// port names and numbers.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "src/config/text_util.h"
#include "src/config/uci_read.h"

namespace portelect {
namespace {

constexpr int PATH_REQUESTS_MAX = 32;
constexpr const char *PROFILE_DIR = "/etc/profile.d";

struct path_request {
  const char *name;
  char *buf;
  int size;
};

// Releases a loaded package on every path out.
class LoadedPackage {
 public:
  LoadedPackage(ConfigContext &ctx, const char *name)
      : ctx_(ctx), name_(name), pkg_(ctx.load(name)) {}
  ~LoadedPackage() {
    if (pkg_) ctx_.unload(name_);
  }
  LoadedPackage(const LoadedPackage &) = delete;
  LoadedPackage &operator=(const LoadedPackage &) = delete;
  const ConfigPackage *get() const { return pkg_; }

 private:
  ConfigContext &ctx_;
  const char *name_;
  const ConfigPackage *pkg_;
};

// The ISP VLAN settings of a "vlan" section; a later section overwrites.
void read_isp_vlan(Node &node, const ConfigSection &s, int *enable, int *vid) {
  for (const ConfigOption &o : s.options) {
    if (o.is_list) {
      LOG_E_AS(node, "uci_get_detect_ifs", "not string type.");
      continue;
    }
    if (o.name == "enable") *enable = atoi_like(o.value.c_str());
    if (o.name == "id") *vid = atoi_like(o.value.c_str());
  }
}

// Fills table[*n] from a "device" section whose name is a VLAN device.
void read_device(Node &node, const ConfigSection &s, if_info *table, int *n) {
  for (const ConfigOption &o : s.options) {
    if (o.is_list) {
      LOG_D_AS(node, "uci_get_detect_ifs", "not string type.");
      continue;
    }
    if (o.name != "name" || *n >= IF_ARRAY_MAX) continue;
    if (!std::strchr(o.value.c_str(), '.')) continue;
    if_info &e = table[*n];
    copy_bounded(e.name, sizeof(e.name), o.value.c_str());
    // The id is read from the name as the table keeps it.
    const char *dot = std::strchr(e.name, '.');
    e.vlanid = dot ? atoi_like(dot + 1) : 0;
    LOG_D_AS(node, "uci_get_detect_ifs", "get vlan_id[%d] for %s.", e.vlanid, e.name);
    ++*n;
  }
}

// The port behind eth0.2 carries the ISP VLAN 2 as its own device eth0.12.
void retag_isp_port(Node &node, if_info &e) {
  e.vlanid = 12;
  std::snprintf(e.name, sizeof(e.name), "%s.%d", "eth0", 12);
  char cmd[CMD_BUF_SIZE];
  if (cmd_format(node, cmd, CMD_BOUND_128, "vconfig add %s %d", Raw{"eth0"}, 12) != 0) return;
  run_line(node, cmd);
  LOG_E_AS(node, "uci_get_detect_ifs", "cmd is %s", cmd);
}

// A board port's own device whose VLAN id is the ISP VLAN's: two table
// entries with one vid would replace each other in the switch, and the
// search's deletion of the port's VLAN would delete the ISP VLAN. The port
// moves to another id on its own base (as eth0.2 to eth0.12 above); the
// first entry of that name is the port's, a later one the ISP VLAN's own.
void move_clashing_port(Node &node, if_info &e, int vid, bool *port_moved) {
  const profile_info &prof = node.ports.interface_profile;
  for (int j = 0; j < prof.eth_port_num && j < PROFILE_PORTS_MAX; ++j) {
    if (port_moved[j] || std::strncmp(e.name, prof.eth_name[j], IFNAME_SIZE) != 0) continue;
    port_moved[j] = true;
    const int moved = isp_clash_vid(node, vid, vid);
    const char *dot = std::strchr(e.name, '.');
    if (moved <= 0 || !dot) {
      LOG_E_AS(node, "uci_get_detect_ifs", "no free VLAN id for port device %s", e.name);
      return;
    }
    const std::string base(e.name, static_cast<size_t>(dot - e.name));
    e.vlanid = moved;
    std::snprintf(e.name, sizeof(e.name), "%s.%d", base.c_str(), moved);
    char cmd[CMD_BUF_SIZE];
    if (cmd_format(node, cmd, CMD_BOUND_128, "vconfig add %s %d", base, moved) != 0) return;
    run_line(node, cmd);
    LOG_E_AS(node, "uci_get_detect_ifs", "cmd is %s", cmd);
    return;
  }
}

// A context on the board profile's directory; null when none can be had.
std::unique_ptr<ConfigContext> profile_context(Node &node) {
  std::unique_ptr<ConfigContext> ctx = node.platform.config.alloc_context();
  if (ctx) ctx->set_confdir(PROFILE_DIR);
  return ctx;
}

// One option of the board profile: 0 and the value, or -1 after the
// library's report with label (also for a missing option).
int read_profile_option(ConfigContext &ctx, const char *path, const char *label,
                        std::string *value) {
  OptionRead r = lookup_uci_option(ctx, path, label, true);
  if (r.status != OptionStatus::Found) return -1;
  *value = std::move(r.value);
  return 0;
}

}  // namespace

int uci_get_detect_ifs(Node &node, if_info *table, int *count) {
  if (!table || !count) return -1;
  std::unique_ptr<ConfigContext> ctx = node.platform.config.alloc_context();
  if (!ctx) return -1;
  ctx->set_confdir("/etc/config");
  LoadedPackage network(*ctx, "network");
  if (!network.get()) {
    LOG_E(node, "load network failed.");
    return -1;
  }

  int n = 0, en = 0, vid = 0;
  for (const ConfigSection &s : network.get()->sections) {
    // A full table takes no more devices, but the ISP VLAN is on or off
    // wherever its section stands.
    if (n >= IF_ARRAY_MAX && s.type != "vlan") continue;
    LOG_D(node, "the type is %s.", s.type.c_str());
    if (s.type == "vlan")
      read_isp_vlan(node, s, &en, &vid);
    else if (s.type == "device")
      read_device(node, s, table, &n);
  }
  *count = n;

  if (en == 0) {
    // Without the ISP VLAN the table never holds more devices than the board
    // has ports.
    int k = get_eth_port_num(node);
    if (k < 0) k = 0;
    if (k < n) *count = k;
    for (int i = k; i < IF_ARRAY_MAX && table[i].name[0] != '\0'; ++i)
      std::memset(table[i].name, 0, sizeof(table[i].name));
  } else {
    bool port_moved[PROFILE_PORTS_MAX] = {};
    for (int i = 0; i < *count; ++i) {
      if_info &e = table[i];
      if (e.vlanid != vid) continue;
      e.tagged = 1;
      if (std::strcmp(e.name, "eth0.2") == 0 && vid == 2)
        retag_isp_port(node, e);
      else
        move_clashing_port(node, e, vid, port_moved);
      LOG_E(node, "get tagged[%d] vlan_id[%d] for %s.", e.tagged, e.vlanid, e.name);
    }
  }
  return 0;
}

int uci_get_detect_path(Node &node, const char *name, char *buf, int size, ...) {
  if (!name) return -1;
  path_request requests[PATH_REQUESTS_MAX];
  int count = 0;
  va_list ap;
  va_start(ap, size);
  while (name && buf && size >= 1) {
    requests[count++] = {name, buf, size};
    if (count == PATH_REQUESTS_MAX) break;
    name = va_arg(ap, const char *);
    if (!name) break;
    buf = va_arg(ap, char *);
    size = va_arg(ap, int);
  }
  va_end(ap);

  std::unique_ptr<ConfigContext> ctx = node.platform.config.alloc_context();
  if (!ctx) return -1;
  ctx->set_confdir("/etc/config");
  LoadedPackage pkg(*ctx, "portElection");
  if (!pkg.get()) {
    LOG_E(node, "load portElection failed.");
    return -1;
  }
  // Every match overwrites: the last one in file order wins.
  for (const ConfigSection &s : pkg.get()->sections) {
    if (s.type != "path" && s.type != "zone") continue;
    for (const ConfigOption &o : s.options) {
      if (o.is_list) {
        LOG_D(node, "not string type.");
        continue;
      }
      for (int i = 0; i < count; ++i) {
        path_request &r = requests[i];
        LOG_D(node, "now [%s], search [%s].", o.name.c_str(), r.name);
        if (o.name != r.name) continue;
        copy_bounded(r.buf, static_cast<size_t>(r.size), o.value.c_str());
        LOG_D(node, "found the name :%s, path:%s.", r.name, r.buf);
      }
    }
  }
  return 0;
}

int uci_get_wanname_and_lanname(Node &node, char *wan_name, char *lan_name) {
  if (!wan_name || !lan_name) {
    LOG_E(node, "wan_name or lan_name is NULL");
    return -1;
  }
  std::unique_ptr<ConfigContext> ctx = profile_context(node);
  if (!ctx) return -1;
  std::string value;
  if (read_profile_option(*ctx, "profile.switch.lan_eth", "lan_eth", &value) != 0) return -1;
  copy_bounded(lan_name, IFNAME_SIZE, value.c_str());
  LOG_E(node, "lan_name is %s", lan_name);
  if (read_profile_option(*ctx, "profile.switch.wan_eth", "wan_eth", &value) != 0) return -1;
  copy_bounded(wan_name, IFNAME_SIZE, value.c_str());
  LOG_E(node, "wan_name is %s", wan_name);
  return 0;
}

void uci_get_switch_profile(Node &node, char *name, int *vlan_count) {
  copy_bounded(name, IFNAME_SIZE, SWITCH_NAME_DEFAULT);
  *vlan_count = SWITCH_VLANS_DEFAULT;
  std::unique_ptr<ConfigContext> ctx = profile_context(node);
  if (!ctx) return;
  // Boards older than these options name no switch: theirs is switch1.
  OptionRead r = lookup_uci_option(*ctx, "profile.switch.name", "switch name", false);
  if (r.status == OptionStatus::Found && !r.value.empty())
    copy_bounded(name, IFNAME_SIZE, r.value.c_str());
  r = lookup_uci_option(*ctx, "profile.switch.vlans", "switch vlans", false);
  if (r.status != OptionStatus::Found || r.value.empty()) return;
  // A VLAN table holds at most one entry per VLAN id (4096).
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(r.value.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < 1 || v > 4096) {
    LOG_E(node, "switch vlans '%s' is no VLAN count, taking %d", r.value.c_str(),
          SWITCH_VLANS_DEFAULT);
    return;
  }
  *vlan_count = static_cast<int>(v);
}

int uci_get_cpu_ports(Node &node, int *cpu_port_wan, int *cpu_port_lan) {
  if (!cpu_port_wan || !cpu_port_lan) return -1;
  std::unique_ptr<ConfigContext> ctx = profile_context(node);
  if (!ctx) return -1;
  std::string value;
  if (read_profile_option(*ctx, "profile.switch.cpu_port_wan", "cpu_port_wan", &value) != 0)
    return -1;
  *cpu_port_wan = atoi_like(value.c_str());
  if (read_profile_option(*ctx, "profile.switch.cpu_port", "cpu_port_lan", &value) != 0) return -1;
  *cpu_port_lan = atoi_like(value.c_str());
  return 0;
}

}  // namespace portelect
