// A long run of detection cycles on the doubles with the fake clock: ports
// flap, the uplink moves, the detection module marks answers (and stray
// bits), the WAN status and protocol change, the mesh binding comes and goes
// and ubus calls arrive between cycles. After every cycle the node must hold
// together: every managed port in exactly one bridge as the recorded moves
// left them, bridgePort matching its last move, the result file saying what
// the status machine computed, no descriptor left open, no cycle stuck, and
// an uplink that keeps answering brings the WAN up.
//
// PORTELECT_SOAK_CYCLES (default 100000) and PORTELECT_SOAK_SEED choose the
// run; the seed is printed so a failure can be replayed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"
#include "sh_words.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::sh_split;

constexpr int kPorts = 4;
constexpr int kSettleCycles = 20;
constexpr const char *kBridges[] = {"br-wan", "br-lan", "br-iptv"};
constexpr const char kGatewayIp[] = "192.0.2.1";
constexpr uint8_t kGatewayMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

uint64_t env_number(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 0);
}

int open_descriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The switch, the cables and the bridges as the commands left them.
struct World {
  bool link[kPorts + 1] = {false, false, true, false, false};  // by switch port
  int uplink = 2;              // switch port of the provider's cable, 0: none
  std::string proto = "dhcp";  // what the provider speaks
  bool provider_up = true;     // the provider answers
  // Members of each bridge in the order they joined, with the port number
  // the bridge gave each (the lowest free one, kept while it stays).
  std::map<std::string, std::vector<std::pair<std::string, int>>> bridges;
  std::map<std::string, std::string> last_add;  // device -> bridge

