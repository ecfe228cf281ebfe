// The simulated node's network service: registers network.interface.wan,
// internet (the same uplink), wanv6 and lanv6 with "status", "up", "down"
// and "disconnect", and "network" with "reload", and runs the real clients
// on br-wan so that what it publishes follows what happens on the wire:
// dhclient for DHCP and DHCPv6, PPPoE discovery with the pppoe tool, the
// configured address for a static WAN. It also stands in for the sibling
// services the daemon talks to (tessel, roster, the tallowd.configure
// event) and records every request in the node's journal. Like the real
// service it creates the 802.1Q devices that the network configuration's
// "device" sections of type 8021q name (the ISP VLAN's device among them),
// and with a PPPoE WAN it keeps the kernel's session list (netd/pppoe, which
// the daemon's preload library serves as /proc/net/pppoe): the session
// with the access concentrator that answered the discovery.
#include <fcntl.h>
#include <ifaddrs.h>
#include <json-c/json.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_bus.h"
#include "platform/host/ubus/ubus_client.h"
#include "platform/host/uci/uci_config.h"

namespace {

using portelect::Loop;
using portelect::LoopTimer;
using portelect::ubus::BlobBuilder;
using portelect::ubus::Invocation;
using portelect::ubus::ObjectMethod;
using portelect::ubus::UbusClient;

// The uplink that the DHCP clients, the discovery runs and the address flushes work on;
// status_json() also publishes it as the device of each interface but lanv6.
constexpr const char *kWanDevice = "br-wan";
// The pause between ticks, not their period: tick() arms the timer again only after its work, so a
// tick that waits for a child process delays the next one.
constexpr int kTickMs = 500;

// Null until main() has a working service. It is set before the handlers are installed, so
// on_signal() finds a loop to end.
Loop *g_loop = nullptr;  // what the signal handler must reach

void on_signal(int) {
  if (g_loop) g_loop->end();
}

// An unset variable and an empty one look the same to callers: both give "".
std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// ---------------------------------------------------------------- journal
class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  // The file is opened in append mode and closed again for each line, so other processes can write
  // to the same journal in between. The "e" keeps the descriptor out of the clients this service
  // starts. With an empty path nothing is written. The fraction is hundredths of a second:
  // 70000000 ns gives 7, printed as "07".
  void line(const std::string &text) const {
    if (path_.empty()) return;
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    FILE *f = std::fopen(path_.c_str(), "ae");
    if (!f) return;
    std::fprintf(f, "%ld.%02ld netd: %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 10000000L,
                 text.c_str());
    std::fclose(f);
  }

 private:
  std::string path_;
};

