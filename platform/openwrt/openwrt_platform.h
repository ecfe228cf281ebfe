// The production backend's platform interfaces on the OpenWrt libraries:
// uloop (libubox), libubus with libblobmsg_json, libuci.
#pragma once

#include <memory>
#include <string>

#include "portelect/platform.h"

namespace portelect {

// The uloop event loop. uloop is process-wide: one of these at a time.
std::unique_ptr<Loop> make_uloop_loop();
// True when loop is the uloop of this backend (libubus attaches only there).
bool is_uloop_loop(const Loop &loop);

// libubus. service_socket is the socket of the long-lived connection; empty
// means the library's default path.
std::unique_ptr<Bus> make_libubus_bus(const std::string &service_socket = "");

// libuci. Every configuration and save directory is taken under root (empty
// in production), so the tests can run on a temporary tree. Error reports of
// ConfigContext::perror go to err's standard error stream, or to the
// process's stderr when err is null.
std::unique_ptr<Config> make_libuci_config(const std::string &root = "", Console *err = nullptr);

}  // namespace portelect
