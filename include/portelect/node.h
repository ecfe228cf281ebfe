// The daemon's whole state, grouped by the module that owns it. One Node per
// process (tests build as many as they like); every module function takes it
// explicitly.
#pragma once

#include <cstdint>
#include <mutex>

#include "portelect/platform.h"

namespace portelect {

// A board has at most 8 ports. The interface table holds a device for each
// and, with the ISP VLAN on, one more: the ISP VLAN's own device, which an
// 8-port board would otherwise have no room for.
constexpr int PROFILE_PORTS_MAX = 8;
constexpr int IF_ARRAY_MAX = PROFILE_PORTS_MAX + 1;
constexpr int IFNAME_SIZE = 16;

constexpr unsigned BRIDGE_PORT_LAN = 0x400000;
constexpr unsigned BRIDGE_PORT_WAN = 0x800000;

constexpr uint32_t PRIV_FLAG_DHCP = 0x01000000;
constexpr uint32_t PRIV_FLAG_PADO = 0x02000000;
constexpr uint32_t PRIV_FLAG_RA = 0x04000000;
constexpr uint32_t PRIV_FLAG_DETECT_MASK = 0xff000000;

// Switch VLAN modes.
constexpr int SET_FLAG_NORMAL = 0;
constexpr int SET_FLAG_DIALED = 1;
constexpr int SET_FLAG_APMODE_OR_RE = 2;
constexpr int SET_FLAG_VLAN_CLEAR = 3;
constexpr int SET_FLAG_VLAN_DIALED = 4;

// Connection result coding.
constexpr int STATUS_UP = 0;
constexpr int STATUS_DOWN = 1;

// One Ethernet VLAN device of the interface table.
struct if_info {
  char name[IFNAME_SIZE];
  unsigned bridgePort;
  int vlanid;
  int utp_port_id;
  int cpu_port_id;
  int tagged;
  int carrier;
  int dialed;
  int wanv4;
  int wanv6;
  int is_wan;
  // The detection byte of the device's flag word as last read or written:
  // what the status object reports as seen, without asking the kernel.
  uint32_t probe_seen;
};

// The board profile.
struct profile_info {
  char eth_name[PROFILE_PORTS_MAX][IFNAME_SIZE];
  int port_ids[PROFILE_PORTS_MAX];
  int eth_port_num;
};

// The WAN interface status read over ubus.
struct detect_conf_t {
  char wan_proto[16];
  char vpn_proto[16];
  char gateway[16];
  char gw_mac[32];
  char state[16];
};

// Why the node does not detect its WAN port.
enum class NoDetectReason : uint8_t {
  None,           // it detects (or has not decided yet)
  ApMode,         // the own mode is "apmode"
  MeshRole,       // bound into a mesh in a role other than "AP", or the role unreadable
  MeshNeighbour,  // not bound, but a mesh neighbour is seen on Ethernet
};

// What moved the status or the WAN port, as the status object reports it.
// Noted by the step that acted; the latest note of a cycle wins.
enum class StatusRule : uint8_t {
  None,
  ProbeAnswer,     // a port answered the protocol probe
  StaticGateway,   // the static gateway was found behind a port
  Forced,          // a WAN interface was forced over ubus
  ForcedRemoved,   // the forced WAN interface was taken away
  LinkLost,        // br-wan lost its link
  WanPortLinkLost, // the kept WAN port lost its link
  NoAnswer,        // no port answers any more
  GatewayLost,     // the static gateway does not answer any more
  Disconnected,    // the network service reports the connection down
  VpnEnded,        // the VPN on top of the WAN went away
  DetectionOn,     // the node started detecting
  DetectionOff,    // the node stopped detecting
  Reload,          // a reload request re-laid the node
  TestMode,        // the test layout was applied
  ForcePending,    // a forced WAN interface waits for its answer
  LeaseUnplaced,   // the lease's gateway is behind no port that answered
  GatewayUnanswered,  // the connection's gateway does not answer (the kernel's ARP table)
  NoProtocol,      // the WAN interface has had no protocol for too long
  PeerUnplaced,    // the PPPoE session's peer is behind no port that answered
  ProtocolChanged, // the WAN protocol changed: the kept port has no answer for it
  Failover,        // the WAN port has link but no working connection; another answered
};

// Why the dial was restarted last.
enum class DialRestartReason : uint8_t {
  None,
  NoAnswer,       // the connection is up, but no port answered the probe
  LeaseUnplaced,  // the lease's gateway stays behind none of the ports that answered
  GatewayUnanswered,  // the lease's gateway does not answer: redial through other ports
  ForcedMove,     // a forced WAN moved the WAN off the port the lease came through
  Failover,       // the WAN port had no working connection; another port answered
};

// Liveness of the connection and the bound on dial restarts: what the
// status machine keeps between runs beyond the classic rules.
struct LiveState {
  int proto_none_runs = 0;    // runs in a row with the protocol "none"
  int static_misses = 0;      // cycles in a row whose gateway probe and retry both missed
  int gateway_misses = 0;     // runs in a row, connected, with the gateway unanswered
  int lease_dead = 0;         // selections in a row refused for an unanswered gateway
  // The gateway last found unanswered: it is asked no more (no command)
  // until the kernel's table shows it answering.
  char dead_gateway[16] = {};
  // Ports kept out of br-wan while the node redials: their ISP's gateway
  // did not answer. A bit per front port number, as the table of another
  // mode lists the entries in other places.
  unsigned held_out = 0;
  char held_for[16] = {};  // the gateway the held-out ports were blamed for
  // Dial restarts since the world last changed (a link, the protocol, a
  // reload, a force); at the bound the node holds still.
  int still_restarts = 0;
  int restarts_held = 0;
  unsigned world_links = 0;  // the front ports with link at the last run, a bit per port number
  char world_proto[16] = {};
  // 0 unknown, 1 answers, 2 unanswered: the kernel's last word on the gateway.
  int gateway_state = 0;
  StatusRule down_rule = StatusRule::None;  // a live check that took the status down this run
  int redialled = 0;  // 1 when this run restarted the dial
};

// Daemon core: lifecycle, ubus object, logging.
struct CoreState {
  int debug_logging = 0;
  char force_wan_name[IFNAME_SIZE] = {};
  int force_wan_changed = 0;
  // The reload request; reload_lock guards both fields together.
  std::mutex reload_lock;
  int reload_pending = 0;
  int reload_uptime = 0;
  LoopTimer detect_timer;
  // Detection cycle driver.
  int last_uptime = 0;
  int last_need_detect = 0;
  int first_cycle_done = 0;
  int apmode_cached = -1;
  // Set by the decision and the test-mode check, for the status object.
  NoDetectReason no_detect_reason = NoDetectReason::None;
  int test_mode = 0;
};

// Configuration and state sources.
struct ConfigState {
  char wanv6_state[16] = {};
  int lanv6_reset_done = 0;
  int last_has_neigh = 0;
};

// Connection detection: status machine and result file.
struct DetectState {
  detect_conf_t detect_conf = {};
  int auto_detect = 1;
  int last_status = STATUS_DOWN;
  int last_is_static = 1;
  int last_dial_status = 0;
  int last_have_wan_dev = 0;
  int connecting_seen = 0;
  int last_wan_link_status = 0;
  int saved_result = -1;
  // 1 while the forced WAN interface is not applied: its entry has no
  // answer yet, and the layout stays as it is until it has one.
  int force_pending = 0;
  // Dial restarts: how many, the uptime of the last one and why.
  int dial_restarts = 0;
  long dial_restart_uptime = 0;
  DialRestartReason dial_restart_reason = DialRestartReason::None;
  // Selections in a row that found the lease behind none of the ports that
  // answered: its ISP's cable moved, or an answer mark outlived its link.
  int lease_unplaced = 0;
  // Whether the network service takes "disconnect": -1 not known yet, 1 it
  // does (the platform's), 0 it refused it (a stock netifd).
  int manager_disconnect = -1;
  // The entry a force made the WAN (-1 none) and the answers it was taken
  // on, to lay it out again after a re-layout.
  int forced_index = -1;
  int forced_v4 = 0;
  int forced_v6 = 0;
  // The protocol of the last status read, for a change of protocol.
  char last_wan_proto[16] = {};
  // Failover: runs in a row that the kept WAN port had link and no working
  // connection while another port answered; runs UP in a row; 1 once it
  // failed over in a world whose links have not changed since.
  int failover_runs = 0;
  int failover_up_runs = 0;
  int failover_spent = 0;
  unsigned failover_links = 0;
  LiveState live;
};

// Port and bridge management.
struct PortsState {
  if_info if_array[IF_ARRAY_MAX] = {};
  int if_array_num = 0;
  profile_info interface_profile = {};
  char wan_name[IFNAME_SIZE] = {};
  char lan_name[IFNAME_SIZE] = {};
  int cpu_port_wan = -1;
  int cpu_port_lan = -1;
  char mod_path[128] = {};
  // The br-wan link the last poll published (ConnectStatus), and the value
  // last written to its carrier file with success.
  int br_wan_carrier = -1;
  int br_wan_carrier_saved = -1;
  int last_carrier[IF_ARRAY_MAX] = {1, 1, 1, 0, 0, 0, 0, 0};
  int last_eth_neigh = 0;
  int mod_wan_loaded = 0;
  int mod_lan_loaded = 0;
  // 1 once this process has cleared a load that an earlier life of the
  // daemon may have left (the module stays loaded when the daemon ends).
  int mod_stale_cleared = 0;
  int wan_link_status = 0;
  // The front ports (a bit per switch port number) that had link at the
  // last poll. Unlike the entries' carriers, a table load does not wipe it.
  unsigned polled_links = 0;
  // By position in the table: the cycles in a row each entry's bridge was
  // found undone by another program (the network service re-makes its
  // bridges with their configured ports only).
  int layout_undone[IF_ARRAY_MAX] = {};
};

// The switch as the board profile names it, until the profile says otherwise.
constexpr char SWITCH_NAME_DEFAULT[] = "switch1";
constexpr int SWITCH_VLANS_DEFAULT = 128;

// Switch and VLAN configuration.
struct SwitchState {
  // The switch device every swconfig command names, and the number of
  // entries of its VLAN table (an entry index must be below it).
  char switch_name[IFNAME_SIZE] = "switch1";
  int vlan_count = SWITCH_VLANS_DEFAULT;
  int last_flag = -1;
  // The mode whose table the switch holds: last_flag, except after a failed
  // mode 4, which is recorded there (not retried) but loads nothing.
  int mode_in_force = -1;
  // 1 when the interface table reload of the mode being applied failed and
  // the table holds no names (set by if_array_reload, cleared per mode).
  int table_reload_failed = 0;
  int requested_flag = -1;  // the mode asked for last, applied or not
  // 1 while the kept ISP VLAN port stands in for a peer address that the
  // switch's address table no longer lists (reported once).
  int arl_miss_reported = 0;
  int driver_checked = 0;  // the start-up check of the driver ran
  // What the mode applied last was laid out from. A repeat of that mode is
  // carried out only when one of these changed since: no storm of table
  // loads and service restarts in a still world.
  int table_generation = 0;  // bumped by each rebuild of the interface table
  int applied_generation = -1;
  int applied_vid = 0;
  unsigned applied_wan_marks = 0;
};

// The status object portElect.status and its event.
struct StatusState {
  // The connection that carries the event; null while the object is not
  // registered.
  BusService *events = nullptr;
  StatusRule rule = StatusRule::None;  // the latest note, taken by the check
  // Status and WAN port as the last check saw them (index -1: no WAN port).
  int seen_status = STATUS_DOWN;
  int seen_wan_index = -1;
  int seen_wan_port = -1;
  int seen_force = 0;  // 0 none, 1 pending, 2 applied
  int seen_dial_restarts = 0;
  // The last change of either.
  long change_uptime = 0;
  int change_old = STATUS_DOWN;
  int change_new = STATUS_DOWN;
  char change_rule[48] = "start";
};

struct Node {
  explicit Node(Platform &p) : platform(p) {}
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;

  Platform &platform;
  CoreState core;
  ConfigState config;
  DetectState detect;
  PortsState ports;
  SwitchState sw;
  StatusState status;
};

}  // namespace portelect