// ---------------------------------------------------------------- processes
struct JsonPut {
  void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Runs argv to completion, output to the service's own log. The status.
int run(const std::vector<std::string> &argv) {
  // The caller, and with it the whole loop, waits here until the command ends, so this is only for
  // short commands. The result is the raw wait status, not the exit code: a program that could not
  // be executed exits with 127, which arrives as 127 * 256 = 32512. A failed fork gives -1.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char *> a;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    // _exit() and not exit(): the child shares copies of the parent's stdio buffers and exit
    // handlers, which must not run twice.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A client process the service keeps running (dhclient, a discovery run).
class Child {
 public:
  // Going out of scope ends the process too, so no client outlives its owner on a normal return.
  ~Child() { stop(); }
  bool running() const { return pid_ > 0; }
  bool start(const std::vector<std::string> &argv, const std::string &out_path) {
    // One process at most per Child: the old one is stopped and reaped before its pid is
    // overwritten. True only says that the fork worked; a program that could not be executed shows
    // up later in reap() as exit code 127.
    stop();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Output is appended, so a log survives restarts of its client, and a caller that wants only
      // the latest run has to unlink the file first, as tick_pppoe() does. The copies that dup2()
      // makes on 1 and 2 stay open across the exec although fd itself is closed there.
      int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char *> a;
      for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    pid_ = pid;
    return true;
  }
  // The wait status once it has ended, else -1.
  int reap() {
    if (pid_ <= 0) return -1;
    int status = 0;
    // WNOHANG returns 0 while the process still runs, so the loop is not held up. A clean exit has
    // status 0, which is why callers test for >= 0 and not for a non-zero value.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    return -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 50 looks 20 ms apart give the process about one second to end by itself; after that it
    // is killed, and the last waitpid() may block because SIGKILL cannot be ignored. The loop
    // stands still meanwhile.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A file that is missing or cannot be read gives "", which the callers take as "no state yet" or
// "no reply prepared".
std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A live router sends traffic through its default gateway all the time, so
// the gateway's address is in the kernel's ARP table; one datagram to the
// discard port now and then keeps it there on the simulated node.
void touch_gateway(const std::string &gateway) {
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  // Only a numeric IPv4 address passes; inet_pton() returns 1 for nothing else, so no name lookup
  // can stall the loop.
  if (gateway.empty() || inet_pton(AF_INET, gateway.c_str(), &to.sin_addr) != 1) return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // An empty datagram is enough, since the kernel must resolve the gateway's Ethernet address
  // before it can send it. The result does not matter.
  ssize_t r = sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&to), sizeof(to));
  (void)r;
  close(fd);
}

// The offers of one discovery run (pppoe -A): each access concentrator's
// name and Ethernet address. A client in session keeps its concentrator
// while that one answers, as a real one keeps its session; otherwise the
// first offer is taken. False when no offer fits.
bool pick_offer(const std::string &out, const std::string &current, bool in_session,
                std::string &ac, std::string &peer) {
  const std::string name_key = "Access-Concentrator:", mac_key = "AC-Ethernet-Address:";
  bool found = false;
  for (size_t at = out.find(name_key); at != std::string::npos;) {
    // One offer reaches from its name key to the next one, or to the end of the output, so an
    // address is never taken from a neighbouring offer. With no further key, at becomes npos and
    // the loop ends after this block.
    size_t next = out.find(name_key, at + name_key.size());
    std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    std::string name = block.substr(name_key.size());
    size_t b = name.find_first_not_of(' ');
    // Without a newline find() gives npos, and substr() cuts the huge count down to what is left
    // of the block.
    name = b == std::string::npos ? "" : name.substr(b, name.find('\n') - b);
    std::string mac;
    size_t m = block.find(mac_key);
    if (m != std::string::npos) std::istringstream(block.substr(m + mac_key.size())) >> mac;
    // With offers from A and then B, a client in session with B gets B, and one without a session
    // gets A. A client in session with C gets false although two concentrators answered. ac and
    // peer are written only on a match.
    if (in_session ? mac == current : !found) {
      ac = name, peer = mac, found = true;
      if (in_session) break;
    }
  }
  return found;
}

bool has_global_ipv6(const char *dev) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs *a = list; a && !found; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr and must be skipped before its family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || std::strcmp(a->ifa_name, dev) != 0)
      continue;
    const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(a->ifa_addr);
    // Each address that is neither link-local nor loopback counts, so a unique local one does as
    // well.
    found = !IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr);
  }
  freeifaddrs(list);
  return found;
}

// ---------------------------------------------------------------- settings
struct VlanDevice {
  // The VLAN id stays text: it is only joined into the device name and handed to vconfig.
  std::string name, ifname, vid;
};

// The initial values are what the service uses when the configuration has no such option, because
// a failed lookup leaves a field alone.
struct Settings {
  std::string proto = "dhcp";  // network_sync.wan.wan_type
  std::string ipaddr, netmask = "255.255.255.0", gateway;
  bool ipv6 = false;  // protocol.wanv6.enable is "on"
  std::vector<VlanDevice> vlan_devices;  // network "device" sections of type 8021q
};

