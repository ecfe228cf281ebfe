// The WAN connection is run by the network service; its interface objects
// tell over ubus what it is doing. Each query uses a connection of its own.
#include "src/config/wan_status.h"

#include <cstring>
#include <functional>
#include <vector>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/log.h"
#include "src/config/blobmsg_size.h"
#include "src/config/json_text.h"
#include "src/config/text_util.h"

namespace portelect {
namespace {

// Bounds the wait for a static setup: 8 pauses of 500000 microseconds make at most 4 seconds of
// sleep, with the time of the status calls on top.
constexpr int STATIC_RETRIES = 8;
constexpr unsigned STATIC_RETRY_USEC = 500000;

// A status reply's members as the IPv4 record takes them: "state" and
// "proto", and of each element of "route" its "target" and "nexthop".
// Both also take "up" and "pending", which a stock network service gives
// instead of "state".
enum { FIELD_STATE, FIELD_PROTO };
enum { FLAG_UP, FLAG_PENDING };
enum { ROUTE_TARGET, ROUTE_NEXTHOP };
const ReplyQuery &v4_query() {
  static const ReplyQuery q{{"state", "proto"}, {"up", "pending"}, "route", {"target", "nexthop"}};
  return q;
}
const ReplyQuery &v6_query() {
  static const ReplyQuery q{{"state"}, {"up", "pending"}, nullptr, {}};
  return q;
}

// Gives null for a missing object, a non-object, a missing key or a member of another type, so the
// caller needs one test. The result is borrowed from obj and must not be used after obj is freed.
json_object *member_of_type(json_object *obj, const char *key, json_type type) {
  json_object *member = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object)) return nullptr;
  if (!json_object_object_get_ex(obj, key, &member)) return nullptr;
  return json_object_is_type(member, type) ? member : nullptr;
}

// The same members from a reply's JSON text (a connection that hands over
// only that). The pointers stay valid while reply lives.
void fields_of_json(Node &node, json_object *reply, const ReplyQuery &q, ReplyFields &out) {
  for (const char *name : q.strings) out.strings.push_back(json_string_member(reply, name));
  for (const char *name : q.booleans) {
    json_object *b = member_of_type(reply, name, json_type_boolean);
    out.booleans.push_back(b ? (json_object_get_boolean(b) ? 1 : 0) : -1);
  }
  json_object *array = q.array ? member_of_type(reply, q.array, json_type_array) : nullptr;
  out.has_array = array != nullptr;
  if (!array) return;
  // Bytes of the array not yet walked, counted as the blobmsg encoding has
  // them; only the debug line needs them.
  const bool counting = node.core.debug_logging != 0;
  size_t count = json_object_array_length(array);
  for (size_t i = 0; i < count; ++i) {
    json_object *element = json_object_array_get_idx(array, i);
    ReplyElement e;
    // only tables carry named members
    for (const char *name : q.element_strings) e.strings.push_back(json_string_member(element, name));
    if (counting) e.wire_size = blobmsg_attr_size("", element);
    out.elements.push_back(std::move(e));
  }
}

// A stock network service reports no "state", only the booleans "up" and
// "pending" (a protocol is trying). They give the same states as the
// platform's own field, so the status machine reads both alike. Null when
// the reply has no "up" either: then it is no interface status at all.
const char *state_from_flags(const ReplyFields &reply) {
  const int up = reply.booleans[FLAG_UP];
  if (up < 0) return nullptr;
  if (up == 1) return "connected";
  if (reply.booleans[FLAG_PENDING] == 1) return "connecting";
  return "disconnected";
}

