// The production backend's platform interfaces on the OpenWrt libraries:
// uloop (libubox), libubus with libblobmsg_json, libuci.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "platform/host/host_platform.h"
#include "portelect/platform.h"

namespace portelect {

// The uloop event loop. uloop is process-wide: one of these at a time.
std::unique_ptr<Loop> make_uloop_loop();
// True when loop is the uloop of this backend (libubus attaches only there).
bool is_uloop_loop(const Loop &loop);

// uloop_init() takes SIGINT and SIGTERM for itself while they are at their
// default, and libubus runs it on every connect. Until the daemon installs its
// own handlers a stop must keep its default action, so a scope of this type
// around any call that may reach uloop_init() puts back the dispositions those
// two had before. Both stay blocked within the scope: one that arrives while
// uloop's handler is in place is delivered at the end, by the disposition put
// back.
class StopSignalsKept {
 public:
  StopSignalsKept();
  ~StopSignalsKept();
  StopSignalsKept(const StopSignalsKept &) = delete;
  StopSignalsKept &operator=(const StopSignalsKept &) = delete;

 private:
  sigset_t old_mask_;
  struct sigaction old_int_;
  struct sigaction old_term_;
};

// The console device, and a copy of every log line in the system log through
// libubox's ulog (facility daemon, ident portElect; level 0 as an error, any
// other as debug), so that logread shows what the console shows. The copy
// has no colour codes and no line end; a line is sent and the log socket
// closed again, so no descriptor is held between lines. No system log: the
// copy is dropped silently, like a console line that cannot be written.
//
// The daemon's own reports on its standard streams (libuci's error reports,
// a failed interface request) go to the system log instead, a line each
// (stderr as an error, stdout as info), under the same ident: the process's
// streams are left to the commands it runs, which the service does not log.
class SyslogConsole : public HostConsole {
 public:
  explicit SyslogConsole(std::string device);
  ~SyslogConsole() override;
  SyslogConsole(const SyslogConsole &) = delete;
  SyslogConsole &operator=(const SyslogConsole &) = delete;
  void write_log(int level, const char *data, size_t len) override;
  void write_stderr(const std::string &text) override;
  void write_stdout(const std::string &text) override;

 private:
  void log_lines(int priority, const std::string &text);
};

// A console line as the system log gets it: colour codes taken out (one cut
// off at the end of an over-long line too), and the line ends and blanks at
// its end.
std::string syslog_text(const char *data, size_t len);

// libubus. service_socket is the socket of the long-lived connection; empty
// means the library's default path.
std::unique_ptr<Bus> make_libubus_bus(const std::string &service_socket = "");

// libuci. Every configuration and save directory is taken under root (empty
// in production), so the tests can run on a temporary tree. Error reports of
// ConfigContext::perror go to err's standard error stream, or to the
// process's stderr when err is null.
std::unique_ptr<Config> make_libuci_config(const std::string &root = "", Console *err = nullptr);

}  // namespace portelect
