// The pieces of the WAN status readers: one status call and its reply
// handlers. Replies arrive as JSON text.
#pragma once

#include <cstdint>

#include "portelect/node.h"

namespace portelect {

// The socket of the short-lived status connections.
constexpr const char *UBUS_STATUS_SOCKET = "/var/run/ubus/ubus.sock";
constexpr int UBUS_STATUS_TIMEOUT_MS = 3000;

// One "status" call on id with __acquire_conf as the reply handler.
void ubus_call_status(Node &node, BusConnection &ctx, uint32_t id, detect_conf_t *conf);
// Reply handlers: the IPv4 WAN into conf, the IPv6 WAN into wanv6_state.
void __acquire_conf(Node &node, detect_conf_t *conf, const char *reply_json);
void __acquire_conf_v6(Node &node, const char *reply_json);

}  // namespace portelect
