// The WAN connection is run by the network service; its interface objects
// tell over ubus what it is doing. Each query uses a connection of its own.
#include "src/config/wan_status.h"

#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/log.h"
#include "src/config/blobmsg_size.h"
#include "src/config/json_text.h"
#include "src/config/text_util.h"

namespace portelect {
namespace {

constexpr int STATIC_RETRIES = 8;
constexpr unsigned STATIC_RETRY_USEC = 500000;

// One element of "route": only tables carry named members.
void parse_route(Node &node, detect_conf_t *conf, json_object *route) {
  const char *target = json_string_member(route, "target");
  const char *nexthop = json_string_member(route, "nexthop");
  if (!target || !nexthop) {
    LOG_D_AS(node, "__acquire_conf", "missing message");
    return;
  }
  LOG_D_AS(node, "__acquire_conf", "target is %s", target);
  LOG_D_AS(node, "__acquire_conf", "nexthop is %s", nexthop);
  if (std::strcmp(target, "0.0.0.0") == 0) {
    copy_bounded(conf->gateway, sizeof(conf->gateway), nexthop);
    LOG_D_AS(node, "__acquire_conf", "set nexthop is %s", conf->gateway);
  } else {
    LOG_D_AS(node, "__acquire_conf", "skip nexthop %s", target);
  }
}

void walk_routes(Node &node, detect_conf_t *conf, json_object *routes) {
  size_t count = json_object_array_length(routes);
  // Bytes of the array not yet walked, counted as the blobmsg encoding has
  // them; only the debug line needs them.
  const bool counting = node.core.debug_logging != 0;
  size_t remaining = 0;
  for (size_t i = 0; counting && i < count; ++i)
    remaining += blobmsg_attr_size("", json_object_array_get_idx(routes, i));
  for (size_t i = 0; i < count; ++i) {
    json_object *route = json_object_array_get_idx(routes, i);
    LOG_D_AS(node, "__acquire_conf", "parsing route array: %d", static_cast<int>(remaining));
    parse_route(node, conf, route);
    if (counting) remaining -= blobmsg_attr_size("", route);
  }
}

json_object *member_of_type(json_object *obj, const char *key, json_type type) {
  json_object *member = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object)) return nullptr;
  if (!json_object_object_get_ex(obj, key, &member)) return nullptr;
  return json_object_is_type(member, type) ? member : nullptr;
}

// A stock network service reports no "state", only the booleans "up" and
// "pending" (a protocol is trying). They give the same states as the
// platform's own field, so the status machine reads both alike. Null when
// the reply has no "up" either: then it is no interface status at all.
const char *state_from_flags(json_object *reply) {
  json_object *up = member_of_type(reply, "up", json_type_boolean);
  if (!up) return nullptr;
  if (json_object_get_boolean(up)) return "connected";
  json_object *pending = member_of_type(reply, "pending", json_type_boolean);
  if (pending && json_object_get_boolean(pending)) return "connecting";
  return "disconnected";
}

