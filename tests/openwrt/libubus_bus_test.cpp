// Runs against a real ubusd on a private socket; skipped when none was found
// at configure time.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "platform/openwrt/openwrt_platform.h"
#include "test_node.h"

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
}
#include <libubus.h>

namespace portelect {
namespace {

// The value of key in the JSON object text, or "<none>".
std::string json_string(const char *text, const char *key) {
  if (!text) return "<null>";
  json_object *obj = json_tokener_parse(text);
  json_object *v = nullptr;
  std::string out = "<none>";
  if (obj && json_object_object_get_ex(obj, key, &v) && json_object_is_type(v, json_type_string))
    out = json_object_get_string(v);
  // The put comes after the copy into out, because v and its characters belong to obj. A null obj
  // is accepted here.
  json_object_put(obj);
  return out;
}

// ubusd binds its socket before it listens: the file alone does not take
// connections yet.
bool accepts_connections(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the array and addr starts zeroed, so the path is terminated
  // at any length; a longer one is cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// True for "{}" alone: null, text that does not parse, "[]" and an object with a key all give
// false. The type is checked before the length, which applies to objects.
bool is_empty_object(const char *text) {
  if (!text) return false;
  json_object *obj = json_tokener_parse(text);
  bool empty =
      obj && json_object_is_type(obj, json_type_object) && json_object_object_length(obj) == 0;
  json_object_put(obj);
  return empty;
}

// Starts a ubusd of its own for each test and stops it afterwards, along with the helper process a
// test may have forked into child_.
class LibubusBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PORTELECT_TEST_UBUSD
    GTEST_SKIP() << "no ubusd found at configure time";
#else
    socket_ = root.path() + "/var/run/ubus/ubus.sock";
    // The emulator's words, if there are any, come before the ubusd path, so argv[0] is whatever
    // program has to be executed.
    std::vector<std::string> words = test::emulator_words();
    words.insert(words.end(), {PORTELECT_TEST_UBUSD, "-s", socket_});
    // argv points into the strings of words, so words must not change from here until execvp. The
    // null pointer ends the list as execvp requires.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ubusd_ = fork();
    ASSERT_GE(ubusd_, 0);
    if (ubusd_ == 0) {
      // The prefix's ubusd may carry no run path to its libraries.
      setenv("LD_LIBRARY_PATH", PORTELECT_TEST_LIBDIR, 1);
      execvp(argv[0], argv.data());
      // Reached when execvp fails. _exit keeps the forked copy from going on as a second test
      // runner or running the parent's exit handlers.
      _exit(127);
    }
    // A generous bound: a loaded machine, or an emulator, starts it slowly.
    for (int i = 0; i < 3000 && !accepts_connections(socket_); ++i) ::usleep(10000);
    // The loop above also ends when its 3000 tries of 10 ms, about 30 seconds, run out, so the
    // socket is asked once more to tell the two cases apart.
    ASSERT_TRUE(accepts_connections(socket_)) << "ubusd did not start";
#endif
  }

