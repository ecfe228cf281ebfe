// The per-cycle status machine: refreshes the WAN status, decides whether the
// connection is up, publishes it and re-lays the ports on a change.
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/detect.h"
#include "portelect/live.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "portelect/switch.h"

namespace portelect {

namespace {

// Selections in a row with the lease behind no answering port before the
// dial is restarted: the first one also asks for the gateway's address.
constexpr int LEASE_UNPLACED_RESTART = 2;

const char *status_text(int status) { return status == STATUS_UP ? "UP" : "DOWN"; }

// Mode 3 unless the ISP VLAN is plainly off: an unreadable switch counts as on.
int clear_mode(int vlan_enable) { return vlan_enable != 0 ? SET_FLAG_VLAN_CLEAR : SET_FLAG_NORMAL; }

int dial_status_from_states(DetectState &d, const char *wanv6_state) {
  const char *state = d.detect_conf.state;
  if (std::strcmp(state, "connected") == 0 || std::strncmp(wanv6_state, "connected", 9) == 0) {
    d.connecting_seen = 0;
    return 1;
  }
  if (std::strcmp(state, "disconnected") == 0 || std::strcmp(state, "disconnecting") == 0) return 0;
  if (std::strcmp(state, "connecting") == 0) {
    // A connection that was up survives one "connecting" run, not two.
    if (d.connecting_seen == 1) {
      d.connecting_seen = 0;
      return 0;
    }
    int dial = d.last_dial_status != 0 ? 1 : 0;
    d.connecting_seen = dial;
    return dial;
  }
  return d.last_dial_status;
}

// What took the connection down, for the status object.
StatusRule down_rule(int connect_status, int have_wan_dev, bool vpn_ended, int is_static) {
  if (connect_status != 1) return StatusRule::LinkLost;
  if (have_wan_dev != 1) {
    if (vpn_ended) return StatusRule::VpnEnded;
    return is_static ? StatusRule::GatewayLost : StatusRule::NoAnswer;
  }
  return StatusRule::Disconnected;
}

// The table entry of the forced name; null when there is none.
if_info *forced_entry(Node &node) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(node.ports.if_array[i].name, node.core.force_wan_name) == 0)
      return &node.ports.if_array[i];
  return nullptr;
}

// Whether the selection by name would make the forced entry the WAN: it
// counts with the IPv4 answer, or with the IPv6 answer as the first entry
// that has one. Anything else would lay the uplink into br-lan or empty
// br-wan. A pending force reads the entry's answer afresh: while the node is
// up, or another port answered first, nothing else probes it.
bool force_makes_it_wan(Node &node, if_info *forced, bool probe_now) {
  unsigned flags = 0;
  if (probe_now) {
    if (get_if_priv_flag(node, forced->name, &flags) != 0) return false;
    forced->probe_seen = flags & PRIV_FLAG_DETECT_MASK;
    proto_is_set(node, forced, flags);
  }
  if (forced->wanv4 == 1) return true;
  if (forced->wanv6 != 1) return false;
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].wanv6 == 1) return &node.ports.if_array[i] == forced;
  return false;
}

// Applies the forced WAN interface once its entry answers; until then the
// layout stays as it is and the force is pending. True when applied.
bool apply_force(Node &node) {
  DetectState &d = node.detect;
  if_info *forced = forced_entry(node);
  if (!forced || !force_makes_it_wan(node, forced, d.force_pending == 1)) {
    if (d.force_pending == 0) {
      LOG_E(node, "force_wan %s: no answer seen on it, the layout stays until it answers",
            node.core.force_wan_name);
      note_status_rule(node, StatusRule::ForcePending);
    }
    d.force_pending = 1;
    return false;
  }
  d.force_pending = 0;
  apply_forced_layout(node, node.core.force_wan_name);
  note_status_rule(node, StatusRule::Forced);
  d.auto_detect = 0;
  return true;
}

