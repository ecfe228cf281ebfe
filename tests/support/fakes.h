// Test doubles of the platform interfaces: they record every call in order
// and let a test script answers and faults.
#pragma once

#include <net/if_arp.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_bridges.h"
#include "portelect/platform.h"

namespace portelect::test {

class FakeConsole : public Console {
 public:
  void write_line(const char *data, size_t len) override { lines.emplace_back(data, len); }
  void write_stderr(const std::string &text) override { err += text; }
  void write_stdout(const std::string &text) override { out += text; }

  // Lines whose text contains needle.
  std::vector<std::string> matching(const std::string &needle) const;
  bool contains(const std::string &needle) const { return !matching(needle).empty(); }
  void clear() { lines.clear(), err.clear(), out.clear(); }

  std::vector<std::string> lines;
  std::string err;
  std::string out;
};

// Records every command, run or read, in order. Answers come from rules
// matched with std::regex_search against the line, the last added rule first.
class RecordingShell : public Shell {
 public:
  struct Rule {
    std::string pattern;
    std::vector<std::string> outputs;  // consumed in order, the last repeats
    int status = 0;
    bool fail_start = false;  // run returns -1, read returns null
    size_t next = 0;
  };

  int run(const char *line) override;
  std::unique_ptr<CommandStream> read(const char *line) override;

  // read() of a line matching pattern yields output (and exit status).
  void answer(const std::string &pattern, std::string output, int status = 0);
  // Successive reads yield the outputs in turn; the last one repeats.
  void answer_seq(const std::string &pattern, std::vector<std::string> outputs);
  // run() of a matching line returns status.
  void status(const std::string &pattern, int status);
  // The command cannot be started.
  void fail(const std::string &pattern);
  // Called for every line before the rules; a value answers the line.
  std::function<std::optional<std::string>(const std::string &)> responder;
  // The bridges that brctl lines change; null: none are modelled.
  FakeBridges *bridges = nullptr;

  std::vector<std::string> matching(const std::string &pattern) const;
  size_t open_streams() const { return open_streams_; }
  void clear() { commands.clear(); }

  std::vector<std::string> commands;
  size_t open_streams_ = 0;

 private:
  Rule *find(const std::string &line);
  std::vector<Rule> rules_;
};

// Flag words per device, an ARP table, a clock that advances when the core
// sleeps, and errno injection.
class FakeKernel : public Kernel {
 public:
  int socket_open() override;
  void socket_close(int fd) override;
  int priv_flags_get(int fd, const char *ifname, uint32_t *flags) override;
  int priv_flags_set(int fd, const char *ifname, uint32_t flags) override;
  int arp_get(int fd, const char *ifname, uint32_t ip, uint8_t mac[6], int *flags) override;
  // The flags the modelled sysfs shows (bridges); ENODEV without them.
  int link_flags(int fd, const char *ifname, unsigned *flags) override;
  int uptime(long *seconds) override;
  int pid() override { return pid_value; }
  unsigned sleep(unsigned seconds) override;
  void usleep(unsigned usec) override;
  int install_signals(void (*handler)(int)) override;
  void reraise_default(int sig) override { reraised.push_back(sig); }

  void add_device(const std::string &name, uint32_t flags = 0) { flags_[name] = flags; }
  void remove_device(const std::string &name) { flags_.erase(name); }
  uint32_t flags(const std::string &name) const;
  bool has_device(const std::string &name) const { return flags_.count(name) != 0; }
  // The next get (or set) on name fails with err.
  void fail_get(const std::string &name, int err) { fail_get_[name] = err; }
  void fail_set(const std::string &name, int err) { fail_set_[name] = err; }
  // flags as SIOCGARP gives them: ATF_COM for a resolved entry; 0 for one
  // that is incomplete or failed (which may still hold its last address).
  void add_arp(const std::string &ifname, const std::string &ip, const uint8_t mac[6],
               int flags = ATF_COM);
  // Advances the clock by whole seconds.
  void advance(long seconds) { now_us += seconds * 1000000L; }

