// The Bus seam on the host client: JSON in, JSON out, over a real broker.
#include "platform/host/ubus/ubus_bus.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <mutex>
#include <thread>

#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_client.h"
#include "ubus_harness.h"

namespace portelect {
namespace {

using namespace ubus;

// Gives each test its own broker on a socket in a temporary directory. Descriptors are counted
// before anything is opened and again after everything is closed, so a test must release its
// clients, service and loop before it ends.
class UbusBusSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    fds_before_ = test::open_fd_count();
    dir_ = std::make_unique<test::TempDir>();
    path_ = dir_->path() + "/ubus.sock";
    broker_ = std::make_unique<test::BrokerThread>(path_);
    // A fatal failure here skips the test body, so no test runs against a broker that is not
    // there.
    ASSERT_TRUE(broker_->listening());
  }
  void TearDown() override {
    // The broker goes before the directory that holds its socket.
    broker_.reset();
    dir_.reset();
    EXPECT_EQ(test::open_fd_count(), fds_before_) << "a descriptor leaked";
  }
  int fds_before_ = 0;
  std::unique_ptr<test::TempDir> dir_;
  std::string path_;
  std::unique_ptr<test::BrokerThread> broker_;
};

TEST_F(UbusBusSeam, StatusQueryHandsRepliesOverAsCompactJson) {
  test::TestOwner owner(path_);
  ASSERT_TRUE(owner.ready());
  auto bus = make_ubus_bus(path_);
  auto conn = bus->connect(path_);
  ASSERT_TRUE(conn);
  uint32_t id = 0;
  ASSERT_EQ(conn->lookup_id("test", &id), 0);
  EXPECT_EQ(conn->lookup_id("network.interface.wan", &id), UBUS_STATUS_NOT_FOUND);
  // Looked up again so that the calls below use a good id, whatever the failed lookup did to it.
  ASSERT_EQ(conn->lookup_id("test", &id), 0);
  std::vector<std::string> replies;
  auto collect = [&](const char *json) { replies.push_back(json); };
  EXPECT_EQ(conn->invoke(id, "echo", R"({"route":[{"target":"0.0.0.0","nexthop":"10.0.0.1"}]})",
                         collect, 3000),
            0);
  EXPECT_EQ(conn->invoke(id, "echo", nullptr, collect, 3000), 0);
  // Text that is not JSON is refused with a parse error and no reply; the list below holds just
  // the two earlier answers.
  EXPECT_EQ(conn->invoke(id, "echo", "{bad", collect, 3000), UBUS_STATUS_PARSE_ERROR);
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"({"route":[{"target":"0.0.0.0","nexthop":"10.0.0.1"}]})", "{}"}));
  // With no broker at the path, connect gives a null pointer instead of a connection that fails
  // later.
  EXPECT_FALSE(bus->connect(dir_->path() + "/none.sock"));
}

