// One detection cycle per timer expiry: decide whether this node detects its
// WAN port at all, re-lay the node when that decision changes, then hand over
// to the status machine or to plain port upkeep.
#include <cstdint>
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "portelect/switch.h"

namespace portelect {
namespace {

// Seconds a reload request waits for the configuration change to settle.
constexpr uint32_t RELOAD_SETTLE_S = 7;

// Whole seconds of uptime as a signed 32-bit number; false when unreadable.
bool uptime_seconds(Node &node, int32_t *out) {
  long s = 0;
  if (node.platform.kernel.uptime(&s) != 0) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(s));
  return true;
}

// Seconds still to wait for a request made at reload_time.
uint32_t settle_wait(Node &node, int reload_time) {
  if (reload_time == 0) return RELOAD_SETTLE_S;
  int32_t now = 0;
  if (!uptime_seconds(node, &now) ||
      static_cast<uint32_t>(now) < static_cast<uint32_t>(reload_time))
    return RELOAD_SETTLE_S;
  auto left = static_cast<int32_t>(static_cast<uint32_t>(reload_time) + RELOAD_SETTLE_S -
                                   static_cast<uint32_t>(now));
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// The own mode option into a cleared 16-byte buffer (empty when unreadable).
void read_mode(Node &node, char mode[16]) {
  std::memset(mode, 0, 16);
  uci_get_detect_mode(node, mode, 16);
}

// Every port is in br-lan: the node has no WAN port, so it is not connected
// either, and a later search starts from DOWN.
void no_wan_port(Node &node) {
  node.detect.last_status = STATUS_DOWN;
  save_detect_result(node, STATUS_DOWN);
}

}  // namespace

int check_test_mode(Node &node) {
  char mode[16];
  read_mode(node, mode);
  node.core.test_mode = std::strncmp(mode, "test1", 5) == 0 ? 1 : 0;
  if (node.core.test_mode == 0) return 0;
  note_status_rule(node, StatusRule::TestMode);
  mv_all_if_br_lan(node);
  set_switch_vlan(node, SET_FLAG_APMODE_OR_RE);
  no_wan_port(node);
  return 1;
}

int port_elect_need_detect(Node &node) {
  CoreState &core = node.core;
  if (core.apmode_cached == -1) {
    // Read once: a later change of the mode takes effect after a restart.
    char mode[16];
    read_mode(node, mode);
    core.apmode_cached = std::strncmp(mode, "apmode", 6) == 0 ? 1 : 0;
  }
  if (core.apmode_cached == 1) {
    core.no_detect_reason = NoDetectReason::ApMode;
    return 0;
  }

  // The neighbour test keeps state, so it is consulted only when not bound.
  if (get_binding_status(node) == 0 && has_neigh_packets(node) == 0) {
    LOG_D(node, "get_binding_status false and has_neigh_packets false.");
    core.no_detect_reason = NoDetectReason::None;
    return 1;
  }
  if (get_binding_status(node) != 1) {
    core.no_detect_reason = NoDetectReason::MeshNeighbour;
    return 0;
  }

  char role[16] = {};
  core.no_detect_reason = NoDetectReason::MeshRole;
  if (get_current_role(node, role) != 0) {
    LOG_E(node, "Get role error.");
    return 0;
  }
  if (std::strcmp(role, "AP") != 0) return 0;
  core.no_detect_reason = NoDetectReason::None;
  return 1;
}

void enter_detect_mode(Node &node) {
  clear_dialed_flag(node);
  mv_all_if_br_wan(node);
  if (uci_get_vlan_enable(node) == 1) {
    // The detection module has to know the ISP VLAN to see its answers.
    int id = uci_get_vlan_id(node);
    run_cmd(node, "echo %d > /proc/portelect/isp_vid", id);
    set_switch_vlan(node, SET_FLAG_VLAN_CLEAR);
  } else {
    set_switch_vlan(node, SET_FLAG_NORMAL);
  }
  clear_detect_marks(node);
}

void leave_detect_mode(Node &node) {
  clear_dialed_flag(node);
  mv_all_if_br_lan(node);
  load_mod_lan(node);
  no_wan_port(node);
}

void port_elect_handle_timeout(Node &node) {
  CoreState &core = node.core;
  int reload_flag = 0;
  int reload_time = 0;

  // Test mode replaces the whole cycle, polling and reload handling included.
  if (check_test_mode(node) == 1) return;

  // At most one cycle per second of uptime.
  int32_t now = 0;
  if (!uptime_seconds(node, &now)) {
    LOG_D(node, "get uptime failed.");
    return;
  }
  if (now <= core.last_uptime) return;
  core.last_uptime = now;

  hold_layout(node);
  poll_port_status(node);
  take_reload_request(node, &reload_flag, &reload_time);
  const int was_detecting = core.last_need_detect;

  if (reload_flag == 1) {
    uint32_t wait = settle_wait(node, reload_time);
    if (wait > 0) {
      // A stop cuts the wait short, before or during it, and ends the cycle:
      // the daemon is going, so the node is not re-laid now. With no wait
      // due the cycle completes, as any running cycle does.
      if (stop_requested()) return;
      unsigned left = node.platform.kernel.sleep(wait);
      if (left > 0 && stop_requested()) return;
    }
    // Forces the change path, so a detecting node is re-laid completely.
    core.last_need_detect = 0;
  }

  int need = port_elect_need_detect(node);
  // A reload that finds detection no longer needed (the node was bound as a
  // range extender, or a mesh neighbour showed, meanwhile) must still leave
  // the detecting layout: forcing the change path above only covers a node
  // that goes on detecting.
  const bool reload_ends_detection = reload_flag == 1 && was_detecting == 1 && need == 0;
  if (need != core.last_need_detect || reload_ends_detection) {
    LOG_E(node, "we are changing role now, reload network config boot[%d].", core.first_cycle_done);
    note_status_rule(node, reload_flag == 1 ? StatusRule::Reload
                           : need == 1      ? StatusRule::DetectionOn
                                            : StatusRule::DetectionOff);
    // On the very first cycle main has just laid the node out.
    if (core.first_cycle_done == 1) bridge_handle_init(node);
    if (need == 1) {
      enter_detect_mode(node);
      core.last_need_detect = 1;
      core.first_cycle_done = 1;
      update_detect_status(node, reload_flag);
    } else {
      leave_detect_mode(node);
      core.last_need_detect = need;
      core.first_cycle_done = 1;
      update_port_status(node);
    }
    return;
  }

  core.first_cycle_done = 1;
  if (need == 1)
    update_detect_status(node, reload_flag);
  else
    update_port_status(node);
}

}  // namespace portelect