// One element of "route".
void parse_route(Node &node, detect_conf_t *conf, const ReplyElement &route) {
  const char *target = route.strings[ROUTE_TARGET];
  const char *nexthop = route.strings[ROUTE_NEXTHOP];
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

void walk_routes(Node &node, detect_conf_t *conf, const std::vector<ReplyElement> &routes) {
  size_t remaining = 0;
  for (const ReplyElement &route : routes) remaining += route.wire_size;
  for (const ReplyElement &route : routes) {
    LOG_D_AS(node, "__acquire_conf", "parsing route array: %d", static_cast<int>(remaining));
    parse_route(node, conf, route);
    remaining -= route.wire_size;
  }
}

void acquire_fields(Node &node, detect_conf_t *conf, const ReplyFields &reply) {
  std::memset(conf->wan_proto, 0, sizeof(conf->wan_proto));
  copy_bounded(conf->state, sizeof(conf->state), "0.0.0.0");
  if (const char *state = reply.strings[FIELD_STATE]) {
    copy_bounded(conf->state, sizeof(conf->state), state);
    LOG_D_AS(node, "__acquire_conf", "connect state is %s", conf->state);
  } else {
    LOG_D_AS(node, "__acquire_conf", "network.interface.wan status: no state");
    if (const char *derived = state_from_flags(reply)) {
      copy_bounded(conf->state, sizeof(conf->state), derived);
      LOG_D_AS(node, "__acquire_conf", "connect state is %s (from up/pending)", conf->state);
    }
  }
  if (const char *proto = reply.strings[FIELD_PROTO]) {
    copy_bounded(conf->wan_proto, sizeof(conf->wan_proto), proto);
    LOG_D_AS(node, "__acquire_conf", "wan protocol is %s", conf->wan_proto);
  } else {
    LOG_D_AS(node, "__acquire_conf", "network.interface.wan status: no proto");
  }
  if (reply.has_array) {
    LOG_D_AS(node, "__acquire_conf", "parsing route array begin");
    walk_routes(node, conf, reply.elements);
  } else {
    LOG_D_AS(node, "__acquire_conf", "network.interface.wan status: no route");
  }
  LOG_D_AS(node, "__acquire_conf", "wan protocol is %s", conf->wan_proto);
  LOG_D_AS(node, "__acquire_conf", "wan default gateway is %s", conf->gateway);
  LOG_D_AS(node, "__acquire_conf", "connect state is  %s", conf->state);
}

void acquire_fields_v6(Node &node, const ReplyFields &reply) {
  ConfigState &cs = node.config;
  std::memset(cs.wanv6_state, 0, sizeof(cs.wanv6_state));
  const char *state = reply.strings[FIELD_STATE];
  if (!state) state = state_from_flags(reply);
  if (state) copy_bounded(cs.wanv6_state, sizeof(cs.wanv6_state), state);

  if (std::strcmp(cs.wanv6_state, "connected") == 0) {
    // Restart lanv6 once per connected period so it takes the new prefix.
    if (cs.lanv6_reset_done == 0) {
      LOG_E_AS(node, "__acquire_conf_v6", "wanv6 is up, need reset lanv6...");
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

// A "status" call whose replies go to take: taken apart by the connection
// where it can (the reply is blobmsg on the wire), else from its JSON text.
void call_status(Node &node, BusConnection &ctx, uint32_t id, const ReplyQuery &q,
                 const std::function<void(const ReplyFields &)> &take) {
  int r = ctx.invoke_fields(id, "status", q, take, UBUS_STATUS_TIMEOUT_MS);
  if (r != BusConnection::kFieldsUnsupported) return;
  ctx.invoke(
      id, "status", nullptr,
      [&](const char *reply_json) {
        if (!reply_json) return;
        // A reply that does not parse carries none of the attributes.
        JsonPtr reply = parse_json_reply(reply_json, std::strlen(reply_json));
        ReplyFields fields;
        fields_of_json(node, reply.get(), q, fields);
        take(fields);
      },
      UBUS_STATUS_TIMEOUT_MS);
}

// True when text begins with prefix; text may go on after it, so "static" also matches a longer
// type that starts that way.
bool is_prefix(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void __acquire_conf(Node &node, detect_conf_t *conf, const char *reply_json) {
  if (!reply_json || !conf) return;
  // A reply that does not parse carries none of the attributes.
  JsonPtr reply = parse_json_reply(reply_json, std::strlen(reply_json));
  ReplyFields fields;
  fields_of_json(node, reply.get(), v4_query(), fields);
  acquire_fields(node, conf, fields);
}

void ubus_call_status(Node &node, BusConnection &ctx, uint32_t id, detect_conf_t *conf) {
  // The call's own result is not examined: the record holds what came.
  call_status(node, ctx, id, v4_query(), [&node, conf](const ReplyFields &reply) {
    if (conf) acquire_fields(node, conf, reply);
  });
}

// Returns -1 when the WAN type cannot be read, conf is null or no connection is had. A result of 0
// does not prove that conf was filled: it is also returned when no interface object is found.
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
    // Set only once the object is found, so a failed lookup leaves vpn_proto alone. It takes the
    // configured type, while wan_proto comes from the reply.
    copy_bounded(conf->vpn_proto, sizeof(conf->vpn_proto), wan_type);
    ubus_call_status(node, *ctx, id, conf);
    return 0;
  }
  // The internet object is preferred. The wan object is looked up only if that fails, and id then
  // belongs to whichever lookup succeeded.
  if (ctx->lookup_id("network.interface.internet", &id) != 0 &&
      ctx->lookup_id("network.interface.wan", &id) != 0) {
    LOG_E(node, "Failed to look up network wan object...");
    return 0;
  }
  ubus_call_status(node, *ctx, id, conf);
  if (is_prefix(wan_type, "static")) {
    // The status may still show the previous protocol for a few seconds.
    for (int i = 0; i < STATIC_RETRIES; ++i) {
      // The test comes before the pause, so a first reply that already matches costs no delay.
      // With "dhcp" still reported for "static", the loop sleeps and asks again, up to 8 more
      // calls. The last answer is not compared, and the function returns 0 either way.
      if (std::strcmp(conf->wan_proto, wan_type) == 0) break;
      LOG_E(node, "detect_conf->wan_proto is %s, proto is %s, try again", conf->wan_proto,
            wan_type);
      node.platform.kernel.usleep(STATIC_RETRY_USEC);
      // Checked right after the sleep, so that a stop request does not have to wait for another
      // status call.
      if (stop_requested()) break;
      ubus_call_status(node, *ctx, id, conf);
    }
  }
  return 0;
}

void __acquire_conf_v6(Node &node, const char *reply_json) {
  if (!reply_json) return;
  JsonPtr reply = parse_json_reply(reply_json, std::strlen(reply_json));
  ReplyFields fields;
  fields_of_json(node, reply.get(), v6_query(), fields);
  acquire_fields_v6(node, fields);
}

int ubus_get_internet_v6_info(Node &node) {
  std::unique_ptr<BusConnection> ctx = node.platform.bus.connect(UBUS_STATUS_SOCKET);
  if (!ctx) {
    LOG_D(node, "Failed to connect to ubus...");
    return -1;
  }
  uint32_t id = 0;
  if (ctx->lookup_id("network.interface.wanv6", &id) != 0) return 0;
  call_status(node, *ctx, id, v6_query(),
              [&node](const ReplyFields &reply) { acquire_fields_v6(node, reply); });
  return 0;
}

}  // namespace portelect