TEST_F(UbusBusSeam, ServiceHandlersGetTheMessageAsJsonOrNull) {
  auto bus = make_ubus_bus(path_);
  auto service = bus->connect_service();
  ASSERT_TRUE(service);
  // The handlers run on the loop's thread while the test thread makes the calls, so the list they
  // fill is guarded.
  std::mutex mu;
  std::vector<std::string> got;
  auto record = [&](const char *tag) {
    // tag is copied because record has returned by the time the handler runs; mu and got belong to
    // the test and outlive it.
    return [&, tag](const char *json) {
      std::lock_guard<std::mutex> g(mu);
      got.push_back(std::string(tag) + " " + (json ? json : "(null)"));
      return 0;
    };
  };
  // A handler's return value becomes the caller's status: log returns 3 and the caller below gets
  // 3.
  ASSERT_EQ(service->add_object("portElect", "portElect",
                                {{"force_wan", record("force_wan")},
                                 {"reload", record("reload")},
                                 {"log", [](const char *) { return 3; }}}),
            0);
  EXPECT_LT(service->add_object("portElect", "portElect", {}), 0);  // the path is taken
  // Errors come back from the service negated, so the status is passed to strerror with a minus
  // sign.
  EXPECT_EQ(service->strerror(-UBUS_STATUS_INVALID_ARGUMENT), "Invalid argument");

  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);
  std::thread runner([&] { loop->run(); });

  UbusClient caller;
  ASSERT_EQ(caller.connect(path_), 0);
  uint32_t id = 0;
  ASSERT_EQ(caller.lookup_id("portElect", &id), 0);
  BlobBuilder m;
  // Reaches the handler as the text {"wan":"eth0.2"}. A call with no message, like reload below,
  // arrives as {} and not as null.
  m.msg_string("wan", "eth0.2");
  EXPECT_EQ(caller.invoke(id, "force_wan", &m, nullptr, 3000), 0);
  EXPECT_EQ(caller.invoke(id, "reload", nullptr, nullptr, 3000), 0);
  EXPECT_EQ(caller.invoke(id, "log", nullptr, nullptr, 3000), 3);
  EXPECT_EQ(caller.invoke(id, "other", nullptr, nullptr, 3000), UBUS_STATUS_METHOD_NOT_FOUND);
  // A request without a DATA attribute at all reaches the handler as null.
  BlobBuilder raw;
  raw.put_u32(UBUS_ATTR_OBJID, id);
  raw.put_string(UBUS_ATTR_METHOD, "force_wan");
  // Sent without waiting for an answer. The reload call that follows on the same connection does
  // wait, so once it returns the raw request has been handled and the order of the entries is
  // known.
  ASSERT_TRUE(caller.send_frame(build_frame(UBUS_MSG_INVOKE, 200, id, raw)));
  EXPECT_EQ(caller.invoke(id, "reload", nullptr, nullptr, 3000), 0);  // after the raw one

  // The bus going away ends the loop, as libubus's default handling does.
  broker_->stop();
  // The loop ends by itself once the broker is gone, so the join returns without a call to end().
  runner.join();
  EXPECT_TRUE(loop->ended());
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(got, (std::vector<std::string>{R"(force_wan {"wan":"eth0.2"})", "reload {}",
                                           "force_wan (null)", "reload {}"}));
  // The service is attached to the loop and is therefore released before the loop is torn down.
  service.reset();
  loop->done();
}

// A method with data answers its JSON object before the status; an event
// goes to the listeners of its type with the JSON object as its data.
TEST_F(UbusBusSeam, ReplyMethodsAnswerDataAndEventsReachListeners) {
  auto bus = make_ubus_bus(path_);
  auto service = bus->connect_service();
  ASSERT_TRUE(service);
  BusMethod status;
  status.name = "status";
  status.reply_handler = [](const char *msg, std::string &reply) {
    reply = msg ? R"({"status":"UP","ports":[{"port":2,"is_wan":true}]})" : "";
    return 0;
  };
  BusMethod broken;
  broken.name = "broken";
  // Assigns broken JSON as the reply and returns 0, so the handler claims success. The caller
  // still gets an unknown error and no data.
  broken.reply_handler = [](const char *, std::string &reply) { return reply = "{bad", 0; };
  ASSERT_EQ(service->add_object("portElect.status", "portElect.status", {status, broken}), 0);

  UbusClient listener;
  ASSERT_EQ(listener.connect(path_), 0);
  std::vector<std::string> events;
  // A method with an empty name takes whatever is delivered to the object; for an event,
  // inv.method carries the event type.
  ObjectMethod any{"", {}, [&](const Invocation &inv) {
                     std::string json;
                     blobmsg_format_json(inv.data, true, -1, json);
                     events.push_back(inv.method + " " + json);
                     return 0;
                   }};
  uint32_t lid = 0;
  // An object without a path cannot be looked up; it serves as the target the event registration
  // refers to.
  ASSERT_EQ(listener.add_object("", "", {any}, &lid), 0);
  ASSERT_EQ(listener.register_event(lid, "portElect.status"), 0);
  // The escaped quotes check that the event survives the way to the wire format and back
  // unchanged.
  const char *event = R"({"status":"DOWN","rule":"a \"b\""})";
  // The service is not attached to a loop yet, so send_event has to wait for the broker's answer
  // on its own.
  EXPECT_EQ(service->send_event("portElect.status", event, 3000), 0);
  EXPECT_EQ(service->send_event("portElect.status", "{bad", 3000), UBUS_STATUS_INVALID_ARGUMENT);
  // The listener has no loop either, so the test pumps it by hand. Each wait is limited to 5 s,
  // and a lost event fails instead of hanging.
  while (events.empty()) {
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(listener.process_input());
  }
  EXPECT_EQ(events, std::vector<std::string>{std::string("portElect.status ") + event});

  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);
  std::thread runner([&] { loop->run(); });
  UbusClient caller;
  ASSERT_EQ(caller.connect(path_), 0);
  uint32_t id = 0;
  ASSERT_EQ(caller.lookup_id("portElect.status", &id), 0);
  std::vector<std::string> replies;
  auto collect = [&](const BlobAttr &data) {
    std::string json;
    blobmsg_format_json(data, true, -1, json);
    replies.push_back(json);
  };
  EXPECT_EQ(caller.invoke(id, "status", nullptr, collect, 3000), 0);
  EXPECT_EQ(caller.invoke(id, "broken", nullptr, collect, 3000), UBUS_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(replies,
            std::vector<std::string>{R"({"status":"UP","ports":[{"port":2,"is_wan":true}]})"});

  broker_->stop();
  runner.join();
  service.reset();
  loop->done();
}


