// Daemon core: lifecycle, ubus object, detection cycle.
#pragma once

#include "portelect/node.h"

namespace portelect {

// The daemon's main: start-up order, loop, stop paths. Returns the exit status.
int port_elect_main(Platform &platform);
// Connects, registers "portElect", arms the timer and runs the loop.
void port_elect_ubus_main_loop(Node &node);
void detect_timer_cb(Node &node);
// 1 once SIGINT or SIGTERM asked the daemon to stop. A sleep that such a
// signal cut short is not resumed: callers check this after sleeping and wind
// down at once.
int stop_requested();
// Under reload_lock: copies the request out and clears it. Returns 0.
int take_reload_request(Node &node, int *pending, int *uptime);
// 1 when name equals the name of an entry of the table walk, else 0.
int if_array_contains(Node &node, const char *name);

// ubus method handlers; msg_json is the message as JSON text, or null.
int handle_force_wan(Node &node, const char *msg_json);
int detect_reload(Node &node, const char *msg_json);
int handle_log(Node &node, const char *msg_json);
int handle_vlan_conflict(Node &node, const char *msg_json);

// The detection cycle.
void port_elect_handle_timeout(Node &node);
// 1 when WAN detection is needed, else 0.
int port_elect_need_detect(Node &node);
// 1 when the test layout was applied and the cycle must end.
int check_test_mode(Node &node);
void enter_detect_mode(Node &node);
void leave_detect_mode(Node &node);

}  // namespace portelect