// Within the still world's budget only; the ports whose gateway did not
// answer stay out of br-wan for the redial. False when held.
bool restart_dial(Node &node, DialRestartReason reason) {
  DetectState &d = node.detect;
  if (!live_restart_allowed(node)) return false;
  LOG_E_AS(node, "update_detect_status", "restart the dial again.");
  clear_interface_status(node, 0);
  live_hold_out(node);
  ask_manager_redial(node);
  ++d.dial_restarts;
  d.live.redialled = 1;
  d.dial_restart_uptime = node.core.last_uptime;
  d.dial_restart_reason = reason;
  return true;
}

// The WAN entry chosen by the probes; -1 when there is none.
int wan_entry_index(Node &node) {
  const int n = if_array_walk_len(node);
  for (int i = 0; i < n; ++i)
    if (node.ports.if_array[i].is_wan == 1) return i;
  return -1;
}

// The entry the WAN search found (the recorded WAN port), and whether it is
// the only one in br-wan with link: then its gateway is surely the dead one.
int searched_entry_index(Node &node, bool *alone) {
  const int n = if_array_walk_len(node);
  int found = -1, linked = 0;
  for (int i = 0; i < n; ++i) {
    const if_info &e = node.ports.if_array[i];
    if (e.bridgePort == BRIDGE_PORT_WAN && e.carrier != 0) ++linked;
    if (found < 0 && e.wanv4 == 1) found = i;
  }
  *alone = linked == 1;
  return found;
}

// A held force ends: the search starts again from a reset layout.
void end_held_force(Node &node) {
  DetectState &d = node.detect;
  d.last_status = STATUS_DOWN;
  note_status_rule(node, StatusRule::ForcedRemoved);
  clear_interface_status(node, d.last_is_static);
  d.auto_detect = 1;
}

}  // namespace

int clear_interface_status(Node &node, int is_static) {
  int vlan_enable = uci_get_vlan_enable(node);
  if (is_static == 1) {
    mv_all_if_br_wan(node);
    return 1;
  }
  LOG_E(node, " is not static, clear dialed flag");
  clear_dialed_flag(node);
  mv_all_if_br_wan(node);
  set_switch_vlan(node, clear_mode(vlan_enable));
  clear_detect_marks(node);
  return 1;
}

