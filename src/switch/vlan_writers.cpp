// Switch VLAN table writers of the modes that leave the per-port layout:
// WAN port chosen (1), ISP VLAN without WAN port (3) and ISP VLAN with WAN
// port (4). Each rewrites the sections and brings the VLAN devices and
// bridges in line.
#include <cstring>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "vlan_table.h"

namespace portelect {

namespace {

using vlan_table::format_text;
using vlan_table::LIST_TEXT_SIZE;
using vlan_table::SHORT_TEXT_SIZE;

constexpr int DIALED_PORT_ATTEMPTS = 8;
constexpr unsigned DIALED_PORT_PAUSE_US = 500 * 1000;

// Whether the WAN runs the static protocol, from a fresh status read into a
// scratch record: the node's own record belongs to the status machine.
bool wan_is_static(Node &node) {
  detect_conf_t conf{};
  ubus_get_internet_info(node, &conf);
  return std::strcmp(conf.wan_proto, "static") == 0;
}

// The WAN's previous device leaves br-wan. A WAN device that kept its name
// was just added again and stays.
void remove_old_wan_device(Node &node, const char *old_name, const char *new_name) {
  if (std::strncmp(old_name, new_name, IFNAME_SIZE) == 0) return;
  run_cmd(node, "brctl delif br-wan %s", old_name);
}

}  // namespace

void uci_set_switch_vlan_clear(Node &node) {
  PortsState &p = node.ports;
  if (if_array_reload(node) != 0) {
    LOG_E(node, "get the if array failed.");
    return;
  }
  const int vid = uci_get_vlan_id(node);
  if (vid <= 0) {
    // No ISP VLAN to lay out (an absent vlan section also reads as on). The
    // reload has just renamed the entries, so the search layout of mode 0
    // must follow: otherwise the table names devices in no bridge and the
    // WAN answer is never seen again.
    uci_set_switch_noarmal(node);
    switch_load(node, false);
    return;
  }

  // Every port but the ISP VLAN's own becomes a VLAN device on the LAN side.
  const int count = vlan_table::table_count(node);
  for (int i = 0; i < count; ++i) {
    if_info &e = p.if_array[i];
    if (e.vlanid == vid) continue;
    char name[SHORT_TEXT_SIZE];
    format_text(name, sizeof(name), "%s.%d", p.lan_name, e.vlanid);
    vlan_table::copy_name(e.name, name);
    run_cmd(node, "vconfig add %s %d", p.lan_name, e.vlanid);
    run_cmd(node, "ifconfig %s up", e.name);
  }

  char tagged[LIST_TEXT_SIZE];
  char cpu_only[SHORT_TEXT_SIZE];
  format_text(tagged, sizeof(tagged), "%dt ", p.cpu_port_lan);
  format_text(cpu_only, sizeof(cpu_only), "%dt", p.cpu_port_lan);

  const int ports = vlan_table::profile_port_count(node);
  for (int k = 0; k < ports; ++k) {
    if (p.if_array[k].utp_port_id <= 0) continue;
    char piece[SHORT_TEXT_SIZE];
    format_text(piece, sizeof(piece), "%dt ", p.if_array[k].utp_port_id);
    vlan_table::append_text(tagged, sizeof(tagged), piece);
  }

  // The ISP VLAN reaches every port tagged; the others stay on the CPU only.
  vlan_table::PortSection sections[PROFILE_PORTS_MAX] = {};
  for (int k = 0; k < ports; ++k) {
    format_text(sections[k].ports, LIST_TEXT_SIZE, "%s", k == 0 ? tagged : cpu_only);
    sections[k].vid = k == 0 ? vid : p.if_array[k].vlanid;
    p.if_array[k].cpu_port_id = p.cpu_port_lan;
  }
  vlan_table::write_port_sections(node, __func__, sections, ports);

  bridge_delete_unuse_add_use(node, 0);
  set_guest_vlan(node, 0);
  switch_load(node, false);
  // The shell deletes by VLAN id: the first port's old VLAN, never the ISP
  // VLAN just loaded nor the guest VLAN.
  const int old_vid = p.if_array[0].vlanid;
  if (old_vid != vid && old_vid != uci_get_guest_vlan_id(node))
    run_cmd(node, "ssdk_sh vlan entry del %d", old_vid);
}

void uci_set_switch_dialed(Node &node) {
  PortsState &p = node.ports;
  const bool is_static = wan_is_static(node);

  // A later match replaces an earlier one.
  int wan_index = -1;
  unsigned wan_flags = 0;
  const int count = vlan_table::table_count(node);
  for (int i = 0; i < count; ++i) {
    if_info &e = p.if_array[i];
    if (is_static) {
      if (e.dialed == 1) {
        e.cpu_port_id = p.cpu_port_wan;
        wan_index = i;
      } else {
        e.cpu_port_id = p.cpu_port_lan;
      }
      continue;
    }
    unsigned flags = 0;
    if (get_if_priv_flag(node, e.name, &flags) != 0) {
      LOG_E(node, "get interface %s priv_flags error", e.name);
      return;
    }
    if (e.is_wan == 1) {
      e.cpu_port_id = p.cpu_port_wan;
      wan_flags = flags;
      LOG_D(node, "wan name is %s", e.name);
      wan_index = i;
    } else {
      e.cpu_port_id = p.cpu_port_lan;
      LOG_D(node, "lan name is %s", e.name);
    }
  }
  if (wan_index == -1) {
    LOG_E(node, "wan_index is %d, error", wan_index);
    return;
  }

  const int ports = vlan_table::profile_port_count(node);
  char old_names[PROFILE_PORTS_MAX][IFNAME_SIZE] = {};
  char old_wan_name[IFNAME_SIZE] = {};
  vlan_table::PortSection sections[PROFILE_PORTS_MAX] = {};
  for (int k = 0; k < ports; ++k) {
    if_info &e = p.if_array[k];
    sections[k].vid = e.vlanid;
    if (k == wan_index) {
      // The WAN port leaves the switch untagged on the WAN CPU port.
      format_text(sections[k].ports, SHORT_TEXT_SIZE, "%d %d", e.cpu_port_id, e.utp_port_id);
      vlan_table::copy_name(old_wan_name, e.name);
    } else {
      format_text(sections[k].ports, SHORT_TEXT_SIZE, "%dt %d", e.cpu_port_id, e.utp_port_id);
      vlan_table::copy_name(old_names[k], e.name);
      char name[SHORT_TEXT_SIZE];
      format_text(name, sizeof(name), "%s.%d", p.lan_name, e.vlanid);
      vlan_table::copy_name(e.name, name);
    }
  }
  vlan_table::write_port_sections(node, __func__, sections, ports);

  // The detection bits move with the WAN onto the bare WAN base device.
  if_info &wan = p.if_array[wan_index];
  if (!is_static) set_if_priv_flag(node, wan.name, 0, PRIV_FLAG_DETECT_MASK);
  vlan_table::copy_name(wan.name, p.wan_name);
  if (!is_static) set_if_priv_flag(node, p.wan_name, 1, wan_flags);

  for (int m = 0; m < ports; ++m) {
    if (m == wan_index) continue;
    run_cmd(node, "brctl delif br-lan %s", old_names[m]);
    run_cmd(node, "vconfig add %s %d", p.lan_name, p.if_array[m].vlanid);
    run_cmd(node, "ifconfig %s up", p.if_array[m].name);
    run_cmd(node, "brctl addif br-lan %s", p.if_array[m].name);
  }
  run_cmd(node, "brctl addif br-wan %s", wan.name);
  remove_old_wan_device(node, old_wan_name, wan.name);
  write_switch_wan_name(node, wan.name);
  set_guest_vlan(node, 1);
  run_cmd(node, "sh /usr/lib/portElect/portVlanMemberUpdate.sh AP");
}

int uci_set_switch_vlan_dialed(Node &node) {
  PortsState &p = node.ports;
  const int vid = uci_get_vlan_id(node);
  const int priority = uci_get_vlan_priority(node);

  int dialed_port = -1;
  for (int attempt = 0; attempt < DIALED_PORT_ATTEMPTS; ++attempt) {
    dialed_port = get_vlan_dialed_port_id(node, vid);
    if (dialed_port > 0) {
      LOG_E(node, " get vlan_port_id is %d", dialed_port);
      break;
    }
    LOG_E(node, " get vlan_port_id failed %d, get again", attempt);
    node.platform.kernel.usleep(DIALED_PORT_PAUSE_US);
    if (stop_requested()) break;  // a stop signal ends the retries at once
  }
  const bool is_static = wan_is_static(node);
  if (dialed_port < 0) {
    // The ISP VLAN's peer is nowhere in the address table's text (which the
    // driver cuts after some 33 addresses): start the search over rather
    // than take any other port.
    LOG_E(node, "the peer of VLAN %d is not in the switch's address table: searching again", vid);
    clear_interface_status(node, is_static ? 1 : 0);
    return 0;
  }

  // The first entry that qualifies is the WAN.
  int wan_index = -1;
  unsigned flags = 0;
  const int count = vlan_table::table_count(node);
  for (int i = 0; i < count; ++i) {
    if_info &e = p.if_array[i];
    if (is_static) {
      if (e.dialed == 1) {
        wan_index = i;
        break;
      }
      continue;
    }
    if (get_if_priv_flag(node, e.name, &flags) != 0) {
      LOG_E(node, "get interface %s priv_flags error", e.name);
      return 0;
    }
    LOG_D(node, "if_array[%d].if_name %s flags is 0X%x", i, e.name, flags);
    if (e.is_wan == 1) {
      LOG_D(node, "wan name is %s", e.name);
      wan_index = i;
      break;
    }
  }
  if (wan_index == -1) {
    LOG_E(node, "wan_index is %d, error", wan_index);
    return 0;
  }
  if_info &wan = p.if_array[wan_index];
  wan.utp_port_id = dialed_port;
  wan.cpu_port_id = p.cpu_port_wan;
  write_switch_wan_port(node, wan.utp_port_id);

  // The physical port behind which the peer was learnt leaves br-lan.
  const int ports = vlan_table::profile_port_count(node);
  int dialed_index = -1;
  for (int k = 0; k < ports; ++k) {
    if (p.if_array[k].utp_port_id != dialed_port) continue;
    dialed_index = k;
    p.if_array[k].cpu_port_id = -1;
    char cmd[CMD_BUF_SIZE];
    if (cmd_format(node, cmd, CMD_BOUND, "brctl delif br-lan %s", p.if_array[k].name) == 0) {
      run_line(node, cmd);
      LOG_E(node, "cmd is %s", cmd);
      // The entry is in no bridge now: the status object and the guest
      // VLAN's LAN ports read this.
      p.if_array[k].bridgePort = 0;
    }
    break;
  }

  vlan_table::PortSection sections[PROFILE_PORTS_MAX] = {};
  for (int k = 0; k < ports; ++k) {
    vlan_table::PortSection &s = sections[k];
    if (k == dialed_index) {
      // Tagged on the WAN CPU port and the dialed port. The WAN CPU port is
      // taken from the board, not from the entry: when the dialed-port entry
      // is the WAN entry itself, its cpu_port_id was just cleared above.
      format_text(s.ports, SHORT_TEXT_SIZE, "%dt %dt", p.cpu_port_wan, wan.utp_port_id);
      s.vid = wan.vlanid;
    } else if (k == wan_index) {
      // The WAN entry's own section options are removed.
      s.cleared = true;
    } else {
      format_text(s.ports, SHORT_TEXT_SIZE, "%dt %d", p.if_array[k].cpu_port_id,
                  p.if_array[k].utp_port_id);
      s.vid = p.if_array[k].vlanid;
    }
  }
  vlan_table::write_port_sections(node, __func__, sections, ports);

  if (!is_static) set_if_priv_flag(node, wan.name, 0, PRIV_FLAG_DETECT_MASK);
  char old_wan_name[IFNAME_SIZE];
  vlan_table::copy_name(old_wan_name, wan.name);
  char name[SHORT_TEXT_SIZE];
  format_text(name, sizeof(name), "%s.%d", p.wan_name, vid);
  vlan_table::copy_name(wan.name, name);

  run_cmd(node, "vconfig add %s %d", p.wan_name, vid);
  run_cmd(node, "ifconfig %s up", wan.name);
  // In the static case no flags were read and setting 0 changes nothing.
  set_if_priv_flag(node, wan.name, 1, flags);
  run_cmd(node, "brctl addif br-wan %s", wan.name);
  remove_old_wan_device(node, old_wan_name, wan.name);
  run_cmd(node, ". /usr/lib/eth-encap/eth_encap.sh && vlan_set_prio %s %d %d", p.wan_name, vid,
          priority);
  write_switch_wan_name(node, wan.name);
  set_guest_vlan(node, 1);
  run_cmd(node, "sh /usr/lib/portElect/portVlanMemberUpdate.sh AP");
  return 1;
}

}  // namespace portelect
