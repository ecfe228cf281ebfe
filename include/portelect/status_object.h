// The read-only bus object "portElect.status": its one method "status"
// answers what the daemon sees and why it chose, from the daemon's own state
// and the ports' bridges as sysfs has them (no configuration read, no
// command, no console line); the event of the
// same name carries the same object on each change of the status or the WAN
// port.
#pragma once

#include <cstddef>
#include <string>

#include "portelect/node.h"

namespace portelect {

constexpr const char *STATUS_OBJECT = "portElect.status";
// The answer fits one 4 KiB message, on an 8-port board too.
constexpr size_t STATUS_JSON_MAX = 4096;

// The status object as JSON text in buf; its length, or -1 when it did not fit.
int status_json(const Node &node, char *buf, size_t cap);
// The method "status": takes no message; the reply is the status object.
int handle_status(Node &node, const char *msg_json, std::string &reply_json);

// Registers the object on the main connection and lets the events go out on
// it. A refusal is logged at level 0; the daemon runs on without it.
void status_object_register(Node &node, BusService &service);
// The connection is going: no more events.
void status_object_unregister(Node &node);

// The step that moves the status or the WAN port says why.
// A reload re-lays the whole node: what follows in its cycle is its outcome.
inline void note_status_rule(Node &node, StatusRule rule) {
  if (node.status.rule != StatusRule::Reload) node.status.rule = rule;
}
// Run after every cycle: a change of the status or the WAN port is recorded
// with its rule and sent as the event. Allocates nothing when nothing changed.
void status_check_change(Node &node);

}  // namespace portelect
