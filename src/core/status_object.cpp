// The status object: what the daemon sees and why it chose, for people and
// tools, built from the state the modules already keep.
#include "portelect/status_object.h"

#include <cstdio>
#include <vector>

#include "portelect/detect.h"
#include "portelect/live.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "src/core/json_writer.h"

namespace portelect {
namespace {

// ubus's UBUS_STATUS_UNKNOWN_ERROR.
constexpr int STATUS_REPLY_FAILED = 9;
// The broker takes an event at once; a stuck one must not hold the cycle.
constexpr int STATUS_EVENT_TIMEOUT_MS = 3000;

const char *status_text(int status) { return status == STATUS_UP ? "UP" : "DOWN"; }

const char *reason_text(NoDetectReason reason) {
  switch (reason) {
    case NoDetectReason::ApMode:
      return "AP mode";
    case NoDetectReason::MeshRole:
      return "mesh role";
    case NoDetectReason::MeshNeighbour:
      return "mesh neighbour";
    case NoDetectReason::None:
      break;
  }
  return "not decided";
}

bool detecting(const Node &node) {
  return node.core.test_mode == 0 && node.core.last_need_detect == 1;
}

// Why the node does not detect; empty while it does.
const char *not_detecting_text(const Node &node) {
  if (node.core.test_mode != 0) return "test mode";
  if (detecting(node)) return "";
  return reason_text(node.core.no_detect_reason);
}

// The WAN entry: the first chosen by the probes, else, under the static
// protocol, the first kept by its gateway; -1 when there is none.
int wan_index(const Node &node) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].is_wan == 1) return i;
  if (!wan_proto_is_static(node.detect.detect_conf)) return -1;
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].dialed == 1) return i;
  return -1;
}

void write_wan(const Node &node, JsonWriter &w) {
  const int i = wan_index(node);
  const detect_conf_t &conf = node.detect.detect_conf;
  const if_info *wan = i >= 0 ? &node.ports.if_array[i] : nullptr;
  w.begin_object("wan");
  w.string("device", wan ? wan->name : "", IFNAME_SIZE);
  w.integer("port", wan ? wan->utp_port_id : -1);
  w.string("proto", conf.wan_proto, sizeof(conf.wan_proto));
  w.string("state", conf.state, sizeof(conf.state));
  w.string("gateway", conf.gateway, sizeof(conf.gateway));
  w.string("gateway_mac", conf.gw_mac, sizeof(conf.gw_mac));
  // The kernel's last word on the gateway, and the one found dead.
  static const char *const GATEWAY_STATES[] = {"unknown", "answers", "unanswered"};
  const LiveState &live = node.detect.live;
  w.string("gateway_answers", GATEWAY_STATES[live.gateway_state % 3], 16);
  w.string("dead_gateway", live.dead_gateway, sizeof(live.dead_gateway));
  w.end_object();
}

void write_ports(const Node &node, JsonWriter &w) {
  w.begin_array("ports");
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i) {
    const if_info &e = node.ports.if_array[i];
    w.begin_object();
    w.integer("port", e.utp_port_id);
    w.string("device", e.name, IFNAME_SIZE);
    w.boolean("link", e.carrier != 0);
    // The bridge the kernel has the port in: the network service may have
    // re-made a bridge since the daemon's last move.
    char master[IFNAME_SIZE];
    const bool in_bridge = bridge_master_of(node, e.name, master, sizeof(master)) == 1;
    w.string("bridge", in_bridge ? master : "", IFNAME_SIZE);
    w.boolean("dhcp", (e.probe_seen & PRIV_FLAG_DHCP) != 0);
    w.boolean("pado", (e.probe_seen & PRIV_FLAG_PADO) != 0);
    w.boolean("ra", (e.probe_seen & PRIV_FLAG_RA) != 0);
    w.boolean("dialed", e.dialed != 0);
    w.boolean("is_wan", e.is_wan == 1);
    w.boolean("held_out", live_held_out(node, e));
    w.end_object();
  }
  w.end_array();
}

// The rule texts, in the order of StatusRule; some name the port of the
// change, one the reason detection stopped.
enum class RuleTail { None, Port, Reason };
struct RuleText {
  const char *text;
  RuleTail tail;
};
constexpr RuleText RULE_TEXTS[] = {
    {"re-laid", RuleTail::None},  // a layout step outside the status machine
    {"probe answer on port", RuleTail::Port},
    {"static gateway behind port", RuleTail::Port},
    {"forced", RuleTail::None},
    {"forced WAN removed", RuleTail::None},
    {"link lost", RuleTail::None},
    {"link lost on port", RuleTail::Port},
    {"no probe answer", RuleTail::None},
    {"static gateway lost", RuleTail::None},
    {"connection down", RuleTail::None},
    {"VPN ended", RuleTail::None},
    {"detection started", RuleTail::None},
    {"detection stopped:", RuleTail::Reason},
    {"reload", RuleTail::None},
    {"test mode", RuleTail::None},
    {"forced, pending", RuleTail::None},
    {"lease behind no port that answered", RuleTail::None},
    {"gateway unanswered", RuleTail::None},
    {"no protocol", RuleTail::None},
    {"PPPoE peer behind no port that answered", RuleTail::None},
    {"protocol changed", RuleTail::None},
    {"failover: another port answered", RuleTail::None},
};
static_assert(sizeof(RULE_TEXTS) / sizeof(RULE_TEXTS[0]) ==
                  static_cast<size_t>(StatusRule::Failover) + 1,
              "one text per rule");

