#include "clients.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config.h"

namespace netd {

void Journal::line(const std::string &text) const {
  if (path_.empty()) return;
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  FILE *f = std::fopen(path_.c_str(), "ae");
  if (!f) return;
  std::fprintf(f, "%ld.%02ld netd: %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 10000000L,
               text.c_str());
  std::fclose(f);
}

namespace {

[[noreturn]] void exec_argv(const std::vector<std::string> &argv) {
  std::vector<char *> a;
  for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  execvp(a[0], a.data());
  _exit(127);
}

}  // namespace

int run(const std::vector<std::string> &argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) exec_argv(argv);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Child::start(const std::vector<std::string> &argv, const std::string &out_path) {
  stop();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    exec_argv(argv);
  }
  pid_ = pid;
  return true;
}

int Child::reap() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return status;
  }
  return -1;
}

void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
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

void write_dhclient_conf(const std::string &path) {
  // Quick retries: the node must see an uplink within seconds of plugging.
  std::ofstream(path) << "timeout 3600;\nretry 5;\ninitial-interval 1;\nbackoff-cutoff 2;\n"
                         "request subnet-mask, broadcast-address, routers;\n";
}

void touch_gateway(const std::string &gateway) {
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);  // discard
  if (gateway.empty() || inet_pton(AF_INET, gateway.c_str(), &to.sin_addr) != 1) return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ssize_t r = sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&to), sizeof(to));
  (void)r;
  close(fd);
}

namespace {

bool has_global_ipv6(const std::string &dev) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs *a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || dev != a->ifa_name) continue;
    const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(a->ifa_addr);
    found = !IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr);
  }
  freeifaddrs(list);
  return found;
}

// dhclient -4 or -6, its script leaving the outcome in a state file.
class Dhcp : public Proto {
 public:
  Dhcp(std::string device, bool v6, const ProtoEnv &env)
      : dev_(std::move(device)), v6_(v6), env_(env), tag_(v6 ? "dhcp6" : "dhcp4") {}
  ~Dhcp() override { client_.stop(); }
  void kill_clients() override { client_.stop(); }

  void setup() override {
    unlink(file(".state").c_str());
    unlink(file(".leases").c_str());
    std::string pid = env_.dir + (v6_ ? "/dhclient6.pid" : "/dhclient4.pid");
    client_.start({"dhclient", v6_ ? "-6" : "-4", "-d", "-cf", env_.dir + "/dhclient.conf", "-sf",
                   env_.home + "/lib/dhclient-script", "-e", "SIM_STATE=" + file(".state"), "-pf",
                   pid, "-lf", file(".leases"), dev_},
                  env_.dir + (v6_ ? "/dhclient6.log" : "/dhclient4.log"));
  }

  void teardown() override {
    client_.stop();
    unlink(file(".state").c_str());
    if (v6_)
      run({"ip", "-6", "addr", "flush", "dev", dev_, "scope", "global"});
    else
      run({"ip", "-4", "addr", "flush", "dev", dev_});
    lease_ = {};
  }

  State poll() override {
    int st = client_.reap();
    if (st >= 0)
      env_.journal->line(std::string(v6_ ? "dhclient -6" : "dhclient") + " on " + dev_ +
                         " ended (status " + std::to_string(st) + ")");
    if (!client_.running()) setup();
    std::istringstream in(read_file(file(".state")));
    std::string what;
    in >> what;
    if (v6_) return what == "bound6" || has_global_ipv6(dev_) ? State::Up : State::Trying;
    if (what != "bound") return State::Trying;
    in >> lease_.ip >> lease_.prefix >> lease_.gateway;
    return State::Up;
  }

  Lease lease() const override { return lease_; }
  std::string detail() const override {
    if (v6_ || lease_.ip.empty()) return "";
    return " " + lease_.ip + "/" + std::to_string(lease_.prefix) + " via " + lease_.gateway;
  }

 private:
  std::string file(const char *ext) const { return env_.dir + "/" + tag_ + ext; }
  std::string dev_;
  bool v6_;
  ProtoEnv env_;
  std::string tag_;
  Child client_;
  Lease lease_;
};

// The offers of one discovery run (pppoe -A): each access concentrator's
// name and Ethernet address. A client in session keeps its concentrator
// while that one answers, as a real one keeps its session; otherwise the
// first offer is taken. False when no offer fits.
bool pick_offer(const std::string &out, const std::string &current, bool in_session,
                std::string &ac, std::string &peer) {
  const std::string name_key = "Access-Concentrator:", mac_key = "AC-Ethernet-Address:";
  bool found = false;
  for (size_t at = out.find(name_key); at != std::string::npos;) {
    size_t next = out.find(name_key, at + name_key.size());
    std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    std::string name = block.substr(name_key.size());
    size_t b = name.find_first_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b, name.find('\n') - b);
    std::string mac;
    size_t m = block.find(mac_key);
    if (m != std::string::npos) std::istringstream(block.substr(m + mac_key.size())) >> mac;
    if (in_session ? mac == current : !found) {
      ac = name, peer = mac, found = true;
      if (in_session) break;
    }
  }
  return found;
}

