// The host ubus client behind the Bus interface.
#pragma once

#include <memory>
#include <string>

#include "portelect/platform.h"

namespace portelect {

// The default socket path of the long-lived connection.
constexpr const char *UBUS_DEFAULT_SOCKET = "/var/run/ubus/ubus.sock";

std::unique_ptr<Bus> make_ubus_bus();
// The same with another socket for the long-lived connection (tests, the
// simulated node).
std::unique_ptr<Bus> make_ubus_bus(const std::string &service_socket);

}  // namespace portelect
