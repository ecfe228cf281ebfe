// The protocol handlers of the network service: the real clients it runs on
// an interface's device (dhclient for DHCP and DHCPv6, PPPoE discovery with
// the pppoe tool, the configured address for static), each reporting
// whether it is trying or up. Plus the journal and process helpers they use.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace netd {

class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  void line(const std::string &text) const;

 private:
  std::string path_;
};

// Runs argv to completion. The wait status.
int run(const std::vector<std::string> &argv);
std::string read_file(const std::string &path);
int64_t now_ms();

// A client process kept running (dhclient, a discovery run).
class Child {
 public:
  ~Child() { stop(); }
  bool running() const { return pid_ > 0; }
  bool start(const std::vector<std::string> &argv, const std::string &out_path);
  int reap();  // the wait status once it has ended, else -1
  void stop();

 private:
  pid_t pid_ = -1;
};

// Where the handlers keep their files, and what they share.
struct ProtoEnv {
  std::string dir;   // RUN/netd
  std::string home;  // the harness (its dhclient-script)
  const Journal *journal = nullptr;
  std::function<bool()> v6_connected;  // for dslite
};

struct Lease {
  std::string ip, gateway;
  int prefix = 24;
};

class Proto {
 public:
  enum class State { Trying, Up };
  virtual ~Proto() = default;
  virtual void setup() = 0;
  virtual void teardown() = 0;
  // A renew asks the server again; the handlers here simply dial anew.
  virtual void renew() {
    teardown();
    setup();
  }
  virtual State poll() = 0;
  // The service ends: its client processes go, what they set stays.
  virtual void kill_clients() {}
  // Static addressing does not wait for the device's link.
  virtual bool force_link() const { return false; }
  virtual Lease lease() const { return {}; }
  // What the summary line adds to "connected" (an address, a concentrator).
  virtual std::string detail() const { return ""; }
};

// proto is the interface's protocol; options its section's options.
std::unique_ptr<Proto> make_proto(const std::string &iface, const std::string &proto,
                                  const std::string &device,
                                  const std::function<std::string(const char *)> &option,
                                  const ProtoEnv &env);

void write_dhclient_conf(const std::string &path);
// Keeps the gateway in the kernel's ARP table, as a router's traffic does.
void touch_gateway(const std::string &gateway);

}  // namespace netd
