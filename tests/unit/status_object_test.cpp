// The read-only status object: its answer built from the node's own state,
// the event on each change of the status or the WAN port, hostile names as
// valid JSON, and a broker that refuses the object.
#include "portelect/status_object.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"
#include "src/config/blobmsg_size.h"
#include "src/config/json_text.h"
#include "src/config/text_util.h"
#include "src/core/json_writer.h"
#include "src/core/signals.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

using test::wan_status_json;

// A member by a dotted path ("wan.port", "ports.1.is_wan"); null when absent.
json_object *at(json_object *obj, const std::string &path) {
  // An array takes the path part as an index counted from 0, so "ports.1.is_wan" reads the second
  // port; an index past the end gives null, and std::stoul throws on a part that is no number. The
  // pointer returned is borrowed from the root object and is valid only while that root lives.
  size_t from = 0;
  while (obj && from <= path.size()) {
    size_t dot = path.find('.', from);
    std::string key = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    json_object *next = nullptr;
    if (json_object_is_type(obj, json_type_array))
      next = json_object_array_get_idx(obj, std::stoul(key));
    else if (!json_object_object_get_ex(obj, key.c_str(), &next))
      next = nullptr;
    obj = next;
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return obj;
}

// A missing member and one of another type both read as "<absent>", so a comparison with the empty
// string passes only when the member is really there and is a string.
std::string text_at(json_object *obj, const std::string &path) {
  json_object *v = at(obj, path);
  return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "<absent>";
}

// The fallback is -999 because -1 is a real answer here: wan.port is -1 while the node has no WAN
// port.
int int_at(json_object *obj, const std::string &path) {
  json_object *v = at(obj, path);
  return v && json_object_is_type(v, json_type_int) ? json_object_get_int(v) : -999;
}

// The type check is part of the helper, because a missing member would otherwise read as false and
// satisfy an EXPECT_FALSE. The path is printed to tell which member failed.
bool bool_at(json_object *obj, const std::string &path) {
  json_object *v = at(obj, path);
  EXPECT_TRUE(v && json_object_is_type(v, json_type_boolean)) << path;
  return v && json_object_get_boolean(v);
}

// A 4-port detecting node started as main starts it, with the object on the
// bus and the first cycle run.
struct StatusObject : ::testing::Test {
  // The board, the devices and the WAN status are in place before bridge_handle_init(), and the
  // object is registered before the first detection cycle. That cycle changes nothing that counts
  // as an event, so the tests can count events from zero.
  StatusObject() {
    test::write_board(t);
    t.kernel.add_device("eth0");
    for (int i = 1; i <= 4; ++i) t.kernel.add_device("eth1." + std::to_string(i));
    wan("dhcp", "disconnected");
    EXPECT_EQ(bridge_handle_init(t.node), 0);
    save_detect_result(t.node, STATUS_DOWN);
    service = t.bus.connect_service();
    status_object_register(t.node, *service);
    detect_timer_cb(t.node);
  }

  void wan(const std::string &proto, const std::string &state, const std::string &gateway = "") {
    t.bus.set_status("network.interface.wan", wan_status_json(proto, state, gateway));
  }
  // The pattern ends in $, so the answer for port 1 could not serve a command for port 10. Tests
  // call this again for the same port to pull the cable and rely on the later answer taking over.
  void link(int port, bool up) {
    t.shell.answer("^sh /usr/lib/portElect/port_detect.sh " + std::to_string(port) + "$",
                   up ? "1\n" : "0\n");
  }
  // A DHCP uplink needs three things together: a link on the port, a device eth0.N whose private
  // flag tells of the DHCP answer, and a connected WAN interface. With the last one alone the node
  // restarts the dial instead, as DialRestartsAndReloadsAreTold shows.
  void plug_dhcp(int port) {
    link(port, true);
    t.kernel.add_device("eth0." + std::to_string(port), PRIV_FLAG_DHCP);
    wan("dhcp", "connected");
  }
  // The clock moves before the callback runs, so a change made in this cycle carries a later
  // uptime than anything recorded in the cycle before.
  void cycle() {
    t.kernel.advance(5);
    detect_timer_cb(t.node);
  }
  // The method's answer, parsed.
  JsonPtr answer() {
    // The checks are EXPECT and not ASSERT, since ASSERT returns without a value and cannot be
    // used in a function that returns one. The raw text is kept in last_reply so that a test can
    // compare it byte for byte with the event.
    std::string reply;
    EXPECT_EQ(t.bus.call_method(STATUS_OBJECT, "status", nullptr, &reply), 0);
    last_reply = reply;
    JsonPtr obj = parse_json(reply);
    EXPECT_TRUE(obj) << reply;
    return obj;
  }
  // Asking for the rule goes through answer() and so also refreshes last_reply; a test that
  // compares an event with last_reply right after this call depends on that.
  std::string last_rule() {
    JsonPtr a = answer();
    return text_at(a.get(), "change.rule");
  }

  // The node is declared before the service, so the service is destroyed first, while the bus and
  // the node it was registered with still exist.
  TestNode t;
  std::unique_ptr<BusService> service;
  std::string last_reply;
};

TEST_F(StatusObject, AnswersFromTheNodesStateAlone) {
  // The counters are taken before the call because the fixture has already run a detection cycle;
  // only what the call itself adds may fail the test.
  const size_t commands = t.shell.commands.size();
  const size_t lines = t.console.lines.size();
  const size_t calls = t.bus.calls.size();
  const int connections = t.bus.open_connections;
  JsonPtr a = answer();
  // No command, no console line, no bus query of its own.
  EXPECT_EQ(t.shell.commands.size(), commands);
  EXPECT_EQ(t.console.lines.size(), lines);
  EXPECT_EQ(t.bus.calls.size(), calls);
  EXPECT_EQ(t.bus.open_connections, connections);

  json_object *o = a.get();
  EXPECT_EQ(int_at(o, "result"), 1);
  EXPECT_EQ(text_at(o, "status"), "DOWN");
  EXPECT_EQ(int_at(o, "switch_mode"), SET_FLAG_NORMAL);
  EXPECT_EQ(int_at(o, "requested_mode"), SET_FLAG_NORMAL);
  EXPECT_EQ(text_at(o, "wan.device"), "");
  EXPECT_EQ(int_at(o, "wan.port"), -1);
  EXPECT_EQ(text_at(o, "wan.proto"), "dhcp");
  EXPECT_EQ(text_at(o, "wan.state"), "disconnected");
  EXPECT_EQ(text_at(o, "forced_wan"), "");
  EXPECT_TRUE(bool_at(o, "detecting"));
  EXPECT_EQ(text_at(o, "not_detecting"), "");
  ASSERT_EQ(json_object_array_length(at(o, "ports")), 4u);
  // The array index counts from 0 and the port number from 1, so entry 1 is port 2, with device
  // eth0.2.
  EXPECT_EQ(int_at(o, "ports.1.port"), 2);
  EXPECT_EQ(text_at(o, "ports.1.device"), "eth0.2");
  EXPECT_EQ(text_at(o, "ports.1.bridge"), "br-wan");
  EXPECT_FALSE(bool_at(o, "ports.1.link"));
  EXPECT_FALSE(bool_at(o, "ports.1.dhcp"));
  EXPECT_FALSE(bool_at(o, "ports.1.is_wan"));
  EXPECT_EQ(text_at(o, "change.rule"), "start");
  EXPECT_EQ(text_at(o, "change.old"), "DOWN");
  EXPECT_EQ(text_at(o, "change.new"), "DOWN");
  // No cycle() has run, so the clock still stands where it was at the start and the change carries
  // that uptime.
  EXPECT_EQ(int_at(o, "change.uptime"), 100);
  EXPECT_TRUE(t.bus.events.empty());
}

TEST_F(StatusObject, FollowsTheUplinkWithOneEventPerChange) {
  plug_dhcp(2);
  cycle();
  JsonPtr a = answer();
  json_object *o = a.get();
  EXPECT_EQ(text_at(o, "status"), "UP");
  EXPECT_EQ(int_at(o, "result"), 0);
  EXPECT_EQ(int_at(o, "switch_mode"), SET_FLAG_DIALED);
  EXPECT_EQ(text_at(o, "wan.device"), "eth0");  // the switch writer's name for port 2
  EXPECT_EQ(int_at(o, "wan.port"), 2);
  EXPECT_EQ(text_at(o, "wan.state"), "connected");
  EXPECT_TRUE(bool_at(o, "ports.1.is_wan"));
  EXPECT_TRUE(bool_at(o, "ports.1.link"));
  EXPECT_TRUE(bool_at(o, "ports.1.dhcp"));
  EXPECT_FALSE(bool_at(o, "ports.1.pado"));
  EXPECT_EQ(text_at(o, "ports.1.bridge"), "br-wan");
  EXPECT_EQ(text_at(o, "ports.0.bridge"), "br-lan");
  EXPECT_FALSE(bool_at(o, "ports.0.dhcp"));
  EXPECT_EQ(text_at(o, "change.old"), "DOWN");
  EXPECT_EQ(text_at(o, "change.new"), "UP");
  EXPECT_EQ(text_at(o, "change.rule"), "probe answer on port 2");
  EXPECT_EQ(int_at(o, "change.uptime"), t.node.core.last_uptime);
  // The event carries the very object the method answers.
  ASSERT_EQ(t.bus.events.size(), 1u);
  EXPECT_EQ(t.bus.events[0].first, "portElect.status");
  EXPECT_EQ(t.bus.events[0].second, last_reply);

  cycle();
  cycle();
  EXPECT_EQ(t.bus.events.size(), 1u);  // steady: no event

  link(2, false);
  cycle();  // br-wan has no link: DOWN, the port still kept
  // The status alone has changed, UP to DOWN, while the WAN port is still 2; that is enough for
  // the second event. The rule names no port here, unlike the one of the next cycle.
  ASSERT_EQ(t.bus.events.size(), 2u);
  EXPECT_EQ(last_rule(), "link lost");
  EXPECT_EQ(t.bus.events[1].second, last_reply);

  cycle();  // the kept port is seen without link: the layout is reset
  ASSERT_EQ(t.bus.events.size(), 3u);
  a = answer();
  EXPECT_EQ(int_at(a.get(), "wan.port"), -1);
  EXPECT_EQ(text_at(a.get(), "change.rule"), "link lost on port 2");
  // The status was DOWN before this cycle too. What changed is the WAN port, from 2 to -1, which
  // shows that a change of the port alone also sends an event.
  EXPECT_EQ(text_at(a.get(), "change.old"), "DOWN");

  // Port 2 keeps its link answer of 0, so port 4 is the only one the test gives both a link and a
  // probe answer.
  plug_dhcp(4);
  cycle();
  ASSERT_EQ(t.bus.events.size(), 4u);
  EXPECT_EQ(last_rule(), "probe answer on port 4");
}

TEST_F(StatusObject, StaticGatewayNamesItsPortAndMac) {
  t.root.write("/etc/config/network_sync", "config interface 'wan'\n\toption wan_type 'static'\n");
  wan("static", "connected", "192.168.1.1");
  t.kernel.add_arp("br-wan", "192.168.1.1", test::kGatewayMac);
  link(3, true);
  t.shell.answer("showmacs", "2\n");
  t.shell.answer("showstp br-wan \\| awk", "eth0.3\n");
  t.shell.answer("showstp br-lan", "br-wan\neth0.1 (1)\neth0.3 (2)\neth0.4 (3)\neth0.2 (4)\n");
  cycle();  // the protocol has just become static: no probe yet
  cycle();
  JsonPtr a = answer();
  json_object *o = a.get();
  EXPECT_EQ(text_at(o, "status"), "UP");
  EXPECT_EQ(text_at(o, "change.rule"), "static gateway behind port 3");
  EXPECT_EQ(int_at(o, "wan.port"), 3);
  EXPECT_EQ(text_at(o, "wan.proto"), "static");
  EXPECT_EQ(text_at(o, "wan.gateway"), "192.168.1.1");
  EXPECT_EQ(text_at(o, "wan.gateway_mac"), "00:11:22:aa:bb:cc");
  EXPECT_TRUE(bool_at(o, "ports.2.dialed"));
  // Two cycles ran but one event was sent: taking over the new protocol is no change of the status
  // or the WAN port.
  EXPECT_EQ(t.bus.events.size(), 1u);
}

TEST_F(StatusObject, ForcedWanAndItsRemovalAreTheirOwnRules) {
  // Slot 2 of the table is eth0.3. The mark is set by hand because a forced port is taken at once
  // only if it has answered a probe; eth0.4 further down has no mark and stays pending.
  t.node.ports.if_array[2].wanv4 = 1;  // its last probe saw the DHCP answer
  handle_force_wan(t.node, "{\"wan\":\"eth0.3\"}");
  cycle();
  JsonPtr a = answer();
  EXPECT_EQ(text_at(a.get(), "forced_wan"), "eth0.3");
  EXPECT_EQ(int_at(a.get(), "wan.port"), 3);
  EXPECT_EQ(text_at(a.get(), "change.rule"), "forced");

  handle_force_wan(t.node, "{}");
  cycle();
  a = answer();
  EXPECT_EQ(text_at(a.get(), "forced_wan"), "");
  EXPECT_EQ(int_at(a.get(), "wan.port"), -1);
  EXPECT_EQ(text_at(a.get(), "change.rule"), "forced WAN removed");
  // One event for the force and one for its removal; the WAN status on the bus stayed
  // "disconnected" throughout, so it is the port, -1 to 3 and back, that makes them.
  EXPECT_EQ(t.bus.events.size(), 2u);

  // A force on a port that never answered waits, and says so.
  handle_force_wan(t.node, "{\"wan\":\"eth0.4\"}");
  cycle();
  a = answer();
  EXPECT_EQ(text_at(a.get(), "forced_wan"), "eth0.4");
  EXPECT_TRUE(bool_at(a.get(), "force_pending"));
  EXPECT_EQ(text_at(a.get(), "change.rule"), "forced, pending");
  EXPECT_EQ(t.bus.events.size(), 3u);
  EXPECT_EQ(text_at(a.get(), "ports.3.bridge"), "br-wan");  // the search goes on
}

TEST_F(StatusObject, DialRestartsAndReloadsAreTold) {
  // Connected, but no port answered: the dial is restarted, and the event
  // tells it although the status stays DOWN.
  wan("dhcp", "connected");
  cycle();
  JsonPtr a = answer();
  EXPECT_EQ(text_at(a.get(), "status"), "DOWN");
  EXPECT_EQ(int_at(a.get(), "dial_restarts.count"), 1);
  EXPECT_EQ(int_at(a.get(), "dial_restarts.uptime"), t.node.core.last_uptime);
  EXPECT_EQ(text_at(a.get(), "dial_restarts.reason"), "no probe answer");
  ASSERT_EQ(t.bus.events.size(), 1u);
  EXPECT_EQ(t.bus.events[0].second, last_reply);
  cycle();
  // The temporary that answer() returns lives to the end of the full expression, so the borrowed
  // pointer is still valid while int_at() reads it.
  EXPECT_EQ(int_at(answer().get(), "dial_restarts.count"), 2);
  EXPECT_EQ(t.bus.events.size(), 2u);

  // A reload while up is the rule of what follows in its cycle.
  plug_dhcp(2);
  cycle();
  ASSERT_EQ(text_at(answer().get(), "status"), "UP");
  detect_reload(t.node, nullptr);
  cycle();
  a = answer();
  // Port 2 still has its link and its DHCP answer, yet the cycle after a reload ends DOWN; the
  // rule lets a listener tell this from a lost cable.
  EXPECT_EQ(text_at(a.get(), "status"), "DOWN");
  EXPECT_EQ(text_at(a.get(), "change.rule"), "reload");
}

TEST_F(StatusObject, LeavingDetectionSaysWhy) {
  plug_dhcp(2);
  cycle();
  // The role is looked at for a bound node, so both files are needed: is_binded says that the node
  // is bound, group-info gives the role RE.
  t.root.write("/tmp/is_binded", "1\n");
  t.root.write("/tmp/group-info", R"({"role":"RE"})");
  cycle();
  JsonPtr a = answer();
  EXPECT_FALSE(bool_at(a.get(), "detecting"));
  EXPECT_EQ(text_at(a.get(), "not_detecting"), "mesh role");
  EXPECT_EQ(int_at(a.get(), "switch_mode"), SET_FLAG_APMODE_OR_RE);
  EXPECT_EQ(int_at(a.get(), "wan.port"), -1);
  EXPECT_EQ(text_at(a.get(), "change.rule"), "detection stopped: mesh role");
  // No WAN port: neither up nor connected.
  EXPECT_EQ(text_at(a.get(), "status"), "DOWN");
  EXPECT_EQ(int_at(a.get(), "result"), 1);
  // The result file agrees with the answer: 1 is the DOWN that "result" shows as well.
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_EQ(t.bus.events.size(), 2u);
}

// One way to keep a node from detecting. A null pointer leaves the file out altogether, which is a
// different case from a file with other content: "role_unreadable" is bound but has no group-info,
// and is still treated as a mesh role.
struct Reason {
  const char *what;
  const char *mode;       // own mode option; empty: none
  const char *is_binded;  // null: no file
  const char *group_info;
  const char *neighbour;  // the neighbour mask eth_HasNeigh; null: none
  const char *expected;
};
// GoogleTest finds this overload by argument type and prints the case name with it; without it a
// failing case would be shown as the raw bytes of the struct, which are just pointers.
void PrintTo(const Reason &c, std::ostream *os) { *os << c.what; }

class NotDetecting : public ::testing::TestWithParam<Reason> {};

TEST_P(NotDetecting, SaysWhy) {
  const Reason &c = GetParam();
  // The case builds its own node instead of using the StatusObject fixture, because the mode and
  // the files must be there before bridge_handle_init(). It reads status_json() directly, so no
  // bus object is involved.
  TestNode t;
  test::BoardOptions o;
  o.mode = c.mode;
  test::write_board(t, o);
  if (c.is_binded) t.root.write("/tmp/is_binded", c.is_binded);
  if (c.group_info) t.root.write("/tmp/group-info", c.group_info);
  if (c.neighbour)
    t.root.write(
        "/etc/config/repacd",
        std::string("config repacd 'repacd'\n\toption eth_HasNeigh '") + c.neighbour + "'\n");
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  port_elect_handle_timeout(t.node);
  char buf[STATUS_JSON_MAX];
  ASSERT_GT(status_json(t.node, buf, sizeof(buf)), 0);
  JsonPtr a = parse_json(buf, std::strlen(buf));
  EXPECT_FALSE(bool_at(a.get(), "detecting"));
  EXPECT_EQ(text_at(a.get(), "not_detecting"), c.expected);
}

// GoogleTest builds the test names from the "what" strings, so they must be unique and hold no
// spaces or punctuation other than the underscore.
INSTANTIATE_TEST_SUITE_P(
    Reasons, NotDetecting,
    ::testing::Values(Reason{"ap_mode", "apmode", nullptr, nullptr, nullptr, "AP mode"},
                      Reason{"test_mode", "test1", nullptr, nullptr, nullptr, "test mode"},
                      Reason{"bound_as_RE", "", "1", R"({"role":"RE"})", nullptr, "mesh role"},
                      Reason{"role_unreadable", "", "1", nullptr, nullptr, "mesh role"},
                      Reason{"neighbour_seen", "", nullptr, nullptr, "1", "mesh neighbour"}),
    [](const ::testing::TestParamInfo<Reason> &info) { return std::string(info.param.what); });

// Names and replies with quotes, backslashes, control bytes and bytes that
// are no UTF-8, in every string field of a full 8-port answer.
TEST(StatusJson, HostileNamesComeOutAsValidJsonWithinOneMessage) {
  TestNode t;
  Node &n = t.node;
  const char *names[] = {"a\"b\\c\"d\"e\"f\"g",
                         "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x1f",
                         "\xff\xfe\xc3\x28\xe2\x82\xf0\x9f",
                         "\xc3\xa9th0.\xe2\x82\xac\\\"\n\r\t\x7f",
                         "'$(reboot)`x`;",
                         "\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80",
                         "\x1f\x1f\x1f\x1f\x1f\x1f\x1f",
                         "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"",
                         "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x1f"};
  // The loop below reads names[i] for every slot up to IF_ARRAY_MAX, so a larger table without
  // further names would read past the array; this stops the build instead.
  static_assert(sizeof(names) / sizeof(names[0]) == IF_ARRAY_MAX, "one name per table slot");
  n.ports.if_array_num = IF_ARRAY_MAX;
  for (int i = 0; i < IF_ARRAY_MAX; ++i) {
    copy_bounded(n.ports.if_array[i].name, IFNAME_SIZE, names[i]);
    // The smallest int, written as a difference because 2147483648 itself does not fit an int.
    // With its sign it takes 11 characters, the longest a 32-bit number gets.
    n.ports.if_array[i].utp_port_id = -2147483647 - 1;
    n.ports.if_array[i].is_wan = 1;
  }
  copy_bounded(n.core.force_wan_name, IFNAME_SIZE, names[1]);
  detect_conf_t &c = n.detect.detect_conf;
  std::memset(&c, 0x01, sizeof(c));  // unterminated, every byte a control byte
  n.status.change_uptime = -2147483647L - 1;

  char buf[STATUS_JSON_MAX];
  int len = status_json(n, buf, sizeof(buf));
  ASSERT_GT(len, 0);
  // The tokener is set up by hand to get the strict mode and the UTF-8 check, so a raw invalid
  // byte or loose syntax in the answer fails the parse.
  json_tokener *tok = json_tokener_new();
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object *obj = json_tokener_parse_ex(tok, buf, len);
  EXPECT_EQ(json_tokener_get_error(tok), json_tokener_success) << buf;
  json_tokener_free(tok);
  ASSERT_NE(obj, nullptr) << buf;
  // The parsed object holds its own reference and outlives the freed tokener; from here the
  // pointer owns it, and obj stays usable as a borrowed view until the end of the test.
  JsonPtr owned(obj);

  // Whole names that are UTF-8 come back byte for byte.
  EXPECT_EQ(text_at(obj, "ports.0.device"), names[0]);
  EXPECT_EQ(text_at(obj, "ports.1.device"), names[1]);
  EXPECT_EQ(text_at(obj, "ports.3.device"), names[3]);
  EXPECT_EQ(text_at(obj, "forced_wan"), names[1]);
  // Each byte that belongs to no whole sequence becomes its own U+FFFD, here ef bf bd: ff, fe and
  // c3 give three, the "(" after c3 is kept and not swallowed, and the cut sequences e2 82 and f0
  // 9f give two each.
  EXPECT_EQ(
      text_at(obj, "ports.2.device"),
      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(text_at(obj, "wan.proto"), std::string(sizeof(c.wan_proto), '\x01'));

  // The message as blobmsg carries it: the DATA attribute and its members.
  size_t wire = 4;
  json_object_object_foreach(obj, key, value) wire += blobmsg_attr_size(key, value);
  // The JSON text fitting into buf does not settle this: blobmsg packs names and values with
  // headers and padding instead of quotes and escapes, so its size is added up separately.
  EXPECT_LE(wire, STATUS_JSON_MAX);
}

// A short buffer yields -1 and not a cut-off object, so a caller must check the result before it
// uses the text. handle_status() answers the same node in full.
TEST(StatusJson, AnswerThatDoesNotFitIsRefused) {
  TestNode t;
  char buf[64];
  EXPECT_EQ(status_json(t.node, buf, sizeof(buf)), -1);
  std::string reply;
  EXPECT_EQ(handle_status(t.node, nullptr, reply), 0);
  EXPECT_FALSE(reply.empty());
}

struct Escape {
  const char *what;
  const char *in;
  const char *out;
};
void PrintTo(const Escape &c, std::ostream *os) { *os << c.what; }

class JsonStrings : public ::testing::TestWithParam<Escape> {};

TEST_P(JsonStrings, AreEscapedOrReplaced) {
  char buf[128];
  JsonWriter w(buf, sizeof(buf));
  // A null key writes the bare value, as for an array element. The 64 limits how much of the input
  // is read; the longest result, four replacements of six characters and two quotes, is 26
  // characters and fits the buffer easily.
  w.string(nullptr, GetParam().in, 64);
  ASSERT_TRUE(w.ok());
  EXPECT_STREQ(buf, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    ::testing::Values(
        Escape{"plain", "eth0.2", "\"eth0.2\""},
        Escape{"quote_and_backslash", "a\"b\\", "\"a\\\"b\\\\\""},
        Escape{"line_ends_and_tab", "\n\r\t", "\"\\n\\r\\t\""},
        Escape{"control_bytes", "\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        Escape{"utf8_kept", "\xc3\xa9\xf0\x9d\x84\x9e", "\"\xc3\xa9\xf0\x9d\x84\x9e\""},
        Escape{"stray_byte", "\xff", "\"\\ufffd\""},
        Escape{"cut_sequence", "a\xc3", "\"a\\ufffd\""},
        Escape{"overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        Escape{"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        Escape{"above_10ffff", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}),
    [](const ::testing::TestParamInfo<Escape> &info) { return std::string(info.param.what); });

TEST(JsonWriter, TextThatDoesNotFitIsNotOk) {
  char buf[8];
  JsonWriter w(buf, sizeof(buf));
  w.begin_object();
  // The opening {"key":" alone is eight characters, so the value cannot fit. The closing brace
  // that follows must not clear the failure, and the text must still end within the buffer.
  w.string("key", "longer than the buffer", 64);
  w.end_object();
  EXPECT_FALSE(w.ok());
  EXPECT_LT(std::strlen(buf), sizeof(buf));
}

// A broker that refuses the status object: one level-0 line, and the daemon
// runs its cycles with the portElect object as before, sending no events.
TEST(StatusObjectBus, RefusedObjectLeavesTheDaemonRunning) {
  TestNode t;
  test::write_board(t);
  t.kernel.add_device("eth0");
  for (int i = 1; i <= 4; ++i) t.kernel.add_device("eth1." + std::to_string(i));
  t.bus.set_status("network.interface.wan", wan_status_json("dhcp", "connected"));
  ASSERT_EQ(bridge_handle_init(t.node), 0);
  // The refusal is set before the main loop starts, because the objects are registered in there.
  t.bus.refused_objects[STATUS_OBJECT] = -3;
  // This stands in for the time spent in the event loop: port 2 gets a link and a DHCP answer, the
  // pending timer is fired by hand for one cycle, and SIGTERM ends the run. The signal goes
  // through the handler installed below, so install_signals() has to come before the main loop.
  t.loop.on_run = [&](test::FakeLoop &loop) {
    t.shell.answer("^sh /usr/lib/portElect/port_detect.sh 2$", "1\n");
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    t.kernel.advance(5);
    loop.last_timer->cb(*loop.last_timer);
    t.kernel.signal_handler(SIGTERM);
  };
  {
    SignalScope scope(t.node);
    t.kernel.install_signals(port_elect_signal_handler);
    port_elect_ubus_main_loop(t.node);
  }
  EXPECT_EQ(t.console.matching("Failed to add object portElect.status: status -3").size(), 1u);
  ASSERT_EQ(t.bus.registered.size(), 1u);
  EXPECT_EQ(t.bus.registered[0].first, "portElect");
  EXPECT_EQ(t.loop.runs, 1);
  // The status can be UP only if the timer cycle really ran after the refusal; the change from
  // DOWN would have sent an event had the object been registered.
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  EXPECT_TRUE(t.bus.events.empty());
}

}  // namespace
}  // namespace portelect
