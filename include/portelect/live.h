// Liveness of the WAN connection and the bound on dial restarts: the checks
// the status machine makes beyond its classic rules, so that a dead gateway,
// a lasting "none" protocol or a lease that cannot work is neither reported
// connected nor redialled without end.
#pragma once

#include <string>

#include "portelect/node.h"

namespace portelect {

// Runs with the protocol "none" that reuse the last status; the next one is DOWN.
constexpr int PROTO_NONE_RUNS_MAX = 2;
// A connected static gateway's probe that misses is retried at once, so
// often; cycles in a row that miss all of them before DOWN.
constexpr int STATIC_PROBE_RETRIES = 2;
constexpr int STATIC_MISSES_DOWN = 2;
// Runs in a row, connected, with the kernel's table showing the gateway
// unanswered: one, as the kernel has probed it (three times) before it says so.
constexpr int GATEWAY_MISSES_DOWN = 1;
// Dial restarts in a still world before the node holds still.
constexpr int STILL_RESTARTS_MAX = 3;

// What the kernel's ARP table says about an IPv4 neighbour.
enum class NeighKnown { Unknown, Answers, Unanswered };

// The kernel's word on ip (dotted text) from /proc/net/arp: Answers for a
// resolved entry, Unanswered for one it tried and failed (or is still
// trying) to resolve, Unknown with no entry or no table. Reads one file;
// runs no command.
NeighKnown kernel_neigh_state(Node &node, const char *ip);

// Start of a status run: a change of the links, the protocol, a reload or a
// force is a new world, with a fresh restart budget and no ports held out.
void live_world_check(Node &node, const char *wan_proto, int reload);

// The protocol "none": true once it has lasted beyond the bound.
bool live_proto_none_expired(Node &node);
void live_proto_seen(Node &node);

// The static gateway probe, with a miss confirmed: retries at once, and a
// connection that was up goes DOWN only on the second cycle in a row that
// misses. 1 gateway present (or held over one miss), 0 absent.
int live_static_probe(Node &node);

// Connected, another protocol: true once the kernel's table has shown the
// gateway unanswered for GATEWAY_MISSES_DOWN runs in a row. No command.
bool live_gateway_lost(Node &node);

// About to come up with a DHCP lease: Dead when its gateway does not answer,
// NotYet when the kernel could not even ask it (no route yet); the status
// then stays DOWN. Asks the kernel's table; a gateway not in it yet is
// resolved with one echo request, unless it was found dead already.
enum class GatewayReady { Yes, NotYet, Dead };
GatewayReady live_gateway_ready(Node &node);

// Whether a dial restart may run now: within the still world's budget.
// Counts it when so; at the bound it holds, with a level-0 line once.
bool live_restart_allowed(Node &node);

// The WAN entry (or, with several answering, the first of them) is blamed
// for an unanswered gateway: kept out of br-wan on the next redial while
// another port has link. An uncertain blame adds a suspect, unless the same
// gateway was blamed before: its lease then came past the earlier ones.
void live_blame(Node &node, int entry_index, bool certain);
// After a layout reset: the held-out ports go to br-lan, unless no other
// port has link (the redial then goes through all of them).
void live_hold_out(Node &node);
// Whether the entry's front port is held out.
bool live_held_out(const Node &node, const if_info &entry);

// The peer of the kernel's first PPPoE session (lower-case MAC text); false
// when there is none or the list cannot be read.
bool pppoe_session_peer(Node &node, std::string &mac);
// Among the answered entries (answered[i], n of them), the one behind which
// br-wan learnt the PPPoE session's peer; -1 when it cannot be told.
int pppoe_peer_entry(Node &node, const bool *answered, int n);
// Among the entries among[i] (n of them), the one behind which br-wan learnt
// the DHCP lease's gateway, from the kernel's ARP and forwarding tables
// alone (no command); -1 when they cannot tell.
int lease_gateway_entry(Node &node, const bool *among, int n);

}  // namespace portelect