// A dial restart's reason reads as the rule of the same name.
const char *dial_reason_text(DialRestartReason reason) {
  switch (reason) {
    case DialRestartReason::NoAnswer:
      return RULE_TEXTS[static_cast<size_t>(StatusRule::NoAnswer)].text;
    case DialRestartReason::LeaseUnplaced:
      return RULE_TEXTS[static_cast<size_t>(StatusRule::LeaseUnplaced)].text;
    case DialRestartReason::GatewayUnanswered:
      return RULE_TEXTS[static_cast<size_t>(StatusRule::GatewayUnanswered)].text;
    case DialRestartReason::ForcedMove:
      return "forced onto another port";
    case DialRestartReason::Failover:
      return RULE_TEXTS[static_cast<size_t>(StatusRule::Failover)].text;
    case DialRestartReason::None:
      break;
  }
  return "";
}

// 0 nothing forced, 1 a force waits for its entry's answer, 2 in effect.
int force_state(const Node &node) {
  if (node.core.force_wan_name[0] == '\0') return 0;
  return node.detect.force_pending == 1 ? 1 : 2;
}

// The rule text of a change; port is the WAN port it concerns.
void format_rule(const Node &node, StatusRule rule, int port, char *out, size_t cap) {
  const RuleText &r = RULE_TEXTS[static_cast<size_t>(rule)];
  if (r.tail == RuleTail::Port)
    std::snprintf(out, cap, "%s %d", r.text, port);
  else if (r.tail == RuleTail::Reason)
    std::snprintf(out, cap, "%s %s", r.text, not_detecting_text(node));
  else
    std::snprintf(out, cap, "%s", r.text);
}

}  // namespace

int status_json(const Node &node, char *buf, size_t cap) {
  const StatusState &s = node.status;
  JsonWriter w(buf, cap);
  w.begin_object();
  w.integer("result", node.detect.saved_result);
  w.string("status", status_text(node.detect.last_status), 8);
  w.integer("switch_mode", node.sw.mode_in_force);
  w.integer("requested_mode", node.sw.requested_flag);
  write_wan(node, w);
  w.string("forced_wan", node.core.force_wan_name, IFNAME_SIZE);
  w.boolean("force_pending", force_state(node) == 1);
  w.boolean("detecting", detecting(node));
  w.string("not_detecting", not_detecting_text(node), 32);
  write_ports(node, w);
  const DetectState &d = node.detect;
  w.begin_object("dial_restarts");
  w.integer("count", d.dial_restarts);
  w.integer("uptime", d.dial_restart_uptime);
  w.string("reason", dial_reason_text(d.dial_restart_reason), 32);
  // In a still world the restarts stop at a bound: how far, and whether held.
  w.integer("since_change", d.live.still_restarts);
  w.boolean("held", d.live.restarts_held != 0);
  w.end_object();
  w.begin_object("change");
  w.integer("uptime", s.change_uptime);
  w.string("old", status_text(s.change_old), 8);
  w.string("new", status_text(s.change_new), 8);
  w.string("rule", s.change_rule, sizeof(s.change_rule));
  w.end_object();
  w.end_object();
  return w.ok() ? static_cast<int>(w.size()) : -1;
}

int handle_status(Node &node, const char *, std::string &reply_json) {
  char buf[STATUS_JSON_MAX];
  int len = status_json(node, buf, sizeof(buf));
  if (len < 0) return STATUS_REPLY_FAILED;
  reply_json.assign(buf, static_cast<size_t>(len));
  return 0;
}

void status_object_register(Node &node, BusService &service) {
  std::vector<BusMethod> methods(1);
  methods[0].name = "status";
  methods[0].reply_handler = [&node](const char *msg, std::string &reply) {
    return handle_status(node, msg, reply);
  };
  int ret = service.add_object(STATUS_OBJECT, STATUS_OBJECT, methods);
  if (ret < 0) {
    LOG_E(node, "Failed to add object %s: %s", STATUS_OBJECT, service.strerror(ret).c_str());
    return;
  }
  long uptime = 0;
  if (node.platform.kernel.uptime(&uptime) == 0) node.status.change_uptime = uptime;
  node.status.events = &service;
}

void status_object_unregister(Node &node) { node.status.events = nullptr; }

void status_check_change(Node &node) {
  StatusState &s = node.status;
  const StatusRule rule = s.rule;
  s.rule = StatusRule::None;
  const int status = node.detect.last_status;
  const int index = wan_index(node);
  const int port = index >= 0 ? node.ports.if_array[index].utp_port_id : -1;
  const int force = force_state(node);
  const bool changed = status != s.seen_status || index != s.seen_wan_index ||
                       port != s.seen_wan_port || force != s.seen_force;
  // A dial restart is told by the event, with its own count and reason.
  if (!changed && node.detect.dial_restarts == s.seen_dial_restarts) return;
  s.seen_dial_restarts = node.detect.dial_restarts;

  if (changed) {
    // A lost port is named by the port it was.
    format_rule(node, rule, rule == StatusRule::WanPortLinkLost ? s.seen_wan_port : port,
                s.change_rule, sizeof(s.change_rule));
    s.change_old = s.seen_status;
    s.change_new = status;
    s.change_uptime = node.core.last_uptime;
    s.seen_status = status;
    s.seen_wan_index = index;
    s.seen_wan_port = port;
    s.seen_force = force;
  }

  if (!s.events) return;
  char buf[STATUS_JSON_MAX];
  if (status_json(node, buf, sizeof(buf)) < 0) return;
  int ret = s.events->send_event(STATUS_OBJECT, buf, STATUS_EVENT_TIMEOUT_MS);
  if (ret != 0) LOG_D(node, "send event %s failed: %d", STATUS_OBJECT, ret);
}

}  // namespace portelect