void read_vlan_devices(portelect::ConfigContext &ctx, Settings &s) {
  ctx.unload("network");  // the lookups loaded it; a second load would fail
  const portelect::ConfigPackage *pkg = ctx.load("network");
  if (!pkg) return;
  for (const auto &sec : pkg->sections) {
    if (sec.type != "device") continue;
    VlanDevice d;
    bool vlan = false;
    for (const auto &o : sec.options) {
      if (o.is_list) continue;
      if (o.name == "type") vlan = o.value == "8021q";
      if (o.name == "name") d.name = o.value;
      if (o.name == "ifname") d.ifname = o.value;
      if (o.name == "vid") d.vid = o.value;
    }
    // Decided after all options were read, since "type" may stand before or after "name" in the
    // section.
    if (vlan && !d.name.empty()) s.vlan_devices.push_back(d);
  }
  ctx.unload("network");
}

Settings read_settings() {
  Settings s;
  auto config = portelect::make_uci_config();
  auto ctx = config->alloc_context();
  if (!ctx) return s;
  auto get = [&](const char *path, std::string &out) {
    auto r = ctx->lookup(path);
    // out is written only for a single value that was found, so the defaults in Settings survive a
    // missing option or a list.
    if (r.status == portelect::LookupStatus::Found && !r.is_list) out = r.value;
  };
  get("network_sync.wan.wan_type", s.proto);
  get("network.wan.ipaddr", s.ipaddr);
  get("network.wan.netmask", s.netmask);
  get("network.wan.gateway", s.gateway);
  std::string v6;
  get("protocol.wanv6.enable", v6);
  s.ipv6 = v6 == "on";
  read_vlan_devices(*ctx, s);
  return s;
}

