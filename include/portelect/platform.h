// The platform seam: every effect of the daemon on the system goes through
// these interfaces. platform/openwrt implements them on libuci, libubus and
// libubox, platform/host on the project's own stand-ins, tests/support with
// recording doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace portelect {

// ---------------------------------------------------------------- Console
class Console {
 public:
  virtual ~Console() = default;
  // Opens the console device, writes the bytes, closes it. Failures are
  // swallowed: the logger never reports its own faults.
  virtual void write_line(const char *data, size_t len) = 0;
  // One log line of the given level (0 error, else debug), " \r\n" ending
  // included. The console device gets it as it stands; a backend may copy it
  // to the system log as well.
  virtual void write_log(int level, const char *data, size_t len) {
    (void)level;
    write_line(data, len);
  }
  // The standard error and output streams (library error reports).
  virtual void write_stderr(const std::string &text) = 0;
  virtual void write_stdout(const std::string &text) = 0;
};

// ---------------------------------------------------------------- Shell
// Output of a command started for reading (popen "r").
class CommandStream {
 public:
  virtual ~CommandStream() = default;
  // fgets semantics: reads at most size-1 bytes up to and including a line
  // feed, always terminates buf; false at end of output.
  virtual bool read_line(char *buf, size_t size) = 0;
  // fread semantics: reads up to n bytes, returns the count.
  virtual size_t read(char *buf, size_t n) = 0;
  // pclose: the wait status, -1 on failure. Called at most once; the
  // destructor closes a stream that was not closed.
  virtual int close() = 0;
};

// Lines are the daemon's formatted buffers, handed over as they are (no
// copy per command).
class Shell {
 public:
  virtual ~Shell() = default;
  // system(3): the wait status, -1 when the shell could not be started.
  virtual int run(const char *line) = 0;
  // popen(3) "r": null when the command could not be started.
  virtual std::unique_ptr<CommandStream> read(const char *line) = 0;
};

// ---------------------------------------------------------------- Files
class Files {
 public:
  virtual ~Files() = default;
  // Reads at most max bytes of the file into out. False when it cannot be
  // opened or read.
  virtual bool read_file(const std::string &path, std::string &out, size_t max) = 0;
  // Creates or truncates the file and writes data. 0, or an errno value when
  // the open, the write or the close failed.
  virtual int write_file(const std::string &path, const std::string &data) = 0;
  // Replaces the file's content so that a reader never finds it empty or
  // cut: a regular file of the same size is overwritten in place (no
  // truncation and no new block, so this works on a full file system; a
  // single byte is seen whole); otherwise a new file written beside it is
  // renamed over it. 0, or an errno value; on failure the old file stands.
  virtual int replace_file(const std::string &path, const std::string &data) = 0;
  // readlink(2): the target of the symbolic link at path. 0, or an errno
  // value (EINVAL: path is no link).
  virtual int read_link(const std::string &path, std::string &target) = 0;
};

// ---------------------------------------------------------------- Config
// libuci semantics: a context per operation, packages loaded on demand,
// deltas from the save directory applied on load.
struct ConfigOption {
  std::string name;
  bool is_list = false;
  std::string value;                // single string
  std::vector<std::string> values;  // list items
};

struct ConfigSection {
  std::string type;
  std::string name;
  bool anonymous = false;
  std::vector<ConfigOption> options;  // file order
};

struct ConfigPackage {
  std::string name;
  std::vector<ConfigSection> sections;  // file order
};

enum class LookupStatus {
  Error,     // the lookup failed (no such package, bad path, parse error)
  NotFound,  // the package exists, the section or option does not
  Found,
};

struct LookupResult {
  LookupStatus status = LookupStatus::Error;
  bool is_list = false;
  std::string value;  // the option's string (empty for a list)
};

class ConfigContext {
 public:
  virtual ~ConfigContext() = default;
  virtual int set_confdir(const std::string &dir) = 0;
  virtual int set_savedir(const std::string &dir) = 0;
  // "package.section.option", extended syntax allowed (@type[index]).
  virtual LookupResult lookup(const std::string &path) = 0;
  // Loads a whole package; the pointer stays valid until unload or the
  // context goes. Null on failure (the error is kept for perror).
  virtual const ConfigPackage *load(const std::string &package) = 0;
  virtual void unload(const std::string &package) = 0;
  // uci_set: an empty value removes the option; a missing section is not
  // created. 0 or a non-zero error code.
  virtual int set(const std::string &package, const std::string &section,
                  const std::string &option, const std::string &value) = 0;
  // Writes the package back, atomically. 0 or a non-zero error code.
  virtual int commit(const std::string &package) = 0;
  // uci_perror: the last error with a label, on the standard error stream.
  virtual void perror(const std::string &label) = 0;
};

class Config {
 public:
  virtual ~Config() = default;
  // Null when no context can be had.
  virtual std::unique_ptr<ConfigContext> alloc_context() = 0;
};

// ---------------------------------------------------------------- Loop
struct LoopTimer {
  std::function<void(LoopTimer &)> cb;
  bool pending = false;
  int64_t expires_ms = 0;  // backend bookkeeping
  void *backend = nullptr;
};

class Loop {
 public:
  enum : unsigned { kRead = 1, kWrite = 2, kBlocking = 4 };
  virtual ~Loop() = default;
  virtual int init() = 0;
  virtual int add_fd(int fd, unsigned flags, std::function<void(int fd, unsigned events)> cb) = 0;
  virtual void remove_fd(int fd) = 0;
  // (Re-)arms the timer for ms from now.
  virtual int timer_set(LoopTimer &timer, int ms) = 0;
  virtual void timer_cancel(LoopTimer &timer) = 0;
  // Runs until end() is called. Returns 0.
  virtual int run() = 0;
  // Asks run() to return; async-signal-safe.
  virtual void end() = 0;
  virtual bool ended() const = 0;
  virtual void done() = 0;
};