int update_detect_status(Node &node, int reload) {
  DetectState &d = node.detect;
  CoreState &core = node.core;

  if (core.force_wan_changed == 0 && forced_entry_lost(node)) {
    // Nothing is left to hold: the force ends as a call naming an unknown
    // interface ends it, and the search starts again from a reset layout.
    // A name that waits for its answer (a later call) waits on.
    if (d.force_pending == 1) {
      LOG_E(node, "force_wan: the interface held forced is no longer in the table, that force ends");
    } else {
      LOG_E(node, "force_wan %s: no such interface any more, the force ends", core.force_wan_name);
      std::memset(core.force_wan_name, 0, sizeof(core.force_wan_name));
    }
    d.forced_index = -1;
    end_held_force(node);
  }

  if (core.force_wan_changed == 1) {
    core.force_wan_changed = 0;
    const bool was_pending = d.force_pending == 1;
    d.force_pending = 0;  // a new name starts from its last probe
    if (core.force_wan_name[0] != '\0') {
      if (apply_force(node)) return hold_forced_wan(node);
      // Pending: a force in effect stays so, otherwise detection goes on.
      if (d.auto_detect == 0) return hold_forced_wan(node);
    } else if (!was_pending || d.auto_detect == 0) {
      // The forced WAN was removed: search again from a reset layout. A
      // pending name may stand over an earlier force still held; the
      // removal ends that one too.
      end_held_force(node);
    } else {
      // A force that never applied is dropped: nothing to undo.
      note_status_rule(node, StatusRule::ForcedRemoved);
    }
  } else if (d.force_pending == 1) {
    if (apply_force(node) || d.auto_detect == 0) return hold_forced_wan(node);
  } else if (d.auto_detect == 0) {
    // The force is a layout held: laid again after any re-layout.
    return hold_forced_wan(node);
  }

  const bool vpn_before = d.detect_conf.vpn_proto[0] != '\0';
  int vlan_enable = uci_get_vlan_enable(node);

  std::memset(&d.detect_conf, 0, sizeof(d.detect_conf));
  ubus_get_internet_info(node, &d.detect_conf);
  ubus_get_internet_v6_info(node);

  // The kept port has no answer for a new protocol, and its cable may be
  // gone: a change of protocol resets the layout, as a lost link does.
  if (wan_protocol_changed(node) && wan_port_laid_out(node)) {
    LOG_E(node, "the WAN protocol is now %s: search again", d.detect_conf.wan_proto);
    note_status_rule(node, StatusRule::ProtocolChanged);
    clear_interface_status(node, 0);
    d.last_status = STATUS_DOWN;
    d.last_wan_link_status = 0;
  }

  const bool vpn_now = d.detect_conf.vpn_proto[0] != '\0';
  live_world_check(node, d.detect_conf.wan_proto, reload);
  d.live.redialled = 0;
  int connect_status = get_br_wan_carrier(node);
  const int is_static = wan_proto_is_static(d.detect_conf) ? 1 : 0;
  int have_wan_dev = 0;
  int dial_status = 0;

  if (is_static) {
    LOG_D(node, "handle static method now");
    // On the first static run after another protocol the gateway is not
    // probed yet.
    if (d.last_is_static == 1) {
      have_wan_dev = live_static_probe(node);
      update_wan_link_status(node);
      if (have_wan_dev == 0 && get_wan_link_status(node) != 1)
        set_switch_vlan(node, clear_mode(vlan_enable));
    }
    dial_status = 1;
  } else if (std::strcmp(d.detect_conf.wan_proto, "none") == 0) {
    LOG_E(node, "unluck,get protocol none!!use last status.");
    dial_status = d.last_dial_status;
    have_wan_dev = d.last_have_wan_dev;
    // A passing glitch, not a lasting state.
    if (live_proto_none_expired(node)) {
      dial_status = 0;
      d.live.down_rule = StatusRule::NoProtocol;
    }
  } else {
    if (d.last_status == STATUS_DOWN || reload != 0) {
      get_wan_if(node, &have_wan_dev);
    } else {
      have_wan_dev = d.last_is_static == 0 ? 1 : 0;
      // Connected: the kernel's ARP table tells a gateway gone.
      if (have_wan_dev == 1 && live_gateway_lost(node)) {
        have_wan_dev = 0;
        d.live.down_rule = StatusRule::GatewayUnanswered;
      }
    }
    dial_status = dial_status_from_states(d, node.config.wanv6_state);
  }

  const bool vpn_ended = vpn_before && !vpn_now;
  if (vpn_ended) {
    LOG_E(node, "from vpn to none vpn.");
    have_wan_dev = 0;
  }

  d.last_is_static = is_static;
  d.last_dial_status = dial_status;
  d.last_have_wan_dev = have_wan_dev;

  const int ether_status =
      (connect_status == 1 && have_wan_dev == 1 && dial_status == 1) ? STATUS_UP : STATUS_DOWN;
  const int wan_link = get_wan_link_status(node);
  const int old_status = d.last_status;
  const int last_link = d.last_wan_link_status;

  LOG_D(node,
        "portElect reasult : ConnectStatus=%d, haveWanDev=%d, dial_status=%d,last_status=%s, "
        "ether_status=%s, last_wan_link_status=%d, wan_link_status=%d",
        connect_status, have_wan_dev, dial_status, status_text(old_status),
        status_text(ether_status), last_link, wan_link);

  // A loss is published at once; connected only once the WAN port is laid
  // out, and never beside a layout reset for a new search.
  const bool coming_up = old_status == STATUS_DOWN && ether_status == STATUS_UP;
  const bool port_lost = last_link == 1 && wan_link == 2;
  if (ether_status == STATUS_DOWN || port_lost) save_detect_result(node, STATUS_DOWN);

  int new_status = ether_status;
  GatewayReady ready = GatewayReady::Yes;
  if (old_status == STATUS_UP && ether_status == STATUS_DOWN) {
    note_status_rule(node, down_rule(connect_status, have_wan_dev, vpn_ended, is_static));
    if (d.live.down_rule != StatusRule::None && connect_status == 1)
      note_status_rule(node, d.live.down_rule);
    if (d.live.down_rule == StatusRule::GatewayUnanswered && connect_status == 1) {
      // The search resumes, through the other ports where they have link.
      live_blame(node, wan_entry_index(node), true);
      if (!restart_dial(node, DialRestartReason::GatewayUnanswered)) {
        clear_interface_status(node, is_static);
        live_hold_out(node);
      }
    } else {
#ifndef PORTELECT_FAULT_NO_RESET_ON_LINK_LOSS  // a test build that keeps the lost layout
      if (wan_link != 1) clear_interface_status(node, is_static);
#endif
    }
  } else if (port_lost) {
    // The kept WAN port lost its link: search again.
    note_status_rule(node, StatusRule::WanPortLinkLost);
#ifndef PORTELECT_FAULT_NO_RESET_ON_LINK_LOSS
    clear_interface_status(node, is_static);
#endif
    new_status = STATUS_DOWN;
  } else if (coming_up && !is_static && (ready = live_gateway_ready(node)) != GatewayReady::Yes) {
    // Nothing is laid out on a gateway that does not answer. Twice in a
    // row, the dial is restarted with the found port held out.
    new_status = STATUS_DOWN;
    if (ready == GatewayReady::Dead) {
      note_status_rule(node, StatusRule::GatewayUnanswered);
      bool alone = false;
      live_blame(node, searched_entry_index(node, &alone), alone);
      if (++d.live.lease_dead >= LEASE_UNPLACED_RESTART &&
          restart_dial(node, DialRestartReason::GatewayUnanswered))
        d.live.lease_dead = 0;
    }
  } else if (coming_up) {
    d.live.lease_dead = 0;
    note_status_rule(node, is_static ? StatusRule::StaticGateway : StatusRule::ProbeAnswer);
    int selected = is_static ? bridge_update_port_static(node, d.detect_conf.gw_mac)
                             : update_bridge_port(node, 0, nullptr);
    if (selected != 0)
      set_wan_link_status(node, 1);
    else
      new_status = STATUS_DOWN;  // no WAN port laid out; the next run retries
    // A lease that stays behind none of the answering ports never will be:
    // a new dial from a reset layout gets one that a port's answer places.
    if (d.lease_unplaced >= LEASE_UNPLACED_RESTART) {
      d.lease_unplaced = 0;
      restart_dial(node, DialRestartReason::LeaseUnplaced);
    }
    run_cmd(node, "/etc/init.d/iptv reload &");
    run_cmd(node, "/etc/init.d/qos reload &");
  }
  d.last_wan_link_status = wan_link;
  save_detect_result(node, new_status);

  if (failover_due(node, new_status, wan_link, is_static, vlan_enable)) {
    // A search with a new dial, so that the port that answered is heard now.
    note_status_rule(node, StatusRule::Failover);
    // Beyond the still world's budget of redials, the search all the same.
    if (!restart_dial(node, DialRestartReason::Failover)) clear_interface_status(node, 0);
    // Nothing is kept now: the next port found is no lost link.
    d.last_wan_link_status = 0;
  } else if (have_wan_dev == 0 && dial_status == 1 && old_status == STATUS_DOWN && !is_static) {
    restart_dial(node, DialRestartReason::NoAnswer);
  }
  // A redial reset the layout: no port is kept any more, so the next run's
  // answer on another port is a new choice, not a kept port's loss.
  if (d.live.redialled != 0) d.last_wan_link_status = get_wan_link_status(node);

  d.last_status = new_status;
  return 1;
}

}  // namespace portelect
