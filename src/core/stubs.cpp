// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/core.h"

namespace portelect {
int port_elect_main(Platform &) { return 0; }
void port_elect_ubus_main_loop(Node &) {}
void detect_timer_cb(Node &) {}
int take_reload_request(Node &, int *, int *) { return 0; }
int if_array_contains(Node &, const char *) { return 0; }
int handle_force_wan(Node &, const char *) { return 0; }
int detect_reload(Node &, const char *) { return 0; }
int handle_log(Node &, const char *) { return 0; }
int handle_vlan_conflict(Node &, const char *) { return 0; }
void port_elect_handle_timeout(Node &) {}
int port_elect_need_detect(Node &) { return 0; }
int check_test_mode(Node &) { return 0; }
void enter_detect_mode(Node &) {}
void leave_detect_mode(Node &) {}

}  // namespace portelect