  // Runs after a skipped or failed SetUp too, when the pids may still be -1. They must be passed
  // over: kill(-1) signals every process it may reach, and waitpid(-1) waits for any child.
  void TearDown() override {
    for (pid_t pid : {child_, ubusd_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  test::TestRoot root;
  std::string socket_;
  // Above zero means a process that TearDown has to stop and reap. A test that reaps one itself
  // sets the field back to -1, so that a reused pid is not signalled.
  pid_t ubusd_ = -1;
  pid_t child_ = -1;
};

TEST_F(LibubusBusTest, ServiceObjectHandsEachCallTheMessageAsJson) {
  auto bus = make_libubus_bus(socket_);
  auto service = bus->connect_service();
  ASSERT_NE(service, nullptr);
  auto loop = make_uloop_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);

  // The handlers below capture these locals by reference, so they must outlive the loop run in
  // which the calls are served.
  std::vector<std::string> force_wan_msgs;
  bool reload_msg_empty = false;
  std::vector<BusMethod> methods = {
      {"force_wan",
       [&](const char *msg) {
         force_wan_msgs.push_back(json_string(msg, "wan"));
         return 0;
       }},
      {"reload",
       [&](const char *msg) {
         reload_msg_empty = is_empty_object(msg);
         return 0;
       }},
      {"refuse", [](const char *) { return int(UBUS_STATUS_PERMISSION_DENIED); }},
  };
  ASSERT_EQ(service->add_object("portElect", "portElect", methods), 0);
  // A second object of the same name is refused with a negative code, unlike the positive
  // UBUS_STATUS values the calls below return, and strerror must have text for it.
  int dup = service->add_object("portElect", "portElect", methods);
  EXPECT_LT(dup, 0);
  EXPECT_FALSE(service->strerror(dup).empty());

  // The caller runs in a child: the service answers only from the loop.
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  child_ = fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) {
    auto client = make_libubus_bus()->connect(socket_);
    // Entries stay -1 when the connect or the lookup fails, which matches none of the expected
    // statuses, so the parent's checks fail instead of passing by accident.
    int status[5] = {-1, -1, -1, -1, -1};
    uint32_t id = 0;
    if (client && client->lookup_id("portElect", &id) == 0) {
      status[0] = client->invoke(id, "force_wan", "{\"wan\":\"eth0.2\"}", {}, 2000);
      status[1] = client->invoke(id, "force_wan", "{\"wan\":3}", {}, 2000);
      status[2] = client->invoke(id, "reload", nullptr, {}, 2000);
      status[3] = client->invoke(id, "refuse", nullptr, {}, 2000);
      status[4] = client->invoke(id, "nosuch", nullptr, {}, 2000);
    }
    // All five results go in one write, far below the pipe's atomic limit, so the parent's single
    // read gets the whole array.
    ssize_t w = ::write(results[1], status, sizeof status);
    _exit(w == sizeof status ? 0 : 1);
  }
  ::close(results[1]);

  int status[5] = {-1, -1, -1, -1, -1};
  // Ends the loop after 5 seconds if the child never reports; status then keeps its -1 values and
  // the expectations fail rather than the test hanging.
  LoopTimer guard;
  guard.cb = [&](LoopTimer &) { loop->end(); };
  loop->timer_set(guard, 5000);
  loop->add_fd(results[0], Loop::kRead | Loop::kBlocking, [&](int fd, unsigned) {
    ssize_t r = ::read(fd, status, sizeof status);
    (void)r;
    loop->end();
  });
  loop->run();
  // The descriptor leaves the loop before it is closed, and the service attached to the loop goes
  // before the loop itself is shut down.
  loop->remove_fd(results[0]);
  ::close(results[0]);
  service.reset();
  loop->done();

  EXPECT_EQ(status[0], UBUS_STATUS_OK);
  EXPECT_EQ(status[1], UBUS_STATUS_OK);
  EXPECT_EQ(status[2], UBUS_STATUS_OK);
  EXPECT_EQ(status[3], UBUS_STATUS_PERMISSION_DENIED);
  EXPECT_EQ(status[4], UBUS_STATUS_METHOD_NOT_FOUND);
  EXPECT_EQ(force_wan_msgs, (std::vector<std::string>{"eth0.2", "<none>"}));
  // The caller passed null arguments; the handler still gets an object, "{}", not a null pointer.
  EXPECT_TRUE(reload_msg_empty);
}

TEST_F(LibubusBusTest, LoopEndsWhenTheBusGoesAway) {
  auto service = make_libubus_bus(socket_)->connect_service();
  ASSERT_NE(service, nullptr);
  auto loop = make_uloop_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);
  ASSERT_EQ(service->add_object("portElect", "portElect", {}), 0);
  bool guard_fired = false;
  LoopTimer guard;
  // Should not fire: it breaks a loop that failed to notice the lost connection, and the flag
  // tells that ending from the expected one.
  guard.cb = [&](LoopTimer &) {
    guard_fired = true;
    loop->end();
  };
  loop->timer_set(guard, 5000);
  ::kill(ubusd_, SIGTERM);
  ::waitpid(ubusd_, nullptr, 0);
  // Already reaped above, so TearDown must leave it alone.
  ubusd_ = -1;
  loop->run();
  EXPECT_FALSE(guard_fired);
  service.reset();
  loop->done();
}

// A status object in another process, on libubus directly.
int reply_status(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                 blob_attr *) {
  // Zeroed because blob_buf_init works on the buffer fields it finds in b, which must not be
  // garbage.
  blob_buf b = {};
  blob_buf_init(&b, 0);
  blobmsg_add_string(&b, "state", "connected");
  blobmsg_add_string(&b, "proto", "dhcp");
  // blobmsg carries booleans as 8-bit integers, so this is what the "up" boolean of the field
  // query below matches.
  blobmsg_add_u8(&b, "up", 1);
  void *routes = blobmsg_open_array(&b, "route");
  void *route = blobmsg_open_table(&b, nullptr);
  blobmsg_add_string(&b, "target", "0.0.0.0");
  blobmsg_add_string(&b, "nexthop", "10.0.0.1");
  blobmsg_close_table(&b, route);
  // A bare string among the tables: an element with none of the queried fields, which the reader
  // must still count and report.
  blobmsg_add_string(&b, nullptr, "text");
  blobmsg_close_array(&b, routes);
  ubus_send_reply(ctx, req, b.head);
  blob_buf_free(&b);
  return 0;
}

[[noreturn]] void serve_status_object(const std::string &socket, int ready_fd) {
  // The method, type and object are static because libubus keeps pointers to them for as long as
  // the object is registered.
  static ubus_method methods[1] = {};
  methods[0].name = "status";
  methods[0].handler = reply_status;
  static ubus_object_type type = {};
  type.name = "status";
  type.methods = methods;
  type.n_methods = 1;
  static ubus_object obj = {};
  obj.name = "network.interface.wan";
  obj.type = &type;
  obj.methods = methods;
  obj.n_methods = 1;
  uloop_init();
  ubus_context *ctx = ubus_connect(socket.c_str());
  if (!ctx || ubus_add_object(ctx, &obj) != 0) _exit(1);
  ubus_add_uloop(ctx);
  // Sent after the object is registered, so the parent's lookup cannot come too early. On the
  // failure exit above no byte is written, and the parent's read sees the end of the pipe.
  ssize_t w = ::write(ready_fd, "r", 1);
  (void)w;
  uloop_run();
  _exit(0);
}

TEST_F(LibubusBusTest, ConnectionHandsEachReplyToTheCallbackAsJson) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  child_ = fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) serve_status_object(socket_, ready[1]);
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  auto bus = make_libubus_bus(socket_);
  EXPECT_EQ(bus->connect(root.path() + "/no/such.sock"), nullptr);
  auto conn = bus->connect(socket_);
  ASSERT_NE(conn, nullptr);
  uint32_t id = 0;
  EXPECT_EQ(conn->lookup_id("network.interface.nothere", &id), UBUS_STATUS_NOT_FOUND);
  ASSERT_EQ(conn->lookup_id("network.interface.wan", &id), 0);

  std::vector<std::string> states;
  auto on_data = [&](const char *reply) { states.push_back(json_string(reply, "state")); };
  EXPECT_EQ(conn->invoke(id, "status", nullptr, on_data, 3000), UBUS_STATUS_OK);
  EXPECT_EQ(states, (std::vector<std::string>{"connected"}));
  EXPECT_EQ(conn->invoke(id, "status", "{not json", on_data, 3000), UBUS_STATUS_INVALID_ARGUMENT);
  // Malformed arguments are refused with a status and the callback does not run again.
  EXPECT_EQ(states.size(), 1u);

  // The same reply taken apart by blobmsg parsing, without the JSON text.
  const ReplyQuery query{{"state", "proto", "device"}, {"up", "pending"}, "route", {"target", "nexthop"}};
  std::vector<std::string> got;
  // A field missing from the reply arrives as a null pointer, shown as "-"; a missing boolean
  // arrives as -1.
  auto text = [](const char *s) { return std::string(s ? s : "-"); };
  auto take = [&](const ReplyFields &f) {
    std::string line = text(f.strings[0]) + " " + text(f.strings[1]) + " " + text(f.strings[2]) +
                       " " + std::to_string(f.booleans[0]) + " " + std::to_string(f.booleans[1]);
    for (const ReplyElement &e : f.elements)
      line += " | " + text(e.strings[0]) + " " + text(e.strings[1]) + " " +
              std::to_string(e.wire_size);
    got.push_back(line);
  };
  EXPECT_EQ(conn->invoke_fields(id, "status", query, take, 3000), UBUS_STATUS_OK);
  // Sizes include headers and padding to 4 bytes. The table has 8 of header, 24 for target (4 + 12
  // + 8) and 28 for nexthop (4 + 12 + 9 = 25, padded), giving 60. The string has 8 + 5 = 13,
  // padded to 16.
  EXPECT_EQ(got, (std::vector<std::string>{"connected dhcp - 1 -1 | 0.0.0.0 10.0.0.1 60 | - - 16"}));
}