// ---------------------------------------------------------------- Bus
// Messages cross the seam as JSON text ("{...}"), or null when absent.
using BusHandler = std::function<int(const char *msg_json)>;
// A method that answers with data puts one JSON object into reply_json; left
// empty, only the status goes back.
using BusReplyHandler = std::function<int(const char *msg_json, std::string &reply_json)>;

struct BusMethod {
  std::string name;
  BusHandler handler;
  BusReplyHandler reply_handler = nullptr;  // takes the call instead of handler when set
};

// The long-lived connection of the main loop.
class BusService {
 public:
  virtual ~BusService() = default;
  // Attaches the connection to the loop (read, blocking).
  virtual int attach(Loop &loop) = 0;
  // Registers an object; 0 or a negative status code.
  virtual int add_object(const std::string &name, const std::string &type,
                         const std::vector<BusMethod> &methods) = 0;
  // Sends the event type with data_json (a JSON object) to its listeners and
  // waits up to timeout_ms for the broker to take it; 0 or a status code.
  virtual int send_event(const char *type, const char *data_json, int timeout_ms) = 0;
  virtual std::string strerror(int code) = 0;
};

// What a caller takes from a data reply, the way blobmsg parsing takes it:
// top-level string and boolean members by name, and the elements of one
// array member with their own string members (a table's; any other element
// has none). A member of another type reads as absent.
struct ReplyQuery {
  std::vector<const char *> strings;
  std::vector<const char *> booleans;
  const char *array = nullptr;
  std::vector<const char *> element_strings;
};

struct ReplyElement {
  std::vector<const char *> strings;  // as element_strings; null when absent
  size_t wire_size = 0;               // its padded size in the blobmsg encoding
};

// Valid while the reply handler runs.
struct ReplyFields {
  std::vector<const char *> strings;  // as ReplyQuery::strings; null when absent
  std::vector<int> booleans;          // as ReplyQuery::booleans: 0, 1, or -1 when absent
  bool has_array = false;
  std::vector<ReplyElement> elements;
};

// A short-lived connection for one status query.
class BusConnection {
 public:
  // invoke_fields of a connection that can only hand over JSON text.
  static constexpr int kFieldsUnsupported = -1000;
  virtual ~BusConnection() = default;
  // 0 and the id, or a non-zero status code.
  virtual int lookup_id(const std::string &path, uint32_t *id) = 0;
  // Invokes method with msg_json (null: empty message). Each data reply is
  // handed to on_data as JSON text while the call is waited for. Returns the
  // call's status code.
  virtual int invoke(uint32_t id, const std::string &method, const char *msg_json,
                     const std::function<void(const char *reply_json)> &on_data,
                     int timeout_ms) = 0;
  // The same call with an empty message, each data reply taken apart as
  // query asks straight from the message, without a JSON text between.
  // kFieldsUnsupported when the connection cannot (the caller then uses
  // invoke).
  virtual int invoke_fields(uint32_t id, const std::string &method, const ReplyQuery &query,
                            const std::function<void(const ReplyFields &)> &on_fields,
                            int timeout_ms) {
    (void)id, (void)method, (void)query, (void)on_fields, (void)timeout_ms;
    return kFieldsUnsupported;
  }
};

class Bus {
 public:
  virtual ~Bus() = default;
  // The library's default socket path. Null on failure.
  virtual std::unique_ptr<BusService> connect_service() = 0;
  // An explicit socket path. Null on failure.
  virtual std::unique_ptr<BusConnection> connect(const std::string &path) = 0;
};

// ---------------------------------------------------------------- Kernel
class Kernel {
 public:
  virtual ~Kernel() = default;
  // An AF_INET datagram socket: fd, or -errno.
  virtual int socket_open() = 0;
  virtual void socket_close(int fd) = 0;
  // Private-flag requests 0x89D1 (get) and 0x89D0 (set) on an ifreq. 0, or
  // an errno value.
  virtual int priv_flags_get(int fd, const char *ifname, uint32_t *flags) = 0;
  virtual int priv_flags_set(int fd, const char *ifname, uint32_t flags) = 0;
  // SIOCGARP for ip (network byte order) on ifname. 0 with the hardware
  // address and the entry's flags (ATF_COM once resolved), or an errno value.
  virtual int arp_get(int fd, const char *ifname, uint32_t ip, uint8_t mac[6], int *flags) = 0;
  // SIOCGIFFLAGS on ifname: its interface flags (IFF_UP, ...), as sysfs
  // "flags" shows them. 0, or an errno value.
  virtual int link_flags(int fd, const char *ifname, unsigned *flags) = 0;
  // sysinfo uptime in seconds. 0, or an errno value.
  virtual int uptime(long *seconds) = 0;
  virtual int pid() = 0;
  // Sleeps; a signal may cut the sleep short. Returns the unslept seconds.
  virtual unsigned sleep(unsigned seconds) = 0;
  virtual void usleep(unsigned usec) = 0;
  // Installs handler for SIGINT, SIGTERM, SIGSEGV, SIGUSR1, SIGUSR2 (empty
  // mask, no SA_RESTART) and ignores SIGPIPE.
  virtual int install_signals(void (*handler)(int)) = 0;
  // Async-signal-safe: restore the default action of sig and raise it.
  virtual void reraise_default(int sig) = 0;
};

// Everything the core may touch.
struct Platform {
  Console &console;
  Shell &shell;
  Files &files;
  Config &config;
  Bus &bus;
  Loop &loop;
  Kernel &kernel;
};

}  // namespace portelect
