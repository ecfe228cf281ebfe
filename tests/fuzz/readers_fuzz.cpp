// Readers of what other components write: /tmp/is_binded, /proc/net/pppoe,
// and the output of the tools the daemon reads (port_detect.sh, swconfig's
// address table, brctl showmacs, showstp and show); /tmp/group-info is fed
// by core_messages_fuzz. The first byte selects (its low four bits, so
// "0".."7" in text seeds); the rest is the file, or the output of every
// command the reader starts. Each input starts from the same node state.
// Checked: results in range, no stream, socket or bus connection left open,
// and values read from the tools reach the shell as single quoted words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "board.h"
#include "portelect/config.h"
#include "portelect/ports.h"
#include "portelect/switch.h"
#include "sh_words.h"
#include "test_node.h"

using portelect::Node;
using portelect::test::sh_split;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const char kArlSuffix[] = " | awk  {'print $4'}";
const char kArlPeerPrefix[] = "swconfig dev 'switch1' get dump_arl | grep -i ";

struct Fixture {
  Fixture() {
    portelect::test::write_board(t);
    t.kernel.add_device("eth0");
    portelect::bridge_handle_init(t.node);
    ports = t.node.ports;
    detect = t.node.detect;
    sw = t.node.sw;
    config = t.node.config;
  }
  void reset() {
    Node &n = t.node;
    n.ports = ports;
    n.detect = detect;
    n.sw = sw;
    n.config = config;
    n.core.debug_logging = 1;  // tool lines reach the log formatter too
    t.shell.clear();
    t.console.clear();
    t.kernel.flag_writes.clear();
    t.kernel.usleeps.clear();
    t.bus.calls.clear();
  }

  portelect::test::TestNode t;
  portelect::PortsState ports;
  portelect::DetectState detect;
  portelect::SwitchState sw;
  portelect::ConfigState config;
};

// Commands that carry a value read from a tool: one word each, nothing the
// shell would act on.
void check_commands(const portelect::test::RecordingShell &shell) {
  for (const std::string &c : shell.commands) {
    if (c.rfind("brctl delif ", 0) == 0 || c.rfind("brctl addif ", 0) == 0) {
      auto r = sh_split(c);
      check(r.ok && r.words.size() == 4);
    } else if (c.rfind(kArlPeerPrefix, 0) == 0) {
      const size_t suffix = sizeof(kArlSuffix) - 1, prefix = sizeof(kArlPeerPrefix) - 1;
      check(c.size() >= prefix + suffix && c.compare(c.size() - suffix, suffix, kArlSuffix) == 0);
      auto r = sh_split(c.substr(prefix, c.size() - prefix - suffix));
      check(r.ok && r.words.size() == 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture f;
  if (size == 0) return 0;
  f.reset();
  Node &node = f.t.node;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  f.t.shell.responder = [&input](const std::string &) -> std::optional<std::string> {
    return input;
  };

  switch ((data[0] & 0x0f) % 8) {
    case 0: {
      f.t.root.write("/tmp/is_binded", input);
      int ret = portelect::get_binding_status(node);
      check(ret == 0 || ret == 1);
      break;
    }
    case 1: {
      f.t.root.write("/proc/net/pppoe", input);
      std::strcpy(node.detect.detect_conf.wan_proto, "pppoe");
      int port = portelect::get_vlan_dialed_port_id(node, 10);
      check(port >= -1 && port < 32);
      break;
    }
    case 2: {
      check(portelect::poll_port_status(node) == 0);
      for (int i = 0; i < node.ports.if_array_num; ++i)
        check(node.ports.if_array[i].carrier == 0 || node.ports.if_array[i].carrier == 1);
      check(node.ports.br_wan_carrier == 0 || node.ports.br_wan_carrier == 1);
      break;
    }
    case 3: {
      int port = portelect::get_vlan_dialed_port_id(node, 10);
      check(port >= -1 && port < 32);
      break;
    }
    case 4: {
      // It may re-lay the switch, which rewrites the board's files.
      portelect::test::write_board(f.t);
      int ret = portelect::bridge_update_port_static(node, "00:11:22:33:44:55");
      check(ret == 0 || ret == 1);
      break;
    }
    case 5:
      portelect::get_eth_bridge_port_id(node, "eth0.1");
      break;
    case 6:
      portelect::bridge_delete_unuse_add_use(node, 0);
      break;
    default:
      portelect::bridge_delete_unuse_add_use(node, 1);
      break;
  }
  check(f.t.shell.open_streams() == 0);
  check(f.t.kernel.open_sockets == 0);
  check(f.t.bus.open_connections == 0);
  check_commands(f.t.shell);
  f.t.shell.responder = nullptr;
  return 0;
}