bool has_handler(int sig, void (*handler)(int)) {
  // A null new action makes sigaction report the current handler without changing it.
  struct sigaction sa = {};
  return sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == handler;
}

void own_handler(int) {}

// Until the daemon installs its handlers, a stop ends the process by the
// signal's default action, also after the bus and the loop came up.
TEST_F(LibubusBusTest, StopSignalsKeepTheirDispositionsThroughConnectsAndLoopInit) {
  child_ = fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) {
    // Set explicitly, since a disposition such as "ignored" can be inherited from whatever started
    // the tests. SIGINT gets a handler of its own, so both a default and a custom disposition are
    // checked.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, own_handler);
    auto bus = make_libubus_bus(socket_);
    auto conn = bus->connect(socket_);
    auto service = bus->connect_service();
    auto loop = make_uloop_loop();
    if (!conn || !service || loop->init() != 0) _exit(1);
    if (!has_handler(SIGTERM, SIG_DFL)) _exit(2);
    if (!has_handler(SIGINT, own_handler)) _exit(3);
    // The default action ends the child here. The exit codes name the step that failed: 1 setup, 2
    // SIGTERM changed, 3 SIGINT changed, 4 the raise did not end the process.
    std::raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// The listening and calling side of the status object, on libubus directly
// in a child: the event's data, then the method's reply, one line each.
int listener_out = -1;

void write_line(const char *tag, blob_attr *msg) {
  char *json = msg ? blobmsg_format_json(msg, true) : nullptr;
  std::string line = std::string(tag) + " " + (json ? json : "(none)") + "\n";
  std::free(json);
  ssize_t w = ::write(listener_out, line.data(), line.size());
  (void)w;
}

void on_status_reply(ubus_request *, int, blob_attr *msg) { write_line("reply", msg); }

void on_status_event(ubus_context *ctx, ubus_event_handler *, const char *, blob_attr *msg) {
  write_line("event", msg);
  uint32_t id = 0;
  // ubus_invoke waits for the reply, so the "reply" line is written before the loop is told to end
  // and the process exits.
  if (ubus_lookup_id(ctx, "portElect.status", &id) == 0)
    ubus_invoke(ctx, id, "status", nullptr, on_status_reply, nullptr, 2000);
  uloop_end();
}

[[noreturn]] void listen_then_call(const std::string &socket, int ready_fd, int out_fd) {
  listener_out = out_fd;
  uloop_init();
  ubus_context *ctx = ubus_connect(socket.c_str());
  static ubus_event_handler handler = {};
  handler.cb = on_status_event;
  // Registered before the ready byte goes out, so the event the parent sends after reading that
  // byte is not missed.
  if (!ctx || ubus_register_event_handler(ctx, &handler, "portElect.status") != 0) _exit(1);
  ubus_add_uloop(ctx);
  ssize_t w = ::write(ready_fd, "r", 1);
  (void)w;
  uloop_run();
  _exit(0);
}

TEST_F(LibubusBusTest, ReplyMethodsAnswerDataAndEventsReachListeners) {
  auto service = make_libubus_bus(socket_)->connect_service();
  ASSERT_NE(service, nullptr);
  auto loop = make_uloop_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);
  BusMethod status;
  status.name = "status";
  status.reply_handler = [](const char *, std::string &reply) {
    reply = R"({"status":"UP","ports":[{"port":2,"is_wan":true}]})";
    return 0;
  };
  ASSERT_EQ(service->add_object("portElect.status", "portElect.status", {status}), 0);

  int ready[2], out[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(out), 0);
  child_ = fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) listen_then_call(socket_, ready[1], out[1]);
  ::close(ready[1]);
  ::close(out[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const char *event = R"({"status":"DOWN","rule":"a \"b\""})";
  // Sent before the loop runs; the child's call back to the status method is then answered from
  // loop->run() below.
  EXPECT_EQ(service->send_event("portElect.status", event, 3000), 0);
  EXPECT_EQ(service->send_event("portElect.status", "{bad", 3000), UBUS_STATUS_INVALID_ARGUMENT);
  std::string got;
  LoopTimer guard;
  guard.cb = [&](LoopTimer &) { loop->end(); };
  loop->timer_set(guard, 5000);
  loop->add_fd(out[0], Loop::kRead | Loop::kBlocking, [&](int fd, unsigned) {
    char buf[512];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
    // Output may come in several pieces, so reading goes on until the end of the pipe, which comes
    // when the child exits. The parent has to have closed its own out[1] for that.
    if (r <= 0) loop->end();
  });
  loop->run();
  loop->remove_fd(out[0]);
  ::close(out[0]);
  service.reset();
  loop->done();

  // The escaped quotes, the number and the boolean must survive the way from JSON to blobmsg and
  // back.
  EXPECT_EQ(got,
            "event {\"status\":\"DOWN\",\"rule\":\"a \\\"b\\\"\"}\n"
            "reply {\"status\":\"UP\",\"ports\":[{\"port\":2,\"is_wan\":true}]}\n");
}

}  // namespace
}  // namespace portelect