  // Called by sleep() with the seconds asked; its result is the seconds left
  // unslept, as when a signal cuts the sleep short. The clock advances by
  // what was slept.
  std::function<unsigned(unsigned seconds)> on_sleep;
  // Called on every usleep (e.g. to deliver a signal meanwhile).
  std::function<void(unsigned usec)> on_usleep;

  // The devices' sysfs entries that link_flags reads; null: none are modelled.
  const FakeBridges *bridges = nullptr;
  int socket_errno = 0;  // socket_open fails with this when non-zero
  int uptime_errno = 0;
  long long now_us = 100LL * 1000000;  // uptime 100 s
  int pid_value = 4242;
  std::vector<unsigned> sleeps;    // seconds asked
  std::vector<unsigned> usleeps;   // microseconds asked
  std::vector<std::pair<std::string, uint32_t>> flag_writes;
  std::vector<int> reraised;
  void (*signal_handler)(int) = nullptr;
  int open_sockets = 0;

 private:
  std::map<std::string, uint32_t> flags_;
  std::map<std::string, int> fail_get_, fail_set_;
  struct ArpEntry {
    std::vector<uint8_t> mac;
    int flags;
  };
  std::map<std::pair<std::string, uint32_t>, ArpEntry> arp_;
  int next_fd_ = 100;
};

// Scripted status objects and a recording service side.
class FakeBus : public Bus {
 public:
  struct Object {
    uint32_t id;
    // Data replies per method, in order; empty: the call gets no data.
    std::map<std::string, std::vector<std::string>> replies;
    int status = 0;
    // Methods that answer with a status only (netifd's "up", "down").
    std::map<std::string, int> bare;
  };
  struct Call {
    std::string path, method;
    std::string msg;
  };

  std::unique_ptr<BusService> connect_service() override;
  std::unique_ptr<BusConnection> connect(const std::string &path) override;

  // Registers path with a reply for "status" (JSON text).
  void set_status(const std::string &path, const std::string &reply_json);
  // Successive calls get the replies in turn; the last one repeats.
  void set_status_seq(const std::string &path, std::vector<std::string> replies);
  // path answers each of methods with status and no data; other methods
  // without a reply get none (a time-out).
  void answer_bare(const std::string &path, const std::vector<std::string> &methods,
                   int status = 0);
  void remove(const std::string &path) { objects.erase(path); }
  size_t calls_to(const std::string &path) const;

  // Service side: the handler of a registered method, called as ubus would;
  // a method that answers with data leaves its reply in *reply.
  int call_method(const std::string &object, const std::string &method, const char *msg_json,
                  std::string *reply = nullptr);

  bool available = true;          // false: every connect fails
  bool service_available = true;  // false: connect_service fails
  int add_object_result = 0;
  // Registration of these objects fails with the status given.
  std::map<std::string, int> refused_objects;
  // Events sent on the service connection: type and data, in order.
  std::vector<std::pair<std::string, std::string>> events;
  int send_event_result = 0;
  std::map<std::string, Object> objects;
  std::map<std::string, size_t> seq_pos;
  std::vector<Call> calls;
  std::string last_socket_path;
  int open_connections = 0;
  // What was registered: object name -> methods in order.
  std::vector<std::pair<std::string, std::vector<BusMethod>>> registered;
  bool attached = false;

 private:
  uint32_t next_id_ = 0x1000;
};

// Keeps timers; run() returns at once unless a test hooks it.
class FakeLoop : public Loop {
 public:
  int init() override { return ++inits, 0; }
  int add_fd(int fd, unsigned flags, std::function<void(int, unsigned)> cb) override;
  void remove_fd(int fd) override { fds.erase(fd); }
  int timer_set(LoopTimer &timer, int ms) override;
  void timer_cancel(LoopTimer &timer) override { timer.pending = false; }
  int run() override;
  void end() override { end_requested = true; }
  bool ended() const override { return end_requested; }
  void done() override { ++dones; }

  std::function<void(FakeLoop &)> on_run;  // runs inside run()
  std::map<int, std::function<void(int, unsigned)>> fds;
  std::vector<int> timer_sets;  // ms of each timer_set
  LoopTimer *last_timer = nullptr;
  bool end_requested = false;
  int inits = 0, runs = 0, dones = 0;
};

}  // namespace portelect::test