  void addif(const std::string &br, const std::string &dev) {
    auto &m = bridges[br];
    if (port_no(br, dev)) return;  // brctl refuses a second add
    int no = 1;
    while (std::any_of(m.begin(), m.end(), [no](const auto &x) { return x.second == no; })) ++no;
    m.emplace_back(dev, no);
    last_add[dev] = br;
  }
  void delif(const std::string &br, const std::string &dev) {
    auto &m = bridges[br];
    m.erase(std::remove_if(m.begin(), m.end(), [&dev](const auto &x) { return x.first == dev; }),
            m.end());
  }
  int bridges_holding(const std::string &dev) const {
    int n = 0;
    for (const auto &b : bridges) n += port_no(b.first, dev) != 0;
    return n;
  }
  // brctl's port number of dev in br, 0 when absent.
  int port_no(const std::string &br, const std::string &dev) const {
    auto it = bridges.find(br);
    if (it == bridges.end()) return 0;
    for (const auto &x : it->second)
      if (x.first == dev) return x.second;
    return 0;
  }
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = env_number("PORTELECT_SOAK_SEED", 20261222);
    cycles_ = env_number("PORTELECT_SOAK_CYCLES", 100000);
    trace_ = std::getenv("PORTELECT_SOAK_TRACE") != nullptr;
    std::printf("soak: seed %llu, %llu cycles (PORTELECT_SOAK_SEED, PORTELECT_SOAK_CYCLES)\n",
                static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(cycles_));
    std::fflush(stdout);
    rng_.seed(seed_);
    test::write_board(t_);
    t_.kernel.add_device("eth0");
    for (int i = 1; i <= kPorts; ++i) t_.kernel.add_device("eth1." + std::to_string(i));
    t_.shell.responder = [this](const std::string &line) { return respond(line); };
    set_wan_status();
  }

  // ---------------------------------------------------------------- the world
  std::optional<std::string> respond(const std::string &line) {
    static const std::string probe = "sh /usr/lib/portElect/port_detect.sh ";
    if (line.compare(0, probe.size(), probe) == 0) {
      int port = std::atoi(line.c_str() + probe.size());
      return std::string(port >= 1 && port <= kPorts && w_.link[port] ? "1\n" : "0\n");
    }
    if (line.rfind("brctl addif ", 0) == 0 || line.rfind("brctl delif ", 0) == 0) {
      auto r = sh_split(line);
      if (!r.ok || r.words.size() != 4) {
        fault("malformed bridge command: " + line);
      } else if (r.words[1] == "addif") {
        w_.addif(r.words[2], r.words[3]);
      } else {
        w_.delif(r.words[2], r.words[3]);
      }
      return std::nullopt;
    }
    for (const char *br : kBridges) {
      if (line == std::string("brctl show ") + br + " | grep eth | awk '{print $NF}'") {
        std::string out;
        for (const auto &m : w_.bridges[br])
          if (m.first.find("eth") != std::string::npos) out += m.first + "\n";
        return out;
      }
    }
    if (line == "brctl showstp br-wan; brctl showstp br-lan") {
      std::string out;
      for (const char *br : {"br-wan", "br-lan"}) {
        out += std::string(br) + "\n bridge id\t\t8000.000000000000\n";
        for (const auto &m : w_.bridges[br])
          out += m.first + " (" + std::to_string(m.second) + ")\n port id\t\t800" +
                 std::to_string(m.second) + "\t\t\tstate\t\t     forwarding\n";
      }
      return out;
    }
    if (line.rfind("brctl showmacs br-wan | grep -w ", 0) == 0) {
      // The gateway is learnt behind the uplink's device when it sits in br-wan.
      if (!(w_.uplink && w_.link[w_.uplink] && w_.provider_up &&
            (w_.proto == "static" || w_.proto == "dhcp")))
        return "";
      const std::string dev = device_of_port(w_.uplink);
      int no = w_.port_no("br-wan", dev);
      return no ? std::to_string(no) + "\n" : "";
    }
    static const std::string stp = "brctl showstp br-wan | awk \"/\\(";
    if (line.rfind(stp, 0) == 0) {
      int no = std::atoi(line.c_str() + stp.size());
      for (const auto &m : w_.bridges["br-wan"])
        if (m.second == no) return m.first + "\n";
      return std::string();
    }
    return std::nullopt;
  }

  // The device of the table entry on switch port port ("" when none).
  std::string device_of_port(int port) const {
    const PortsState &p = t_.node.ports;
    for (int i = 0; i < if_array_walk_len(t_.node); ++i)
      if (p.if_array[i].utp_port_id == port) return p.if_array[i].name;
    return "";
  }

  // The network service talks to the provider through br-wan.
  bool provider_reachable() const {
    return w_.uplink && w_.link[w_.uplink] && w_.provider_up &&
           w_.port_no("br-wan", device_of_port(w_.uplink)) != 0;
  }

  void set_wan_status() {
    const bool carried = provider_reachable();
    const char *state = carried ? "connected" : "disconnected";
    if (carried && coin(0.05)) state = "connecting";
    std::string reply = std::string(R"({"up":)") + (carried ? "true" : "false") + R"(,"proto":")" +
                        w_.proto + R"(","state":")" + state +
                        R"(","route":[{"target":"0.0.0.0","mask":0,"nexthop":")" + kGatewayIp +
                        R"("}]})";
    if (coin(0.003)) reply = pick({"{", "", "[]", R"({"state":5})", R"({"proto":"none"})"});
    t_.bus.set_status("network.interface.internet", reply);
    t_.bus.set_status("network.interface.wanv6",
                      carried && coin(0.5) ? R"({"state":"connected"})" : R"({"state":"down"})");
    // A static or DHCP gateway is resolved only while its cable is in; an
    // unresolved entry shows all zeros.
    static const uint8_t unresolved[6] = {};
    t_.kernel.add_arp("br-wan", kGatewayIp,
                      carried && (w_.proto == "static" || w_.proto == "dhcp") ? kGatewayMac
                                                                               : unresolved);
  }

  // The detection module sees the provider's answers on the uplink's device
  // while it sits in br-wan; now and then a stray bit appears elsewhere.
  void mark_answers() {
    if (w_.uplink && w_.link[w_.uplink] && w_.provider_up) {
      const std::string dev = device_of_port(w_.uplink);
      uint32_t bit = w_.proto == "pppoe" ? PRIV_FLAG_PADO : w_.proto == "dhcp" ? PRIV_FLAG_DHCP : 0;
      if (bit && !dev.empty() && w_.port_no("br-wan", dev) && t_.kernel.has_device(dev))
        t_.kernel.add_device(dev, t_.kernel.flags(dev) | bit);
    }
    if (coin(0.002)) {
      const std::string dev = "eth0." + std::to_string(1 + dice(kPorts));
      uint32_t bit = pick<uint32_t>({PRIV_FLAG_DHCP, PRIV_FLAG_PADO, PRIV_FLAG_RA, 0x80000000u});
      t_.kernel.add_device(dev, t_.kernel.flags(dev) | bit);
      note("stray bit on " + dev);
    }
  }

  void random_events() {
    for (int port = 1; port <= kPorts; ++port)
      if (coin(0.02)) {
        w_.link[port] = !w_.link[port];
        note("port " + std::to_string(port) + (w_.link[port] ? " up" : " down"), port == w_.uplink);
      }
    if (coin(0.005)) {
      w_.uplink = dice(kPorts + 1);
      if (w_.uplink) w_.link[w_.uplink] = true;
      note("uplink on port " + std::to_string(w_.uplink));
    }
    if (coin(0.003)) {
      w_.proto = pick<std::string>({"dhcp", "pppoe", "static", "none"});
      t_.root.write("/etc/config/network_sync",
                    "config interface 'wan'\n\toption wan_type '" +
                        (w_.proto == "none" ? std::string("dhcp") : w_.proto) + "'\n");
      note("protocol " + w_.proto);
      // The configuration tools ask for a reload after a change of the WAN
      // protocol; without one a kept static WAN port keeps its dialed mark.
      reload_due_ = true;
    }
    if (coin(0.01)) {
      w_.provider_up = !w_.provider_up;
      note(std::string("provider ") + (w_.provider_up ? "up" : "down"));
    }
    // Mesh spells are rare and short: the node is a stand-alone router most
    // of the time.
    if (bound_ ? coin(0.01) : coin(0.0005)) {
      bound_ = !bound_;
      switch (bound_ ? 1 + dice(3) : 0) {
        case 0:
          t_.root.remove("/tmp/is_binded");
          t_.root.remove("/tmp/group-info");
          note("mesh: unbound");
          break;
        case 1:
          t_.root.write("/tmp/is_binded", "1\n");
          t_.root.write("/tmp/group-info", R"({"role":"AP"})");
          note("mesh: bound as AP");
          break;
        case 2:
          t_.root.write("/tmp/is_binded", "1\n");
          t_.root.write("/tmp/group-info", R"({"role":"RE"})");
          note("mesh: bound as RE");
          break;
        default:
          t_.root.write("/tmp/is_binded", "1\n");
          t_.root.write("/tmp/group-info", "{garbage");
          note("mesh: bound, role unreadable");
          break;
      }
    }
    set_wan_status();
    mark_answers();
  }

  // Requests served between cycles, as the loop serves them.
  void ubus_calls() {
    if (coin(0.005)) {
      std::string msg;
      switch (dice(5)) {
        case 0:
          msg = R"({"wan":")" + device_of_port(1 + dice(kPorts)) + R"("})";
          break;
        case 1:
          msg = R"({"wan":"eth9.9"})";
          break;
        case 2:
          msg = R"({"wan":7})";
          break;
        case 3:
          msg = "{}";
          break;
        default:
          break;
      }
      EXPECT_EQ(t_.bus.call_method("portElect", "force_wan", msg.empty() ? nullptr : msg.c_str()),
                0);
      note("force_wan " + (msg.empty() ? std::string("(no message)") : msg));
    }
    if (reload_due_ || coin(0.002)) {
      EXPECT_EQ(t_.bus.call_method("portElect", "reload", "{}"), 0);
      note("reload");
      reload_due_ = false;
    }
    if (coin(0.002)) {
      EXPECT_EQ(t_.bus.call_method("portElect", "log", "{}"), 0);
      note("log");
    }
    if (coin(0.002)) {
      EXPECT_EQ(t_.bus.call_method("portElect", "vlan_conflict", "{}"), 0);
    }
  }

  // ---------------------------------------------------------------- checks
  // Whether this cycle's status machine gets past its early returns.
  bool status_machine_will_decide() const {
    const CoreState &c = t_.node.core;
    if (c.force_wan_changed == 1) return c.force_wan_name[0] == '\0';
    return t_.node.detect.auto_detect != 0;
  }

  void check_cycle(bool decided) {
    const Node &n = t_.node;
    const PortsState &p = n.ports;
    for (int i = 0; i < if_array_walk_len(n); ++i) {
      const if_info &e = p.if_array[i];
      if (w_.bridges_holding(e.name) != 1)
        fault(std::string(e.name) + " is in " + std::to_string(w_.bridges_holding(e.name)) +
              " bridges");
      auto last = w_.last_add.find(e.name);
      const char *want = e.bridgePort == BRIDGE_PORT_WAN   ? "br-wan"
                         : e.bridgePort == BRIDGE_PORT_LAN ? "br-lan"
                                                           : "?";
      if (last == w_.last_add.end() || last->second != want)
        fault(std::string(e.name) + " bridgePort " + want + " but last moved to " +
              (last == w_.last_add.end() ? "nowhere" : last->second));
    }

    const std::string file = t_.root.read("/tmp/portElection");
    if (n.detect.saved_result >= 0 && file != std::string(1, char('0' + n.detect.saved_result)))
      fault("result file '" + file + "' but saved " + std::to_string(n.detect.saved_result));
    if (decided && n.core.last_need_detect == 1) {
      // The file says what the status says, and up only when the cycle's
      // three indicators hold (it may still be down then: no WAN port laid
      // out, or a layout reset for a new search).
      const DetectState &d = n.detect;
      // A force held after the cycle reports its own port's state instead:
      // up only with link on the forced entry.
      const bool forced = d.auto_detect == 0 && n.core.force_wan_name[0] != '\0' &&
                          d.forced_index >= 0 && d.forced_index < if_array_walk_len(n);
      const bool indicators =
          forced ? p.if_array[d.forced_index].carrier != 0
                 : p.br_wan_carrier == 1 && d.last_have_wan_dev == 1 && d.last_dial_status == 1;
      if (file != std::string(1, char('0' + d.last_status)))
        fault("result file '" + file + "' but the status is " + std::to_string(d.last_status));
      if (d.last_status == STATUS_UP && !indicators)
        fault("status up, but the cycle's indicators say down");
      bool wan_in_br_wan = false;
      for (int i = 0; i < if_array_walk_len(n); ++i)
        if (p.if_array[i].bridgePort == BRIDGE_PORT_WAN) wan_in_br_wan = true;
      if (d.last_status == STATUS_UP && !wan_in_br_wan)
        fault("status up, but no port is in br-wan");
    }

    // Liveness: a detecting node whose uplink has been in, answering DHCP or
    // PPPoE, with nothing else happening for a while, has found its WAN.
    // A port kept as WAN that still has link holds the WAN where it is (the
    // daemon searches again only when that link goes), so such a node is
    // left out.
    bool stale_wan = false;
    for (int i = 0; i < if_array_walk_len(n); ++i) {
      const if_info &e = p.if_array[i];
      if (e.bridgePort == BRIDGE_PORT_WAN && e.utp_port_id != w_.uplink && e.utp_port_id >= 1 &&
          e.utp_port_id <= kPorts && w_.link[e.utp_port_id])
        stale_wan = true;
    }
    const bool answering = w_.uplink && w_.link[w_.uplink] && w_.provider_up && !stale_wan &&
                           (w_.proto == "dhcp" || w_.proto == "pppoe");
    quiet_cycles_ = answering && n.core.last_need_detect == 1 && n.detect.auto_detect == 1
                        ? quiet_cycles_ + 1
                        : 0;
    // A single down reading (a "connecting" state, a garbled reply) is
    // allowed; staying down is not.
    down_streak_ = quiet_cycles_ > 0 && n.detect.last_status != STATUS_UP ? down_streak_ + 1 : 0;
    live_checks_ += quiet_cycles_ > kSettleCycles;
    if (quiet_cycles_ > kSettleCycles && down_streak_ > kSettleCycles)
      fault("the WAN stayed down for " + std::to_string(kSettleCycles) +
            " quiet cycles while the uplink answered");

    if (t_.kernel.open_sockets != 0) fault("sockets left open");
    if (t_.shell.open_streams() != 0) fault("command streams left open");
    if (t_.bus.open_connections != 0) fault("bus connections left open");
    if (open_descriptors() != fds_) fault("descriptor count changed");
  }

  // ---------------------------------------------------------------- helpers
  bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  int dice(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <typename T>
  T pick(std::initializer_list<T> v) {
    return *(v.begin() + dice(static_cast<int>(v.size())));
  }
  std::string pick(std::initializer_list<const char *> v) { return pick<const char *>(v); }

  // disturbs: the event can keep the WAN down for a while.
  void note(const std::string &what, bool disturbs = true) {
    events_.push_back(std::to_string(cycle_) + ": " + what);
    if (disturbs) quiet_cycles_ = 0;
  }
  void fault(const std::string &what) { faults_.push_back(what); }

  void report_and_fail() {
    std::ostringstream s;
    s << "cycle " << cycle_ << " (seed " << seed_ << "):\n";
    for (const auto &f : faults_) s << "  " << f << "\n";
    const Node &n = t_.node;
    s << "node: last_status " << n.detect.last_status << ", auto_detect " << n.detect.auto_detect
      << ", need_detect " << n.core.last_need_detect << ", wan_link_status "
      << n.ports.wan_link_status << ", last_flag " << n.sw.last_flag << ", br-wan carrier "
      << n.ports.br_wan_carrier << ", forced '" << n.core.force_wan_name << "'\n";
    for (int i = 0; i < if_array_walk_len(n); ++i) {
      const if_info &e = n.ports.if_array[i];
      s << "  " << e.name << " port " << e.utp_port_id << " bridgePort " << std::hex << e.bridgePort
        << std::dec << " is_wan " << e.is_wan << " dialed " << e.dialed << " carrier " << e.carrier
        << " flags " << std::hex << t_.kernel.flags(e.name) << std::dec << "\n";
    }
    s << "world: uplink " << w_.uplink << " proto " << w_.proto << " provider " << w_.provider_up
      << "; br-wan:";
    for (const auto &m : w_.bridges["br-wan"]) s << " " << m.first << "(" << m.second << ")";
    s << "; br-lan:";
    for (const auto &m : w_.bridges["br-lan"]) s << " " << m.first << "(" << m.second << ")";
    s << "\nrecent events:\n";
    size_t from = events_.size() > 40 ? events_.size() - 40 : 0;
    for (size_t i = from; i < events_.size(); ++i) s << "  " << events_[i] << "\n";
    s << "commands of the cycle:\n";
    for (const auto &c : t_.shell.commands) s << "  " << c << "\n";
    s << "console of the cycle:\n";
    for (const auto &l : t_.console.lines) s << "  " << l;
    FAIL() << s.str();
  }

  // PORTELECT_SOAK_TRACE: one line per cycle and the cycle's level-0 lines.
  void trace_cycle() const {
    const Node &n = t_.node;
    std::printf("%llu: %s flag %d link %d", static_cast<unsigned long long>(cycle_),
                n.detect.last_status == STATUS_UP ? "UP" : "DOWN", n.sw.last_flag,
                n.ports.wan_link_status);
    for (int i = 0; i < if_array_walk_len(n); ++i)
      std::printf(" %s:%c", n.ports.if_array[i].name,
                  n.ports.if_array[i].bridgePort == BRIDGE_PORT_WAN ? 'W' : 'L');
    std::printf("\n");
    for (const auto &l : t_.console.lines)
      if (l.rfind("\033[1m", 0) == 0) std::printf("    %s", l.c_str() + 4);
  }

  // What the run went through, so a quiet run shows as one.
  void tally_cycle() {
    const Node &n = t_.node;
    commands_ += t_.shell.commands.size();
    up_cycles_ += n.detect.last_status == STATUS_UP;
    if (n.detect.last_status != last_status_)
      ++status_changes_, last_status_ = n.detect.last_status;
    detecting_cycles_ += n.core.last_need_detect == 1;
    for (const auto &c : t_.shell.commands)
      switch_loads_ += c.rfind("swconfig dev 'switch1' load", 0) == 0;
  }

  void forget_records() {
    t_.shell.clear();
    t_.console.clear();
    t_.bus.calls.clear();
    t_.kernel.flag_writes.clear();
    t_.kernel.sleeps.clear();
    t_.kernel.usleeps.clear();
    if (events_.size() > 1000) events_.erase(events_.begin(), events_.begin() + 500);
  }

  test::TestNode t_;
  World w_;
  std::mt19937_64 rng_;
  uint64_t seed_ = 0, cycles_ = 0, cycle_ = 0;
  int fds_ = 0;
  std::deque<std::string> events_;
  uint64_t commands_ = 0, up_cycles_ = 0, status_changes_ = 0, detecting_cycles_ = 0,
           switch_loads_ = 0;
  int last_status_ = STATUS_DOWN;
  bool bound_ = false;
  bool trace_ = false;
  bool reload_due_ = false;
  int quiet_cycles_ = 0;
  int down_streak_ = 0;
  uint64_t live_checks_ = 0;
  std::vector<std::string> faults_;
};