// PPPoE: the discovery stage is all the node needs (the PADO on the port);
// a session counts as up while the access concentrator answers, and as lost
// after two discovery runs without an answer. The kernel's session list
// (netd/pppoe, served to the daemon as /proc/net/pppoe) holds the session
// with the concentrator that answered.
class Pppoe : public Proto {
 public:
  Pppoe(std::string device, const ProtoEnv &env) : dev_(std::move(device)), env_(env) {}
  ~Pppoe() override { discovery_.stop(); }
  void kill_clients() override { discovery_.stop(); }

  void setup() override {
    failures_ = 0;
    next_ = 0;
    up_ = false;
    set_peer("");
  }
  void teardown() override {
    discovery_.stop();
    up_ = false;
    ac_.clear();
    set_peer("");
  }

  State poll() override {
    int st = discovery_.reap();
    if (st >= 0) {
      std::string out = read_file(env_.dir + "/pppoe.out");
      std::string ac, peer;
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0 &&
          pick_offer(out, peer_, up_ && !peer_.empty(), ac, peer)) {
        if (!up_ || peer != peer_)
          env_.journal->line("pppoe: access concentrator '" + ac + "' (" + peer +
                             ") answered on " + dev_ + " (session stage not simulated)");
        set_peer(peer);
        ac_ = ac;
        up_ = true;
        failures_ = 0;
        next_ = now_ms() + 10000;
      } else {
        if (up_ && ++failures_ >= 2) {
          env_.journal->line("pppoe: the access concentrator stopped answering");
          up_ = false;
          ac_.clear();
          set_peer("");
        }
        next_ = now_ms() + (up_ ? 2000 : 1000);
      }
    }
    if (!discovery_.running() && now_ms() >= next_) {
      unlink((env_.dir + "/pppoe.out").c_str());
      discovery_.start({"pppoe", "-I", dev_, "-A", "-t", "2"}, env_.dir + "/pppoe.out");
    }
    return up_ ? State::Up : State::Trying;
  }

  std::string detail() const override {
    return ac_.empty() ? "" : " (access concentrator " + ac_ + ")";
  }

 private:
  void set_peer(const std::string &peer) {
    if (peer == peer_ && written_) return;
    peer_ = peer;
    written_ = true;
    std::string text = "Id       Address              Device\n";
    if (!peer.empty()) text += "00000001 " + peer + "   " + dev_ + "\n";
    std::string tmp = env_.dir + "/pppoe.new";
    std::ofstream(tmp) << text;
    rename(tmp.c_str(), (env_.dir + "/pppoe").c_str());
  }
  std::string dev_;
  ProtoEnv env_;
  Child discovery_;
  bool up_ = false, written_ = false;
  int failures_ = 0;
  int64_t next_ = 0;
  std::string ac_, peer_;
};

class Static : public Proto {
 public:
  Static(std::string device, std::string ip, std::string mask, std::string gw)
      : dev_(std::move(device)) {
    lease_.ip = std::move(ip);
    lease_.prefix = prefix_of(mask);
    lease_.gateway = std::move(gw);
  }
  void setup() override {
    if (lease_.ip.empty()) return;
    run({"ip", "addr", "replace", lease_.ip + "/" + std::to_string(lease_.prefix), "dev", dev_});
    if (!lease_.gateway.empty())
      run({"ip", "route", "replace", "default", "via", lease_.gateway, "dev", dev_});
  }
  void teardown() override {
    if (!lease_.ip.empty())
      run({"ip", "addr", "del", lease_.ip + "/" + std::to_string(lease_.prefix), "dev", dev_});
  }
  void renew() override {}
  State poll() override { return State::Up; }
  bool force_link() const override { return true; }
  Lease lease() const override { return lease_; }
  std::string detail() const override {
    return lease_.ip.empty() ? "" : " " + lease_.ip + " via " + lease_.gateway;
  }

 private:
  std::string dev_;
  Lease lease_;
};

// "none": up at once with nothing on it. dslite: up while the IPv6 uplink
// is. Anything else (a tunnel the node does not run): trying for ever.
class Fixed : public Proto {
 public:
  explicit Fixed(std::function<bool()> up) : up_(std::move(up)) {}
  void setup() override {}
  void teardown() override {}
  State poll() override { return up_() ? State::Up : State::Trying; }

 private:
  std::function<bool()> up_;
};

}  // namespace

std::unique_ptr<Proto> make_proto(const std::string &iface, const std::string &proto,
                                  const std::string &device,
                                  const std::function<std::string(const char *)> &option,
                                  const ProtoEnv &env) {
  (void)iface;
  if (proto == "dhcp") return std::make_unique<Dhcp>(device, false, env);
  if (proto == "dhcpv6") return std::make_unique<Dhcp>(device, true, env);
  if (proto == "pppoe" || proto == "pppoeshare") return std::make_unique<Pppoe>(device, env);
  if (proto == "static")
    return std::make_unique<Static>(device, option("ipaddr"), option("netmask"), option("gateway"));
  if (proto == "none") return std::make_unique<Fixed>([] { return true; });
  if (proto == "dslite") {
    auto v6 = env.v6_connected;
    return std::make_unique<Fixed>([v6] { return v6 && v6(); });
  }
  return std::make_unique<Fixed>([] { return false; });
}

}  // namespace netd