// A status reply taken apart on the connection (no JSON text between) gives
// what the JSON text gives: members of another type are absent, only tables
// in the array carry members.
TEST_F(UbusBusSeam, StatusFieldsComeStraightFromTheMessage) {
  auto bus = make_ubus_bus(path_);
  auto service = bus->connect_service();
  ASSERT_TRUE(service);
  // Written by the test thread before each call and read by the handler on the loop's thread,
  // hence the lock around both.
  std::string answer;
  std::mutex answer_lock;
  BusMethod status;
  status.name = "status";
  status.reply_handler = [&](const char *, std::string &reply) {
    std::lock_guard<std::mutex> hold(answer_lock);
    reply = answer;
    return 0;
  };
  ASSERT_EQ(service->add_object("network.interface.wan", "netifd", {status}), 0);
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  ASSERT_EQ(service->attach(*loop), 0);
  std::thread runner([&] { loop->run(); });

  // Results come back by position in these lists: strings[0] is state, booleans[1] is pending, and
  // an element's strings[1] is nexthop.
  const ReplyQuery query{{"state", "proto"}, {"up", "pending"}, "route", {"target", "nexthop"}};
  // An absent string is a null pointer, shown as "-". An absent boolean is -1, which keeps it
  // apart from false, 0.
  auto text = [](const char *s) { return std::string(s ? s : "-"); };
  struct Case {
    const char *reply;
    const char *fields;  // state proto up pending | per element: target nexthop
  } cases[] = {
      {R"({"state":"connected","proto":"dhcp","up":true,"route":[{"target":"0.0.0.0","nexthop":"10.0.0.1"},{"target":"10.0.0.0","nexthop":"10.0.0.9"}]})",
       "connected dhcp 1 -1 | 0.0.0.0 10.0.0.1 | 10.0.0.0 10.0.0.9"},
      {R"({"proto":7,"state":["x"],"up":false,"pending":true,"route":[{"target":"0.0.0.0"},"text",[1]]})",
       "- - 0 1 | 0.0.0.0 - | - - | - -"},
      {R"({"up":1,"route":{"target":"0.0.0.0","nexthop":"10.0.0.1"}})", "- - -1 -1 no route"},
  };
  // In the second reply proto is a number and state an array, so both count as absent. "text" and
  // [1] still take a place in the element list, with no members. In the third, up is the number 1
  // and not a boolean, and route is a table, so there is no array.
  for (const Case &c : cases) {
    {
      std::lock_guard<std::mutex> hold(answer_lock);
      answer = c.reply;
    }
    auto conn = bus->connect(path_);
    ASSERT_TRUE(conn);
    uint32_t id = 0;
    ASSERT_EQ(conn->lookup_id("network.interface.wan", &id), 0);
    std::vector<std::string> got;
    // The fields are turned into text inside the callback, so nothing is kept of the message after
    // it returns.
    auto take = [&](const ReplyFields &f) {
      std::string line = text(f.strings[0]) + " " + text(f.strings[1]) + " " +
                         std::to_string(f.booleans[0]) + " " + std::to_string(f.booleans[1]);
      if (!f.has_array) line += " no route";
      for (const ReplyElement &e : f.elements) {
        line += " | " + text(e.strings[0]) + " " + text(e.strings[1]);
        // Holds for the elements without members too: each one takes up room in the message.
        EXPECT_GT(e.wire_size, 0u) << c.reply;
      }
      got.push_back(line);
    };
    EXPECT_EQ(conn->invoke_fields(id, "status", query, take, 3000), 0) << c.reply;
    EXPECT_EQ(got, std::vector<std::string>{c.fields}) << c.reply;
  }

  broker_->stop();
  runner.join();
  service.reset();
  loop->done();
}

}  // namespace
}  // namespace portelect