TEST_F(Soak, CyclesWithRandomEventsKeepTheNodeConsistent) {
  Node &node = t_.node;
  // Start-up as main does it; the loop double then runs the whole soak.
  ASSERT_EQ(bridge_handle_init(node), 0);
  save_detect_result(node, STATUS_DOWN);
  fds_ = open_descriptors();

  auto started = std::chrono::steady_clock::now();
  double slowest = 0;
  t_.loop.on_run = [&](test::FakeLoop &) {
    for (cycle_ = 1; cycle_ <= cycles_; ++cycle_) {
      ubus_calls();
      random_events();
      forget_records();
      const bool decided = status_machine_will_decide();
      const long long before = t_.kernel.now_us;
      auto t0 = std::chrono::steady_clock::now();
      alarm(60);  // a cycle that never returns ends the run
      t_.kernel.advance(5);
      ASSERT_TRUE(node.core.detect_timer.cb);
      node.core.detect_timer.cb(node.core.detect_timer);
      alarm(0);
      slowest = std::max(
          slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      // Sleeps are bounded: the 7 s settle, the 3 s upkeep pause, the
      // 8 x 500 ms retries.
      if (t_.kernel.now_us - before > 60LL * 1000000) fault("the cycle slept more than a minute");
      check_cycle(decided);
      if (trace_) trace_cycle();
      if (!faults_.empty()) return report_and_fail();
      tally_cycle();
    }
  };
  port_elect_ubus_main_loop(node);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("soak: %llu cycles in %.1f s (slowest cycle %.1f ms), %d descriptors open\n",
              static_cast<unsigned long long>(cycle_ - 1), seconds, slowest * 1000, fds_);
  std::printf(
      "soak: %llu commands, %llu cycles detecting, %llu with the WAN up, %llu status "
      "changes, %llu switch table loads, %llu cycles held to the WAN being up\n",
      static_cast<unsigned long long>(commands_),
      static_cast<unsigned long long>(detecting_cycles_),
      static_cast<unsigned long long>(up_cycles_), static_cast<unsigned long long>(status_changes_),
      static_cast<unsigned long long>(switch_loads_),
      static_cast<unsigned long long>(live_checks_));
  EXPECT_TRUE(t_.console.contains("===== uloop_done === over"));
}

}  // namespace
}  // namespace portelect