bool is_prefix(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void __acquire_conf(Node &node, detect_conf_t *conf, const char *reply_json) {
  if (!reply_json || !conf) return;
  std::memset(conf->wan_proto, 0, sizeof(conf->wan_proto));
  copy_bounded(conf->state, sizeof(conf->state), "0.0.0.0");
  // A reply that does not parse carries none of the attributes.
  JsonPtr reply = parse_json_reply(reply_json, std::strlen(reply_json));

  if (const char *state = json_string_member(reply.get(), "state")) {
    copy_bounded(conf->state, sizeof(conf->state), state);
    LOG_D(node, "connect state is %s", conf->state);
  } else {
    LOG_D(node, "network.interface.wan status: no state");
    if (const char *derived = state_from_flags(reply.get())) {
      copy_bounded(conf->state, sizeof(conf->state), derived);
      LOG_D(node, "connect state is %s (from up/pending)", conf->state);
    }
  }
  if (const char *proto = json_string_member(reply.get(), "proto")) {
    copy_bounded(conf->wan_proto, sizeof(conf->wan_proto), proto);
    LOG_D(node, "wan protocol is %s", conf->wan_proto);
  } else {
    LOG_D(node, "network.interface.wan status: no proto");
  }
  if (json_object *routes = member_of_type(reply.get(), "route", json_type_array)) {
    LOG_D(node, "parsing route array begin");
    walk_routes(node, conf, routes);
  } else {
    LOG_D(node, "network.interface.wan status: no route");
  }
  LOG_D(node, "wan protocol is %s", conf->wan_proto);
  LOG_D(node, "wan default gateway is %s", conf->gateway);
  LOG_D(node, "connect state is  %s", conf->state);
}

void ubus_call_status(Node &node, BusConnection &ctx, uint32_t id, detect_conf_t *conf) {
  // The call's own result is not examined: the record holds what came.
  ctx.invoke(
      id, "status", nullptr,
      [&node, conf](const char *reply) { __acquire_conf(node, conf, reply); },
      UBUS_STATUS_TIMEOUT_MS);
}

int ubus_get_internet_info(Node &node, detect_conf_t *conf) {
  char wan_type[16] = {};
  if (uci_get_wan_type(node, wan_type) != 0) {
    LOG_E(node, "Failed to get wan_type...");
    return -1;
  }
  if (!conf) return -1;
  std::unique_ptr<BusConnection> ctx = node.platform.bus.connect(UBUS_STATUS_SOCKET);
  if (!ctx) {
    LOG_D(node, "Failed to connect to ubus...");
    return -1;
  }
  uint32_t id = 0;
  if (is_prefix(wan_type, "pptp") || is_prefix(wan_type, "l2tp")) {
    // Tunnels are always asked on the wan object itself.
    if (ctx->lookup_id("network.interface.wan", &id) != 0) {
      LOG_E(node, "pptp/l2tp Failed to look up network wan object...");
      return 0;
    }
    copy_bounded(conf->vpn_proto, sizeof(conf->vpn_proto), wan_type);
    ubus_call_status(node, *ctx, id, conf);
    return 0;
  }
  if (ctx->lookup_id("network.interface.internet", &id) != 0 &&
      ctx->lookup_id("network.interface.wan", &id) != 0) {
    LOG_E(node, "Failed to look up network wan object...");
    return 0;
  }
  ubus_call_status(node, *ctx, id, conf);
  if (is_prefix(wan_type, "static")) {
    // The status may still show the previous protocol for a few seconds.
    for (int i = 0; i < STATIC_RETRIES; ++i) {
      if (std::strcmp(conf->wan_proto, wan_type) == 0) break;
      LOG_E(node, "detect_conf->wan_proto is %s, proto is %s, try again", conf->wan_proto,
            wan_type);
      node.platform.kernel.usleep(STATIC_RETRY_USEC);
      if (stop_requested()) break;
      ubus_call_status(node, *ctx, id, conf);
    }
  }
  return 0;
}

void __acquire_conf_v6(Node &node, const char *reply_json) {
  if (!reply_json) return;
  ConfigState &cs = node.config;
  std::memset(cs.wanv6_state, 0, sizeof(cs.wanv6_state));
  JsonPtr reply = parse_json_reply(reply_json, std::strlen(reply_json));
  const char *state = json_string_member(reply.get(), "state");
  if (!state) state = state_from_flags(reply.get());
  if (state) copy_bounded(cs.wanv6_state, sizeof(cs.wanv6_state), state);

  if (std::strcmp(cs.wanv6_state, "connected") == 0) {
    // Restart lanv6 once per connected period so it takes the new prefix.
    if (cs.lanv6_reset_done == 0) {
      LOG_E(node, "wanv6 is up, need reset lanv6...");
      run_cmd(node, "ubus call network.interface.lanv6 down");
      run_cmd(node, "sleep 1");
      run_cmd(node, "ubus call network.interface.lanv6 up");
    }
    cs.lanv6_reset_done = 1;
  } else {
    cs.lanv6_reset_done = 0;
    run_cmd(node, "ubus call network.interface.lanv6 down");
  }
}

int ubus_get_internet_v6_info(Node &node) {
  std::unique_ptr<BusConnection> ctx = node.platform.bus.connect(UBUS_STATUS_SOCKET);
  if (!ctx) {
    LOG_D(node, "Failed to connect to ubus...");
    return -1;
  }
  uint32_t id = 0;
  if (ctx->lookup_id("network.interface.wanv6", &id) != 0) return 0;
  ctx->invoke(
      id, "status", nullptr, [&node](const char *reply) { __acquire_conf_v6(node, reply); },
      UBUS_STATUS_TIMEOUT_MS);
  return 0;
}

}  // namespace portelect