int prefix_of(const std::string &mask) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // A mask that is not four dotted numbers, the empty string included, counts as a /24.
  if (std::sscanf(mask.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 24;
  uint32_t m = (a << 24) | (b << 16) | (c << 8) | d;
  return __builtin_popcount(m);
}

// ---------------------------------------------------------------- the service
class NetworkService {
 public:
  // The loop and the bus are kept as references and must outlive the service; main() declares them
  // first, so they are destroyed after it.
  NetworkService(Loop &loop, UbusClient &bus, std::string run_dir, std::string sim_home)
      : loop_(loop), bus_(bus), run_(std::move(run_dir)), home_(std::move(sim_home)),
        journal_(env("PORTELECT_SIM_JOURNAL")) {}

  int start() {
    // The settings come first because the VLAN devices and the choice of clients depend on them.
    // The objects are registered before any client starts, so a failed registration returns with
    // nothing running. The timer is armed last and from then on tick() keeps it going.
    settings_ = read_settings();
    create_vlan_devices();
    int r = register_objects();
    if (r != 0) return r;
    tick_.cb = [this](LoopTimer &) { tick(); };
    bring_up_all("boot");
    loop_.timer_set(tick_, kTickMs);
    return 0;
  }

  void shut_down() {
    // Called once the loop has ended. The Child destructors would end the processes as well, but
    // only these calls also flush the addresses from the uplink and remove the state files.
    stop_v4();
    stop_v6();
  }

 private:
  // Connected is published as "up" and Connecting as "pending"; with Disconnected both are false.
  enum class State { Disconnected, Connecting, Connected };

  static const char *text(State s) {
    switch (s) {
      case State::Disconnected: return "disconnected";
      case State::Connecting: return "connecting";
      case State::Connected: return "connected";
    }
    return "disconnected";
  }

  std::string dir() const { return run_ + "/netd"; }

  // The configured 802.1Q devices that are missing, made as the node's
  // kernel makes them (vconfig names a device BASE.VID).
  void create_vlan_devices() {
    for (const auto &d : settings_.vlan_devices) {
      // Existing devices are left alone, so this can run again on each reload. A device whose
      // creation failed is still missing then and gets another try. Devices that left the
      // configuration are not removed.
      if (access(("/sys/class/net/" + d.name).c_str(), F_OK) == 0) continue;
      // With ifname eth0 and vid 100, only the name eth0.100 passes.
      if (d.name != d.ifname + "." + d.vid) {
        journal_.line("device " + d.name + ": only BASE.VID names are made on this node");
        continue;
      }
      journal_.line("create device " + d.name + " (VLAN " + d.vid + " on " + d.ifname + ")");
      run({"vconfig", "add", d.ifname, d.vid});
      run({"ip", "link", "set", "dev", d.name, "up"});
    }
  }

  // The kernel's PPPoE session list: the header, then the session with the
  // access concentrator that answered (peer MAC address), if any.
  void write_pppoe_sessions(const std::string &peer) const {
    std::string text = "Id       Address              Device\n";
    if (!peer.empty()) text += "00000001 " + peer + "   " + kWanDevice + "\n";
    // Written beside the real file and renamed over it, so a reader sees the old list or the new
    // one, never a half-written one. The unnamed stream is closed at the end of its statement,
    // which puts the text in the file before the rename.
    std::string tmp = dir() + "/pppoe.new";
    std::ofstream(tmp) << text;
    rename(tmp.c_str(), (dir() + "/pppoe").c_str());
  }

  int register_objects() {
    auto iface = [this](const std::string &name) {
      std::vector<ObjectMethod> m;
      for (const char *method : {"status", "up", "down", "disconnect"}) {
        // The handlers run long after this loop has ended, so they capture their own copies of
        // both names.
        std::string meth = method;
        m.push_back({meth, {}, [this, name, meth](const Invocation &inv) {
                       return interface_call(name, meth, inv);
                     }});
      }
      return m;
    };
    // Each add_object() call overwrites this. Only the last value, the listener's, is used, for
    // the event registration at the end; a new object must therefore not be added between those
    // two.
    uint32_t id = 0;
    for (const char *name : {"wan", "internet", "wanv6", "lanv6"}) {
      int r = bus_.add_object(std::string("network.interface.") + name, "netifd_iface",
                              iface(name), &id);
      if (r != 0) return r;
    }
    int r = bus_.add_object("network", "netifd",
                            {{"reload", {}, [this](const Invocation &) {
                                journal_.line("call network reload");
                                reload();
                                return 0;
                              }}},
                            &id);
    if (r != 0) return r;
    // The sibling services the daemon notifies.
    for (const char *name : {"tessel", "roster"}) {
      std::string svc = name;
      r = bus_.add_object(svc, svc,
                          {{"update_eth_names", {}, [this, svc](const Invocation &) {
                              journal_.line("call " + svc + " update_eth_names");
                              return 0;
                            }}},
                          &id);
      if (r != 0) return r;
    }
    r = bus_.add_object("", "sim_listener",
                        {{"", {}, [this](const Invocation &inv) {
                            std::string data;
                            if (inv.data) portelect::ubus::blobmsg_format_json(inv.data, true, -1, data);
                            journal_.line("event " + inv.method + " " + (data.empty() ? "{}" : data));
                            return 0;
                          }}},
                        &id);
    if (r != 0) return r;
    return bus_.register_event(id, "tallowd.configure");
  }

  int interface_call(const std::string &name, const std::string &method, const Invocation &inv) {
    // A status query changes nothing and leaves no journal line. Of the other calls, "down" and
    // "disconnect" do the same, and "wan" and "internet" both act on the one IPv4 state.
    if (method == "status") {
      BlobBuilder b;
      // A scenario can put a reply of its own in place (netd/status.NAME.json).
      std::string json = read_file(dir() + "/status." + name + ".json");
      // A missing or empty file means that the reply is built from the current state.
      if (json.empty()) json = status_json(name);
      portelect::ubus::blobmsg_add_json(b, json.c_str());
      inv.reply(b);
      return 0;
    }
    bool up = method == "up";
    if (name == "lanv6") {
      // the daemon holds lanv6 down on every cycle while IPv6 is off: one line per change
      if (lanv6_up_ != up) journal_.line("call network.interface.lanv6 " + method);
      // lanv6 has no client behind it; this flag is all that its status shows.
      lanv6_up_ = up;
      return 0;
    }
    journal_.line("call network.interface." + name + " " + method);
    bool v6 = name == "wanv6";
    if (up) {
      if (v6) {
        v6_down_ = false;
        start_v6();
      } else {
        // Cleared before the start, as tick_v4() would otherwise put the state back to
        // Disconnected on its next round.
        v4_down_ = false;
        start_v4();
      }
    } else if (v6) {
      // The flag is what keeps the interface down: without it tick_v6() would find no running
      // client and start a new one.
      v6_down_ = true;
      stop_v6();
    } else {
      v4_down_ = true;
      stop_v4();
    }
    report();
    return 0;
  }

  void reload() {
    // settings_ holds the new protocol before the old clients are stopped. That works because
    // stop_v4() ends both dhclient and the discovery run, whatever the protocol is.
    settings_ = read_settings();
    create_vlan_devices();
    stop_v4();
    stop_v6();
    bring_up_all("reload");
  }

  void bring_up_all(const char *why) {
    // A boot or reload overrides earlier "down" calls on the uplink; lanv6 keeps its flag.
    v4_down_ = false;
    v6_down_ = false;
    journal_.line(std::string(why) + ": wan proto " + settings_.proto + ", IPv6 " +
                  (settings_.ipv6 ? "on" : "off"));
    start_v4();
    start_v6();
    report();
  }

  // -------------------------------------------------------------- IPv4
  void start_v4() {
    const std::string &p = settings_.proto;
    v4_state_ = State::Connecting;
    if (p == "dhcp") {
      // A state file left by an earlier client would make the next tick report its old lease as
      // bound.
      unlink((dir() + "/dhcp4.state").c_str());
      unlink((dir() + "/dhcp4.leases").c_str());
      // With -d dhclient stays in the foreground, so the pid that Child holds is the client's own
      // and reap() notices its end. -e hands the script the path of the state file that tick_v4()
      // reads.
      dhcp4_.start({"dhclient", "-4", "-d", "-cf", dir() + "/dhclient.conf", "-sf",
                    home_ + "/lib/dhclient-script", "-e", "SIM_STATE=" + dir() + "/dhcp4.state",
                    "-pf", dir() + "/dhclient4.pid", "-lf", dir() + "/dhcp4.leases", kWanDevice},
                   dir() + "/dhclient4.log");
    } else if (p == "pppoe" || p == "pppoeshare") {
      pppoe_failures_ = 0;
      // Zero is always in the past, so the next tick starts a discovery at once.
      next_discovery_ = 0;
      peer_.clear();
      write_pppoe_sessions(peer_);
    } else if (p == "static") {
      if (!settings_.ipaddr.empty()) {
        // "replace" works whether or not the address is there already. The address goes in before
        // the route, because the kernel accepts a gateway only if it can reach it.
        run({"ip", "addr", "replace",
             settings_.ipaddr + "/" + std::to_string(prefix_of(settings_.netmask)), "dev",
             kWanDevice});
        if (!settings_.gateway.empty())
          run({"ip", "route", "replace", "default", "via", settings_.gateway, "dev", kWanDevice});
      }
      // A static uplink counts as connected at once; nothing on the wire is asked, and tick_v4()
      // leaves this state as it is.
      v4_state_ = State::Connected;
    }
  }

  void stop_v4() {
    dhcp4_.stop();
    pppoe_.stop();
    unlink((dir() + "/dhcp4.state").c_str());
    run({"ip", "-4", "addr", "flush", "dev", kWanDevice});
    v4_state_ = State::Disconnected;
    ac_.clear();
    // The session list is rewritten only if it named a session.
    if (!peer_.empty()) {
      peer_.clear();
      write_pppoe_sessions(peer_);
    }
  }

  void tick_v4() {
    if (v4_down_) {
      v4_state_ = State::Disconnected;
      return;
    }
    const std::string &p = settings_.proto;
    if (p == "dhcp") {
      int st = dhcp4_.reap();
      if (st >= 0) journal_.line("dhclient on br-wan ended (status " + std::to_string(st) + ")");
      // A client that ended is started again here. start_v4() also removes the state file, so the
      // read below finds nothing and the state becomes Connecting until a new lease arrives.
      if (!dhcp4_.running()) start_v4();
      std::istringstream in(read_file(dir() + "/dhcp4.state"));
      std::string what;
      in >> what;
      if (what == "bound") {
        in >> lease_ip_ >> lease_prefix_ >> lease_router_;
        v4_state_ = State::Connected;
      } else {
        v4_state_ = State::Connecting;
      }
    } else if (p == "pppoe" || p == "pppoeshare") {
      tick_pppoe();
    } else if (p == "dslite") {
      // IPv4 runs over the IPv6 uplink here and follows its state. tick() calls tick_v4() before
      // tick_v6(), so this sees the IPv6 state of the previous tick.
      v4_state_ = v6_state_ == State::Connected ? State::Connected : State::Connecting;
    } else if (p != "static") {
      v4_state_ = State::Connecting;
    }
  }

  // PPPoE: the discovery stage is all the node needs (the PADO on the
  // port); a session counts as up while the access concentrator answers,
  // and as lost after two discovery runs without an answer.
  void tick_pppoe() {
    int st = pppoe_.reap();
    if (st >= 0) {
      std::string out = read_file(dir() + "/pppoe.out");
      std::string ac, peer;
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0 &&
          pick_offer(out, peer_, v4_state_ == State::Connected && !peer_.empty(), ac, peer)) {
        if (v4_state_ != State::Connected || peer != peer_)
          journal_.line("pppoe: access concentrator '" + ac + "' (" + peer +
                        ") answered on br-wan (session stage not simulated)");
        // Compared with the old peer_, so this has to come before the assignment below.
        if (peer != peer_) write_pppoe_sessions(peer);
        peer_ = peer;
        ac_ = ac;
        v4_state_ = State::Connected;
        pppoe_failures_ = 0;
        next_discovery_ = now_ms() + 10000;
      } else {
        // Misses count only in a session. The first leaves it up and asks again after 2 s; the
        // second ends it, and discovery then repeats with a 1 s pause. An answer from another
        // concentrator alone is a miss too, so a client changes over only after its session is
        // lost.
        if (v4_state_ == State::Connected && ++pppoe_failures_ >= 2) {
          journal_.line("pppoe: the access concentrator stopped answering");
          v4_state_ = State::Connecting;
          ac_.clear();
          peer_.clear();
          write_pppoe_sessions(peer_);
        }
        next_discovery_ = now_ms() + (v4_state_ == State::Connected ? 2000 : 1000);
      }
    }
    if (!pppoe_.running() && now_ms() >= next_discovery_) {
      // Child appends to the file, and offers from an earlier run would be read as fresh answers.
      unlink((dir() + "/pppoe.out").c_str());
      pppoe_.start({"pppoe", "-I", kWanDevice, "-A", "-t", "2"}, dir() + "/pppoe.out");
    }
  }

  // -------------------------------------------------------------- IPv6
  void start_v6() {
    v6_state_ = State::Disconnected;
    // With IPv6 off the state stays Disconnected and no client is started, even on an "up" call.
    if (!settings_.ipv6) return;
    v6_state_ = State::Connecting;
    unlink((dir() + "/dhcp6.state").c_str());
    unlink((dir() + "/dhcp6.leases").c_str());
    dhcp6_.start({"dhclient", "-6", "-d", "-cf", dir() + "/dhclient.conf", "-sf",
                  home_ + "/lib/dhclient-script", "-e", "SIM_STATE=" + dir() + "/dhcp6.state",
                  "-pf", dir() + "/dhclient6.pid", "-lf", dir() + "/dhcp6.leases", kWanDevice},
                 dir() + "/dhclient6.log");
  }

  void stop_v6() {
    dhcp6_.stop();
    unlink((dir() + "/dhcp6.state").c_str());
    // Only global addresses go: DHCPv6 and router advertisements need the link-local one.
    run({"ip", "-6", "addr", "flush", "dev", kWanDevice, "scope", "global"});
    v6_state_ = State::Disconnected;
  }

  void tick_v6() {
    if (!settings_.ipv6 || v6_down_) {
      v6_state_ = State::Disconnected;
      return;
    }
    int st = dhcp6_.reap();
    if (st >= 0) journal_.line("dhclient -6 on br-wan ended (status " + std::to_string(st) + ")");
    if (!dhcp6_.running()) start_v6();
    std::string what;
    std::istringstream(read_file(dir() + "/dhcp6.state")) >> what;
    // an address from DHCPv6 or from the router advertisements
    v6_state_ = what == "bound6" || has_global_ipv6(kWanDevice) ? State::Connected
                                                                : State::Connecting;
  }

  // -------------------------------------------------------------- status
  std::string status_json(const std::string &name) const {
    bool v6 = name == "wanv6" || name == "lanv6";
    State st = name == "lanv6" ? (lanv6_up_ ? State::Connected : State::Disconnected)
               : v6            ? v6_state_
                               : v4_state_;
    // Only the root is owned here. Adding a value to an object or array hands it over, so freeing
    // the root frees the whole tree, the two arrays included once they are attached below.
    JsonPtr o(json_object_new_object());
    json_object_object_add(o.get(), "up", json_object_new_boolean(st == State::Connected));
    json_object_object_add(o.get(), "pending", json_object_new_boolean(st == State::Connecting));
    json_object_object_add(o.get(), "available", json_object_new_boolean(true));
    json_object_object_add(o.get(), "autostart", json_object_new_boolean(true));
    std::string proto = v6 ? "dhcpv6" : settings_.proto;
    json_object_object_add(o.get(), "proto", json_object_new_string(proto.c_str()));
    json_object_object_add(o.get(), "device",
                           json_object_new_string(name == "lanv6" ? "br-lan" : kWanDevice));
    json_object_object_add(o.get(), "state", json_object_new_string(text(st)));
    json_object *routes = json_object_new_array();
    json_object *addrs = json_object_new_array();
    // Only DHCP and static uplinks fill the lists; with other protocols, and for IPv6, they are
    // published empty.
    if (!v6 && st == State::Connected) {
      std::string ip, gw;
      int prefix = 24;
      if (settings_.proto == "dhcp") {
        ip = lease_ip_, gw = lease_router_, prefix = lease_prefix_;
      } else if (settings_.proto == "static") {
        ip = settings_.ipaddr, gw = settings_.gateway, prefix = prefix_of(settings_.netmask);
      }
      if (!ip.empty()) {
        json_object *a = json_object_new_object();
        json_object_object_add(a, "address", json_object_new_string(ip.c_str()));
        json_object_object_add(a, "mask", json_object_new_int(prefix));
        json_object_array_add(addrs, a);
      }
      if (!gw.empty()) {
        json_object *r = json_object_new_object();
        json_object_object_add(r, "target", json_object_new_string("0.0.0.0"));
        json_object_object_add(r, "mask", json_object_new_int(0));
        json_object_object_add(r, "nexthop", json_object_new_string(gw.c_str()));
        json_object_object_add(r, "source", json_object_new_string((ip + "/32").c_str()));
        json_object_array_add(routes, r);
      }
    }
    json_object_object_add(o.get(), v6 ? "ipv6-address" : "ipv4-address", addrs);
    json_object_object_add(o.get(), "route", routes);
    // The text belongs to the JSON object; it is copied into the returned string before the object
    // is freed.
    return json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN);
  }

  // The one line the harness's pictures show, and a journal line on change.
  void report() {
    std::string v4 = settings_.proto + " " + text(v4_state_);
    if (v4_state_ == State::Connected) {
      if (settings_.proto == "dhcp")
        v4 += " " + lease_ip_ + "/" + std::to_string(lease_prefix_) + " via " + lease_router_;
      else if (settings_.proto == "static")
        v4 += " " + settings_.ipaddr + " via " + settings_.gateway;
      else if (!ac_.empty())
        v4 += " (access concentrator " + ac_ + ")";
    }
    std::string line = "wan " + v4 + ", wanv6 " +
                       (settings_.ipv6 ? text(v6_state_) : std::string("off"));
    // tick() calls this about twice a second, so an unchanged line must stop here or it would
    // flood the journal.
    if (line == last_report_) return;
    last_report_ = line;
    journal_.line(line);
    std::string tmp = dir() + "/summary.new";
    std::ofstream(tmp) << line << "\n";
    rename(tmp.c_str(), (dir() + "/summary").c_str());
  }

  void tick() {
    // ticks_ advances only while IPv4 is connected. The 1st, 11th and 21st such tick send a
    // datagram, so one goes out about every 5 seconds.
    if (v4_state_ == State::Connected && ++ticks_ % 10 == 1)
      touch_gateway(settings_.proto == "static" ? settings_.gateway : lease_router_);
    tick_v4();
    tick_v6();
    report();
    loop_.timer_set(tick_, kTickMs);
  }

  static int64_t now_ms() {
    struct timespec ts;
    // The monotonic clock does not jump when the date is set, so a planned discovery is neither
    // skipped nor held back.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  Loop &loop_;
  UbusClient &bus_;
  std::string run_, home_;
  Journal journal_;
  Settings settings_;
  LoopTimer tick_;
  Child dhcp4_, dhcp6_, pppoe_;
  State v4_state_ = State::Disconnected, v6_state_ = State::Disconnected;
  // What the bus asked for, kept apart from the states above: a state can be Disconnected for a
  // moment, but these flags hold the ticks off until an "up" or a reload.
  bool v4_down_ = false, v6_down_ = false, lanv6_up_ = false;
  // The lease fields are filled from the DHCP state file and are not cleared when the lease goes,
  // so they count only while a DHCP uplink is connected.
  std::string lease_ip_, lease_router_, ac_, peer_, last_report_;
  int lease_prefix_ = 24;
  int pppoe_failures_ = 0;
  int64_t next_discovery_ = 0;
  unsigned ticks_ = 0;
};

