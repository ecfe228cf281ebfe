#include "fakes.h"

#include <arpa/inet.h>

#include <cstring>
#include <regex>

namespace portelect::test {

// A plain substring search, unlike RecordingShell::matching, which takes a regular expression.
std::vector<std::string> FakeConsole::matching(const std::string &needle) const {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (l.find(needle) != std::string::npos) out.push_back(l);
  return out;
}

// ---------------------------------------------------------------- shell
namespace {

// Serves a fixed string as a command's output. It raises the shell's count of open streams when
// made and lowers it when closed, through a pointer, so the shell must outlive the stream.
class StringStream : public CommandStream {
 public:
  StringStream(std::string data, int status, size_t *open)
      : data_(std::move(data)), status_(status), open_(open) {
    ++*open_;
  }
  ~StringStream() override { close(); }
  // Works like fgets: keeps the newline, stores at most size - 1 characters and ends with a null.
  // With size 4, "abcdef\n" comes out as "abc", "def" and "\n".
  bool read_line(char *buf, size_t size) override {
    if (size == 0 || pos_ >= data_.size()) return false;
    size_t n = 0;
    while (n + 1 < size && pos_ < data_.size()) {
      char c = data_[pos_++];
      buf[n++] = c;
      if (c == '\n') break;
    }
    buf[n] = '\0';
    return true;
  }
  size_t read(char *buf, size_t n) override {
    size_t k = std::min(n, data_.size() - std::min(pos_, data_.size()));
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  int close() override {
    // Only the first close gives the status and lowers the count, so the destructor does no harm
    // after an explicit close.
    if (closed_) return -1;
    closed_ = true;
    --*open_;
    return status_;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  int status_;
  size_t *open_;
  bool closed_ = false;
};

}  // namespace

// Searches from the newest rule back, so a test can override an earlier answer by adding another.
// The pattern may match anywhere in the line unless it is anchored. The pointer is not const
// because read() advances the rule's position.
RecordingShell::Rule *RecordingShell::find(const std::string &line) {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
    if (std::regex_search(line, std::regex(it->pattern))) return &*it;
  return nullptr;
}

int RecordingShell::run(const char *text) {
  const std::string line(text);
  commands.push_back(line);
  if (responder) responder(line);
  // The bridges change before the rules are looked at, so a matching rule replaces the returned
  // status but does not undo the change. The responder's output is not used here.
  const int bridged = bridges ? bridges->apply(line) : -1;
  Rule *r = find(line);
  // A refused brctl line gives 256, the wait status of exit code 1. Other lines without a rule
  // succeed.
  if (!r) return bridged == 1 ? 1 << 8 : 0;
  return r->fail_start ? -1 : r->status;
}

std::unique_ptr<CommandStream> RecordingShell::read(const char *text) {
  const std::string line(text);
  commands.push_back(line);
  if (responder) {
    // Output from the responder wins over the rules and has status 0; when it gives none, the
    // rules decide.
    if (auto out = responder(line)) return std::make_unique<StringStream>(*out, 0, &open_streams_);
  }
  Rule *r = find(line);
  if (!r) return std::make_unique<StringStream>("", 0, &open_streams_);
  if (r->fail_start) return nullptr;
  std::string out;
  if (!r->outputs.empty()) {
    // The last output repeats once the list is used up: "a", "b" gives a, b, b.
    out = r->outputs[std::min(r->next, r->outputs.size() - 1)];
    ++r->next;
  }
  return std::make_unique<StringStream>(out, r->status, &open_streams_);
}

void RecordingShell::answer(const std::string &pattern, std::string output, int status) {
  rules_.push_back(Rule{pattern, {std::move(output)}, status, false, 0});
}

void RecordingShell::answer_seq(const std::string &pattern, std::vector<std::string> outputs) {
  rules_.push_back(Rule{pattern, std::move(outputs), 0, false, 0});
}

// The value is returned unchanged, so a test that wants exit code 1 as a wait status must pass
// 256.
void RecordingShell::status(const std::string &pattern, int status) {
  rules_.push_back(Rule{pattern, {}, status, false, 0});
}

// run() then returns -1 and read() returns null, as if the command could not be started.
void RecordingShell::fail(const std::string &pattern) {
  rules_.push_back(Rule{pattern, {}, -1, true, 0});
}

std::vector<std::string> RecordingShell::matching(const std::string &pattern) const {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (const auto &c : commands)
    if (std::regex_search(c, re)) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------- kernel
int FakeKernel::socket_open() {
  // Failure is a negative errno here, whereas the flag and ARP calls return a positive one.
  if (socket_errno) return -socket_errno;
  ++open_sockets;
  return next_fd_++;
}

void FakeKernel::socket_close(int) { --open_sockets; }

int FakeKernel::priv_flags_get(int, const char *ifname, uint32_t *out) {
  auto f = fail_get_.find(ifname);
  // An injected error is used once: it is erased here, so a retry reaches the real value. It is
  // checked before the device lookup and so works for unknown names too.
  if (f != fail_get_.end()) {
    int err = f->second;
    fail_get_.erase(f);
    return err;
  }
  auto it = flags_.find(ifname);
  if (it == flags_.end()) return ENODEV;
  *out = it->second;
  return 0;
}

int FakeKernel::priv_flags_set(int, const char *ifname, uint32_t value) {
  auto f = fail_set_.find(ifname);
  if (f != fail_set_.end()) {
    int err = f->second;
    fail_set_.erase(f);
    return err;
  }
  auto it = flags_.find(ifname);
  if (it == flags_.end()) return ENODEV;
  it->second = value;
  // Only writes that succeed are recorded; an injected error or an unknown device leaves no entry.
  flag_writes.emplace_back(ifname, value);
  return 0;
}

// An unknown device reads as 0, the same as a device with no flags set.
uint32_t FakeKernel::flags(const std::string &name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? 0 : it->second;
}

void FakeKernel::add_arp(const std::string &ifname, const std::string &ip, const uint8_t mac[6],
                         int flags) {
  // inet_addr gives network byte order, so arp_get must be asked with an address in that order.
  arp_[{ifname, inet_addr(ip.c_str())}] = ArpEntry{std::vector<uint8_t>(mac, mac + 6), flags};
}

int FakeKernel::arp_get(int, const char *ifname, uint32_t ip, uint8_t mac[6], int *flags) {
  auto it = arp_.find({ifname, ip});
  if (it == arp_.end()) return ENXIO;
  std::memcpy(mac, it->second.mac.data(), 6);
  *flags = it->second.flags;
  return 0;
}

// These are the interface flags kept by the bridges, not the private flags in flags_. With no
// bridges attached, or no flags written, the answer is ENODEV.
int FakeKernel::link_flags(int, const char *ifname, unsigned *flags) {
  return bridges && bridges->flags(ifname, flags) ? 0 : ENODEV;
}

// Part seconds are dropped: now_us 2999999 gives 2.
int FakeKernel::uptime(long *seconds) {
  if (uptime_errno) return uptime_errno;
  *seconds = static_cast<long>(now_us / 1000000);
  return 0;
}

unsigned FakeKernel::sleep(unsigned seconds) {
  sleeps.push_back(seconds);
  // on_sleep returns the seconds left unslept, as an interrupted sleep does, capped at the
  // request. For sleep(10) with 4 left, the clock moves 6 seconds. The hook runs before the clock
  // moves.
  unsigned left = on_sleep ? std::min(on_sleep(seconds), seconds) : 0;
  now_us += static_cast<long long>(seconds - left) * 1000000;
  return left;
}

void FakeKernel::usleep(unsigned usec) {
  usleeps.push_back(usec);
  if (on_usleep) on_usleep(usec);
  now_us += usec;
}

int FakeKernel::install_signals(void (*handler)(int)) {
  // The handler is only stored, so a test can call it directly without raising a signal.
  signal_handler = handler;
  return 0;
}

// ---------------------------------------------------------------- bus
namespace {

class FakeConnection : public BusConnection {
 public:
  explicit FakeConnection(FakeBus &bus) : bus_(bus) { ++bus_.open_connections; }
  ~FakeConnection() override { --bus_.open_connections; }

  int lookup_id(const std::string &path, uint32_t *id) override {
    auto it = bus_.objects.find(path);
    if (it == bus_.objects.end()) return 4;  // UBUS_STATUS_NOT_FOUND
    *id = it->second.id;
    return 0;
  }

  // The call is recorded as soon as the id matches, so calls that then fail are counted too. A
  // bare status is checked before the replies and hides them.
  int invoke(uint32_t id, const std::string &method, const char *msg_json,
             const std::function<void(const char *)> &on_data, int) override {
    for (auto &entry : bus_.objects) {
      if (entry.second.id != id) continue;
      bus_.calls.push_back({entry.first, method, msg_json ? msg_json : ""});
      auto bare = entry.second.bare.find(method);
      if (bare != entry.second.bare.end()) return bare->second;
      auto r = entry.second.replies.find(method);
      if (r == entry.second.replies.end() || r->second.empty()) return 7;  // TIMEOUT
      // The position is kept in the bus and not in the connection, so a new connection carries on
      // with the sequence. Past the end the last reply repeats.
      size_t &pos = bus_.seq_pos[entry.first + "/" + method];
      const std::string &reply = r->second[std::min(pos, r->second.size() - 1)];
      ++pos;
      if (on_data) on_data(reply.c_str());
      return entry.second.status;
    }
    return 4;
  }

 private:
  FakeBus &bus_;
};

class FakeService : public BusService {
 public:
  explicit FakeService(FakeBus &bus) : bus_(bus) {}
  int attach(Loop &) override { return bus_.attached = true, 0; }
  int add_object(const std::string &name, const std::string &,
                 const std::vector<BusMethod> &methods) override {
    // A negative add_object_result refuses every object; refused_objects refuses by name. A
    // refused object is not registered, so call_method cannot reach it.
    if (bus_.add_object_result < 0) return bus_.add_object_result;
    auto refused = bus_.refused_objects.find(name);
    if (refused != bus_.refused_objects.end()) return refused->second;
    bus_.registered.emplace_back(name, methods);
    return 0;
  }
  int send_event(const char *type, const char *data_json, int) override {
    // The event is recorded even when the result set by the test reports a failure.
    bus_.events.emplace_back(type, data_json ? data_json : "");
    return bus_.send_event_result;
  }
  std::string strerror(int code) override { return "status " + std::to_string(code); }

 private:
  FakeBus &bus_;
};

}  // namespace

std::unique_ptr<BusService> FakeBus::connect_service() {
  if (!service_available) return nullptr;
  return std::make_unique<FakeService>(*this);
}

std::unique_ptr<BusConnection> FakeBus::connect(const std::string &path) {
  // The path is kept even when the connection is then refused.
  last_socket_path = path;
  if (!available) return nullptr;
  return std::make_unique<FakeConnection>(*this);
}

void FakeBus::answer_bare(const std::string &path, const std::vector<std::string> &methods,
                          int status) {
  auto it = objects.find(path);
  if (it == objects.end()) it = objects.emplace(path, Object{next_id_++, {}, 0, {}}).first;
  for (const std::string &m : methods) it->second.bare[m] = status;
}

void FakeBus::set_status(const std::string &path, const std::string &reply_json) {
  set_status_seq(path, {reply_json});
}

void FakeBus::set_status_seq(const std::string &path, std::vector<std::string> replies) {
  auto it = objects.find(path);
  if (it == objects.end()) it = objects.emplace(path, Object{next_id_++, {}, 0, {}}).first;
  it->second.replies["status"] = std::move(replies);
  // Starts the new sequence at its first reply, however far the old one had got.
  seq_pos[path + "/status"] = 0;
}

size_t FakeBus::calls_to(const std::string &path) const {
  size_t n = 0;
  for (const auto &c : calls) n += c.path == path;
  return n;
}

// Plays the remote caller of a registered object. A method with a plain handler leaves *reply
// untouched, and an unknown object or method gives -1.
int FakeBus::call_method(const std::string &object, const std::string &method,
                         const char *msg_json, std::string *reply) {
  for (auto &reg : registered) {
    if (reg.first != object) continue;
    for (auto &m : reg.second) {
      if (m.name != method) continue;
      if (!m.reply_handler) return m.handler(msg_json);
      std::string data;
      int status = m.reply_handler(msg_json, data);
      if (reply) *reply = data;
      return status;
    }
  }
  return -1;
}

// ---------------------------------------------------------------- loop
int FakeLoop::add_fd(int fd, unsigned, std::function<void(int, unsigned)> cb) {
  // Adding the same fd again replaces its callback. Nothing is polled; a test calls the stored
  // function itself.
  fds[fd] = std::move(cb);
  return 0;
}

// The timer never fires by itself. last_timer points to the caller's object, which must still
// exist when a test uses it.
int FakeLoop::timer_set(LoopTimer &timer, int ms) {
  timer.pending = true;
  timer_sets.push_back(ms);
  last_timer = &timer;
  return 0;
}

int FakeLoop::run() {
  ++runs;
  // The hook takes the place of event handling, and run() returns once it is done.
  if (on_run) on_run(*this);
  return 0;
}

}  // namespace portelect::test
