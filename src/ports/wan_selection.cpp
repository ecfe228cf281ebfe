// Turns the protocol answers marked on the ports into the choice of the WAN
// interface, and keeps the link state of the WAN port being kept.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portelect/command.h"
#include "portelect/config.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/live.h"
#include "portelect/log.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"
#include "portelect/switch.h"

namespace portelect {

namespace {

constexpr const char *SWITCH_WAN_PORT_FILE = "/tmp/switch_wan_port";
constexpr int VLAN_PORT_ATTEMPTS = 8;
constexpr unsigned VLAN_PORT_RETRY_US = 500 * 1000;
constexpr size_t LEASE_DEV_SIZE = 128;

// A decimal integer at the start of text (leading blanks allowed), as %d
// reads it; false when there is none or it does not fit an int.
bool parse_leading_int(const char *text, int *out) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// The WAN port recorded last; -1 when the file is missing or holds no number.
int read_recorded_wan_port(Node &node) {
  std::string text;
  if (!node.platform.files.read_file(SWITCH_WAN_PORT_FILE, text, 32)) return -1;
  int port = -1;
  parse_leading_int(text.c_str(), &port);
  LOG_D_AS(node, "__is_if_wan", "now_wan_port is %d", port);
  return port;
}

// Keeping with the ISP VLAN: the tagged traffic hides the port, so the
// switch's address table names it and the port script reports its link.
int keep_vlan_wan_port(Node &node, if_info *entry) {
  int vid = uci_get_vlan_id(node);
  int port = -1;
  bool from_arl = false;
  for (int attempt = 0; attempt < VLAN_PORT_ATTEMPTS; ++attempt) {
    port = get_vlan_dialed_port_id(node, vid);
    if (port > 0) {
      from_arl = true;
      break;
    }
    LOG_E_AS(node, "__is_if_wan", " get vlan_port_id failed %d, get again", attempt);
    // The driver lists only the first 33 or so addresses: on a busy LAN the
    // peer's may be left out for good, and retrying would only block the
    // loop. The port the ISP VLAN was dialed on then stands in (never
    // another port of the table's text).
    const int dialed = attempt == 0 ? read_recorded_wan_port(node) : -1;
    if (dialed > 0) {
      if (!node.sw.arl_miss_reported)
        LOG_E_AS(node, "__is_if_wan",
                 "the peer of VLAN %d is not in the switch's address table: keeping port %d", vid,
                 dialed);
      node.sw.arl_miss_reported = 1;
      port = dialed;
      break;
    }
    node.platform.kernel.usleep(VLAN_PORT_RETRY_US);
    if (stop_requested()) break;  // a stop signal ends the retries at once
  }
  if (from_arl) node.sw.arl_miss_reported = 0;

  auto stream = read_cmd(node, "sh /usr/lib/portElect/port_detect.sh %d", port);
  if (!stream) return -1;
  char out[9] = {};
  stream->read(out, 8);
  int status = -1;
  parse_leading_int(out, &status);
  if (status == 1) {
    LOG_E_AS(node, "__is_if_wan", "[wan_keeping] dev %s is already link", entry->name);
    set_wan_link_status(node, 1);
  } else {
    LOG_E_AS(node, "__is_if_wan", "[wan_keeping] dev %s is not link", entry->name);
    set_wan_link_status(node, 2);
  }
  stream->close();
  return 0;
}

// Several ports answered the DHCP search, but the node's one DHCP client took
// one offer: the lease is usable only through the port behind which br-wan
// learnt its gateway. That entry's index among the answering ones; -1 when
// it cannot be told yet (no gateway, address not resolved, not learnt).
int lease_entry(Node &node, const bool *answered, int n) {
  detect_conf_t &conf = node.detect.detect_conf;
  if (conf.gateway[0] == '\0') return -1;
  char wan[IFNAME_SIZE] = "br-wan";
  uci_get_wan_name(node, wan);
  if (update_default_gateway_mac(node, wan, conf.gateway) == 0) {
    // One echo request makes the kernel resolve the gateway's address.
    run_cmd(node, "ping -c 1 -W 1 %s", conf.gateway);
    if (update_default_gateway_mac(node, wan, conf.gateway) == 0) return -1;
  }
  char dev[LEASE_DEV_SIZE] = {};
  if (!gateway_bridge_device(node, conf.gw_mac, dev, sizeof(dev))) return -1;
  for (int i = 0; i < n; ++i)
    if (answered[i] && std::strcmp(node.ports.if_array[i].name, dev) == 0) return i;
  return -1;
}

// One port answered, but br-wan learnt the lease's gateway behind another:
// the lease is that ISP's, whose own answer the node missed (it came while
// the ports were being laid out again, before the marks were cleared).
bool lease_elsewhere(Node &node, int answered, int n) {
  bool all[IF_ARRAY_MAX] = {};
  for (int i = 0; i < n; ++i) all[i] = true;
  const int behind = lease_gateway_entry(node, all, n);
  if (behind < 0 || behind == answered) return false;
  LOG_E(node, "the gateway %s of the lease is behind %s, which did not answer, not %s: no WAN "
              "port chosen",
        node.detect.detect_conf.gateway, node.ports.if_array[behind].name,
        node.ports.if_array[answered].name);
  return true;
}

}  // namespace

int __is_if_wan(Node &node, if_info *entry, int *is_wan_dev, int keeping) {
  int vlan_enable = uci_get_vlan_enable(node);
  int now_wan_port = read_recorded_wan_port(node);

  // The mark stands for the static gateway found behind this port. Under
  // any other protocol only a probe tells: a mark left from a static WAN
  // would count the port with no answer seen, and the selection would then
  // find no IPv4 WAN at all.
  if (entry->dialed && wan_proto_is_static(node.detect.detect_conf)) {
    *is_wan_dev = 1;
    return 0;
  }

  unsigned flags = 0;
  int ret = get_if_priv_flag(node, entry->name, &flags);
  if (ret != 0) {
    LOG_E(node, "get interface %s priv_flags error...%d", entry->name, ret);
    return ret;
  }
  *is_wan_dev = proto_is_set(node, entry, flags) ? 1 : 0;
  LOG_D(node, "dev %s phy port %d isWanDev: %d", entry->name, entry->utp_port_id, *is_wan_dev);
  if (*is_wan_dev == 0 || keeping != 1) return 0;

  if (vlan_enable == 1) return keep_vlan_wan_port(node, entry);

  LOG_E(node, "[wan_keeping] dev %s phy port %d carrier:%x", entry->name, entry->utp_port_id,
        entry->carrier);
  if (entry->carrier != 0 && entry->utp_port_id == now_wan_port) {
    LOG_E(node, "[wan_keeping] dev %s phy port %d carrier:%x, set link up", entry->name,
          entry->utp_port_id, entry->carrier);
    set_wan_link_status(node, 1);
  } else {
    LOG_E(node, "[wan_keeping] dev %s phy port %d carrier:%x, set link down", entry->name,
          entry->utp_port_id, entry->carrier);
    set_wan_link_status(node, 2);
  }
  return 0;
}

int get_wan_if(Node &node, int *found) {
  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  int answer = 0;
  for (int i = 0; i < n; ++i) {
    if_info *entry = &p.if_array[i];
    if (__is_if_wan(node, entry, &answer, 1) != 0 || answer != 1) continue;
    // The first WAN device in table order wins.
    write_switch_wan_port(node, entry->utp_port_id);
    write_switch_wan_name(node, entry->name);
    // The message repeats the name and line of its own prefix.
    const int line = __LINE__;
    log_console(node, 0,
                PE_LOG_E_PREFIX "%s-%d:idx is %d, if_array[idx].utp_port_id is %d" PE_LOG_SUFFIX,
                __func__, line, __func__, line, i, entry->utp_port_id);
    *found = 1;
    return 0;
  }
  *found = 0;
  return 0;
}

int update_bridge_port(Node &node, int by_name, const char *name) {
  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  int answer = 0;
  bool answered_v4[IF_ARRAY_MAX] = {};
  int first_v4 = -1;
  int count_v4 = 0;

  for (int i = 0; i < n; ++i) {
    if_info *entry = &p.if_array[i];
    if (by_name != 0 && name) {
      // A forced name makes no probe: wanv4/wanv6 stay as the last probe left them.
      answer = std::strcmp(name, entry->name) == 0 ? 1 : 0;
    } else {
      int ret = __is_if_wan(node, entry, &answer, 0);
      if (ret != 0) {
        LOG_E(node, "get interface %s WAN device flag error...%d", entry->name, ret);
        answer = 0;
      }
    }
    if (answer == 1 && entry->wanv4 == 1) {
      answered_v4[i] = true;
      if (first_v4 < 0) first_v4 = i;
      ++count_v4;
    }
  }
  const bool found_v4 = first_v4 >= 0;

  if (count_v4 > 1 && by_name == 0 && std::strcmp(node.detect.detect_conf.wan_proto, "dhcp") == 0) {
    // The first in table order only where the lease agrees.
    int lease = lease_entry(node, answered_v4, n);
    if (lease < 0) {
      LOG_E(node, "%d ports answered, the gateway %s of the lease is behind none of them yet: no "
                  "WAN port chosen",
            count_v4, node.detect.detect_conf.gateway);
      note_status_rule(node, StatusRule::LeaseUnplaced);
      ++node.detect.lease_unplaced;
      return 0;
    }
    if (lease != first_v4) {
      LOG_E(node, "the lease's gateway is behind %s, not %s: %s is the WAN", p.if_array[lease].name,
            p.if_array[first_v4].name, p.if_array[lease].name);
      write_switch_wan_port(node, p.if_array[lease].utp_port_id);
      write_switch_wan_name(node, p.if_array[lease].name);
    }
    first_v4 = lease;
  } else if (count_v4 == 1 && by_name == 0 && lease_elsewhere(node, first_v4, n)) {
    note_status_rule(node, StatusRule::LeaseUnplaced);
    ++node.detect.lease_unplaced;
    return 0;
  } else if (count_v4 > 1 && by_name == 0 && is_proto_pppoe(node)) {
    // The PPPoE twin of the lease rule: the session is with one concentrator,
    // the one whose address br-wan learnt behind the WAN port.
    int peer = pppoe_peer_entry(node, answered_v4, n);
    if (peer < 0) {
      LOG_E(node, "%d ports answered, the PPPoE session's peer is behind none of them yet: no WAN "
                  "port chosen",
            count_v4);
      note_status_rule(node, StatusRule::PeerUnplaced);
      ++node.detect.lease_unplaced;
      return 0;
    }
    if (peer != first_v4) {
      LOG_E(node, "the PPPoE session's peer is behind %s, not %s: %s is the WAN",
            p.if_array[peer].name, p.if_array[first_v4].name, p.if_array[peer].name);
      write_switch_wan_port(node, p.if_array[peer].utp_port_id);
      write_switch_wan_name(node, p.if_array[peer].name);
    }
    first_v4 = peer;
  }
  node.detect.lease_unplaced = 0;
  bool found_v6 = false;
  for (int i = 0; i < n && !found_v4 && !found_v6; ++i) found_v6 = p.if_array[i].wanv6 == 1;
  if (!found_v4 && !found_v6) {
    // Nothing to lay out: moving every entry to br-lan would empty br-wan
    // and put the uplink on the LAN. The layout stays; the caller stays down.
    LOG_E(node, "no port answered: no WAN port chosen, the layout stays");
    return 0;
  }

  // One WAN: a port chosen by an earlier call goes to br-lan, or two ISPs'
  // ports would be bridged together in br-wan.
  for (int i = 0; i < n; ++i) p.if_array[i].is_wan = 0;

  if (found_v4) {
    LOG_D(node, "update_bridge_port wanv4 name is %s", p.if_array[first_v4].name);
    p.if_array[first_v4].is_wan = 1;
  }

  if (found_v4) {
    for (int i = 0; i < n; ++i) {
      if_info *entry = &p.if_array[i];
      if (entry->is_wan == 1) {
        LOG_D(node, "move interface %s to br-wan", entry->name);
        mv_if_br_wan(node, entry, 0);
      } else {
        LOG_D(node, "move interface %s to br-lan", entry->name);
        mv_if_off_wan(node, entry);
      }
    }
  } else {
    found_v6 = false;  // the first entry with an IPv6 answer is the WAN
    for (int i = 0; i < n; ++i) {
      if_info *entry = &p.if_array[i];
      if (!found_v6 && entry->wanv6 == 1) {
        found_v6 = true;
        entry->is_wan = 1;
        LOG_D(node, "update_bridge_port wanv6 name is %s", entry->name);
        LOG_D(node, "move interface %s to br-wan", entry->name);
        mv_if_br_wan(node, entry, 0);
      } else {
        LOG_D(node, "move interface %s to br-lan", entry->name);
        mv_if_off_wan(node, entry);
      }
    }
  }

  if (uci_get_vlan_enable(node) == 1) return set_switch_vlan(node, SET_FLAG_VLAN_DIALED);
  set_switch_vlan(node, SET_FLAG_DIALED);
  return 1;
}

int get_wan_link_status(Node &node) { return node.ports.wan_link_status; }

void set_wan_link_status(Node &node, int value) { node.ports.wan_link_status = value; }

void update_wan_link_status(Node &node) {
  PortsState &p = node.ports;
  const int n = if_array_walk_len(node);
  // The last dialed entry decides; without one the value stays.
  for (int i = 0; i < n; ++i) {
    const if_info &entry = p.if_array[i];
    if (entry.dialed) p.wan_link_status = entry.carrier != 0 ? 1 : 2;
  }
}

}  // namespace portelect