void write_dhclient_conf(const std::string &path) {
  // Quick retries: the node must see an uplink within seconds of plugging.
  std::ofstream(path) << "timeout 3600;\nretry 5;\ninitial-interval 1;\nbackoff-cutoff 2;\n"
                         "request subnet-mask, broadcast-address, routers;\n";
}

}  // namespace

int main() {
  std::string run_dir = env("PORTELECT_SIM_RUN"), home = env("PORTELECT_SIM_HOME");
  if (run_dir.empty() || home.empty()) {
    std::fprintf(stderr, "portelect-sim-netd: not on the simulated node\n");
    return 2;
  }
  // The result is not looked at: the directory may be there from an earlier run. It has to exist
  // before the dhclient configuration and the state files are written into it.
  mkdir((run_dir + "/netd").c_str(), 0755);
  write_dhclient_conf(run_dir + "/netd/dhclient.conf");

  auto loop = portelect::make_poll_loop();
  if (loop->init() != 0) return 1;
  UbusClient bus;
  if (bus.connect(portelect::UBUS_DEFAULT_SOCKET) != 0) {
    std::fprintf(stderr, "portelect-sim-netd: cannot connect to ubus\n");
    return 1;
  }
  // The callback ends the loop, so run() returns and the clients are still shut down in order.
  if (bus.attach(*loop, [&loop] { loop->end(); }) != 0) return 1;
  NetworkService service(*loop, bus, run_dir, home);
  if (service.start() != 0) {
    std::fprintf(stderr, "portelect-sim-netd: cannot register the network objects\n");
    return 1;
  }
  g_loop = loop.get();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a closed socket then fails with an error instead of ending the process. Programs
  // started from here on inherit the ignored signal.
  signal(SIGPIPE, SIG_IGN);
  // Written only once the objects are registered and the handlers installed, so whoever finds this
  // file can call the service and stop it through the pid.
  std::ofstream(run_dir + "/netd/ready") << getpid() << "\n";
  loop->run();
  service.shut_down();
  // The bus is taken off the loop while the loop still exists; done() follows last.
  bus.detach();
  loop->done();
  return 0;
}
