// Minimal bodies until the real module lands; each file of this folder
// that implements a function removes it from here.
#include "portelect/detect.h"

namespace portelect {
int proto_is_set(Node &, if_info *, uint32_t) { return 0; }
int check_default_gateway(Node &) { return 0; }
int update_default_gateway_mac(Node &, const char *, const char *) { return 0; }
int update_detect_status(Node &, int) { return 0; }
int clear_interface_status(Node &, int) { return 0; }
void save_detect_result(Node &, int) {}

}  // namespace portelect
