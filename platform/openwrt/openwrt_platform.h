// The production backend's platform interfaces on the OpenWrt libraries:
// uloop (libubox), libubus with libblobmsg_json, libuci.
#pragma once

#include <csignal>
#include <memory>
#include <string>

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

// libubus. service_socket is the socket of the long-lived connection; empty
// means the library's default path.
std::unique_ptr<Bus> make_libubus_bus(const std::string &service_socket = "");

// libuci. Every configuration and save directory is taken under root (empty
// in production), so the tests can run on a temporary tree. Error reports of
// ConfigContext::perror go to err's standard error stream, or to the
// process's stderr when err is null.
std::unique_ptr<Config> make_libuci_config(const std::string &root = "", Console *err = nullptr);

}  // namespace portelect
