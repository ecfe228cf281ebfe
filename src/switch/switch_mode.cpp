// The switch VLAN mode driver: the single entry through which the daemon
// changes the switch layout, the writers of modes 0 and 2, the interface
// names published to the board profile and the restart of the services that
// depend on them.
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "vlan_table.h"

namespace portelect {

namespace {

// Loads the table into the switch and does not wait for it.
void load_table_background(Node &node) { switch_load(node, true); }

// Runs a fixed command and logs it at debug level, as "cmd is ...".
template <typename... A>
void run_logged(Node &node, const char *fn, const char *fmt, const A &...a) {
  char cmd[CMD_BUF_SIZE];
  if (cmd_format(node, cmd, CMD_BOUND, fmt, a...) != 0) return;
  run_line(node, cmd);
  LOG_D_AS(node, fn, "cmd is %s", cmd);
}

// What a mode's table is laid out from: the ISP VLAN id (modes 3 and 4),
// the table itself (mode 3 reloads it and renames its devices) and the WAN
// entry (modes 1 and 4: which entries are marked as the WAN).
struct ModeInputs {
  int generation = 0;
  int vid = 0;
  unsigned wan_marks = 0;
};

ModeInputs mode_inputs(Node &node, int set_flag) {
  ModeInputs in;
  in.generation = node.sw.table_generation;
  if (set_flag == SET_FLAG_VLAN_CLEAR || set_flag == SET_FLAG_VLAN_DIALED)
    in.vid = uci_get_vlan_id(node);
  if (set_flag == SET_FLAG_DIALED || set_flag == SET_FLAG_VLAN_DIALED) {
    const int n = if_array_walk_len(node);
    for (int i = 0; i < n && i < 16; ++i) {
      if (node.ports.if_array[i].is_wan == 1) in.wan_marks |= 1u << i;
      if (node.ports.if_array[i].dialed != 0) in.wan_marks |= 1u << (16 + i);
    }
  }
  return in;
}

// The rule kept: a mode already in place is laid again only when what it
// depends on changed (mode 3: the ISP VLAN id or a rebuilt table; modes 1
// and 4: the WAN entry, and for 4 the id). Modes 0 and 2 depend on nothing
// that a repeat could change.
bool mode_in_place(const Node &node, int set_flag, const ModeInputs &in) {
  const SwitchState &sw = node.sw;
  if (set_flag != sw.last_flag) return false;
  switch (set_flag) {
    case SET_FLAG_VLAN_CLEAR:
      return in.vid == sw.applied_vid && in.generation == sw.applied_generation;
    case SET_FLAG_DIALED:
      return in.wan_marks == sw.applied_wan_marks;
    case SET_FLAG_VLAN_DIALED:
      return in.wan_marks == sw.applied_wan_marks && in.vid == sw.applied_vid;
    default:
      return true;
  }
}

void record_inputs(Node &node, const ModeInputs &in) {
  SwitchState &sw = node.sw;
  // A table that could not be reloaded is not in place: the next call lays it.
  sw.applied_generation = sw.table_reload_failed ? -1 : in.generation;
  sw.applied_vid = in.vid;
  sw.applied_wan_marks = in.wan_marks;
}

}  // namespace

void uci_set_switch_noarmal(Node &node) {
  if (if_array_reload(node) != 0) {
    LOG_E(node, "get the if array failed.");
    return;
  }
  vlan_table::write_per_port_layout(node, __func__);
  bridge_delete_unuse_add_use(node, 0);
  set_guest_vlan(node, 0);
}

void uci_set_switch_apmode_or_re(Node &node) {
  char mode[16] = {};
  uci_get_detect_mode(node, mode, sizeof(mode));
  const bool apmode = std::strncmp(mode, "apmode", 6) == 0;

  if (if_array_reload(node) != 0) {
    LOG_E(node, "get the if array failed.");
    return;
  }
  vlan_table::write_per_port_layout(node, __func__);
  bridge_delete_unuse_add_use(node, 1);
  // An access point carries no guest VLAN of its own.
  if (!apmode) set_guest_vlan(node, 2);
  run_cmd(node, "sh /usr/lib/portElect/portVlanMemberUpdate.sh RE");
}

void set_profile_interfaces(Node &node) {
  const int n = vlan_table::profile_port_count(node);
  for (int k = 0; k < n; ++k) {
    const char *name = node.ports.if_array[k].name;
    // After a failed table reload the entries hold no names, and blanking
    // every port in the profile would only spread the failure. Otherwise an
    // empty entry (fewer detection devices than profile ports) is published
    // empty too, so that no stale name stays behind.
    if (node.sw.table_reload_failed && name[0] == '\0') continue;
    run_logged(node, __func__, "uci -c /etc/profile.d set interfaces.@interface[%d].name=%s", k,
               name);
  }
  run_cmd(node, "uci -c /etc/profile.d commit interfaces");
}

void reload_related_process(Node &node, int set_flag) {
  const int old = node.sw.last_flag;
  char role[16] = {};

  if (get_binding_status(node) == 1 && get_current_role(node, role) != 0) {
    LOG_E(node, "Get role error.");
    node.sw.last_flag = set_flag;
    return;
  }

  if (old == SET_FLAG_DIALED && set_flag == SET_FLAG_APMODE_OR_RE) {
    LOG_E(node, "When no onboarding it is dialed and turn to RE");
    LOG_E(node, "need to update ethnames in tessel and roster");
    run_cmd(node, "ubus call tessel update_eth_names");
    run_cmd(node, "ubus call roster update_eth_names");
  } else if (set_flag == SET_FLAG_APMODE_OR_RE) {
    node.sw.last_flag = set_flag;
    return;
  } else {
    if (get_binding_status(node) != 0 && std::strncmp(role, "RE", 2) == 0) {
      node.sw.last_flag = set_flag;
      return;
    }
    LOG_E(node, "flag change, restart all related process");
    run_cmd(node, "/etc/init.d/tessel restart &");
    run_cmd(node, "/etc/init.d/roster restart &");
  }

  run_cmd(node, "/etc/init.d/tallowd restart &");
  run_cmd(node, "/etc/init.d/moltd restart &");
  run_cmd(node, "/etc/init.d/quorlx restart &");
  run_cmd(node, ". /usr/lib/eth-encap/eth_encap.sh && up_all_qca_ports");
  node.sw.last_flag = set_flag;
}

int set_switch_vlan(Node &node, int set_flag) {
  LOG_E(node, "the set_flag is %d.", set_flag);
  node.sw.requested_flag = set_flag;
  int ret = 1;
  node.sw.table_reload_failed = 0;
  const ModeInputs inputs = mode_inputs(node, set_flag);

  if (mode_in_place(node, set_flag, inputs)) {
    LOG_E(node, "last_flag is %d, now set_flag is %d, no need to handle", node.sw.last_flag,
          node.sw.last_flag);
    return 1;
  }
  switch (set_flag) {
    case SET_FLAG_NORMAL:
      uci_set_switch_noarmal(node);
      load_table_background(node);
      break;
    case SET_FLAG_DIALED:
      uci_set_switch_dialed(node);
      load_table_background(node);
      break;
    case SET_FLAG_APMODE_OR_RE:
      uci_set_switch_apmode_or_re(node);
      load_table_background(node);
      break;
    case SET_FLAG_VLAN_CLEAR:
      // The writer loads the table itself, before its own switch command.
      uci_set_switch_vlan_clear(node);
      break;
    case SET_FLAG_VLAN_DIALED:
      ret = uci_set_switch_vlan_dialed(node);
      if (ret == 0) {
        LOG_E(node, "set_switch_vlan failed, no need to update vlan and interfaces");
        // Recorded so that callers asking for mode 4 again do not retry it.
        node.sw.last_flag = SET_FLAG_VLAN_DIALED;
        record_inputs(node, inputs);
        return 0;
      }
      load_table_background(node);
      break;
    default:
      load_table_background(node);
      break;
  }

  set_profile_interfaces(node);
  reload_related_process(node, set_flag);
  node.sw.mode_in_force = set_flag;
  record_inputs(node, inputs);
  return ret;
}

}  // namespace portelect
