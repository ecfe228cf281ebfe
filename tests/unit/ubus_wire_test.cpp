// The client and the broker end to end over a socket in a temporary
// directory: requests, replies, events, time-outs, access and bad peers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_client.h"
#include "ubus_harness.h"

namespace portelect::ubus {
namespace {

using test::BrokerThread;
using test::LogLines;
using test::TempDir;
using test::TestOwner;

// true writes the members as one object in braces, and -1 leaves out line breaks and indentation,
// so results can be compared as plain strings.
std::string json_of(const BlobAttr &data) {
  std::string out;
  blobmsg_format_json(data, true, -1, out);
  return out;
}

// A literal that is not valid JSON is reported as a test failure, but the builder is returned all
// the same.
BlobBuilder msg(const char *json) {
  BlobBuilder b;
  EXPECT_TRUE(blobmsg_add_json(b, json));
  return b;
}

// A raw socket to the broker, for traffic no well-behaved client sends.
class RawPeer {
 public:
  explicit RawPeer(const std::string &path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated; a path too
    // long for the field would be cut short.
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    // On failure fd_ becomes -1, which keeps the destructor from closing it a second time.
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void send(const std::vector<uint8_t> &bytes) const {
    // MSG_NOSIGNAL turns a write to a connection the broker has closed into an error here instead
    // of a signal that ends the test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The next whole message, or false at the end of the stream (or after 5 s).
  bool next(Message &m) {
    for (;;) {
      // Frames already buffered are handed out before the socket is read again, since one recv can
      // bring several. Waiting first could stall on a message that has already arrived.
      if (reader_.next(m) == FrameReader::kMessage) return true;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return false;
      uint8_t buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      reader_.feed(buf, size_t(n));
    }
  }
  // Reads until the broker closes the connection.
  bool closed_by_peer() {
    Message m;
    while (next(m)) {
    }
    uint8_t b;
    // next() also gives up after 5 s of silence, so false alone does not prove a close. A read of
    // 0 bytes means the stream has ended; an open but quiet connection gives -1.
    return recv(fd_, &b, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
  FrameReader reader_;
};

// Adds to the broker a client that owns the objects "test" and "test.two". Everything is closed in
// the reverse order, owner, broker, directory, before the descriptors are counted again.
class UbusWire : public ::testing::Test {
 protected:
  void SetUp() override {
    fds_before_ = test::open_fd_count();
    dir_ = std::make_unique<TempDir>();
    path_ = dir_->path() + "/ubus.sock";
    broker_ = std::make_unique<BrokerThread>(path_);
    ASSERT_TRUE(broker_->listening());
    owner_ = std::make_unique<TestOwner>(path_);
    ASSERT_TRUE(owner_->ready());
  }
  void TearDown() override {
    owner_.reset();
    broker_.reset();
    dir_.reset();
    EXPECT_EQ(test::open_fd_count(), fds_before_) << "a descriptor leaked";
  }

  int fds_before_ = 0;
  std::unique_ptr<TempDir> dir_;
  std::string path_;
  std::unique_ptr<BrokerThread> broker_;
  std::unique_ptr<TestOwner> owner_;
};

TEST_F(UbusWire, CallsReachTheOwnerAndItsRepliesComeBack) {
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  uint32_t id = 0;
  ASSERT_EQ(c.lookup_id("test", &id), 0);
  EXPECT_EQ(id, owner_->test_id());

  struct Case {
    const char *method;
    const char *request;  // null: no message
    int status;
    std::vector<std::string> replies;
  };
  // A method may answer any number of times before its status: "two" gives two data messages,
  // "nodata" none. The owner's own error status reaches the caller as it is.
  const Case cases[] = {
      {"echo", R"({"msg":"hi","n":5})", 0, {R"({"msg":"hi","n":5})"}},
      {"echo", nullptr, 0, {"{}"}},
      {"two", nullptr, 0, {R"({"part":"one"})", R"({"part":"two"})"}},
      {"nodata", nullptr, 0, {}},
      {"fail", nullptr, UBUS_STATUS_INVALID_ARGUMENT, {}},
      {"nosuchmethod", nullptr, UBUS_STATUS_METHOD_NOT_FOUND, {}},
  };
  for (const Case &k : cases) {
    std::vector<std::string> got;
    // The builder is always made, but its address is passed only when the case has a request;
    // otherwise the call goes out without a message and echo answers {}.
    BlobBuilder m = msg(k.request ? k.request : "{}");
    int r = c.invoke(
        id, k.method, k.request ? &m : nullptr,
        [&](const BlobAttr &data) { got.push_back(json_of(data)); }, 2000);
    EXPECT_EQ(r, k.status) << k.method;
    EXPECT_EQ(got, k.replies) << k.method;
  }
  EXPECT_EQ(c.invoke(0x12345678, "echo", nullptr, nullptr, 2000), UBUS_STATUS_NOT_FOUND);
  // This id belongs to the broker itself, so an unknown method on it is an invalid command and not
  // a missing object as above.
  EXPECT_EQ(c.invoke(UBUS_SYSTEM_OBJECT_EVENT, "bogus", nullptr, nullptr, 2000),
            UBUS_STATUS_INVALID_COMMAND);
}

// An empty path lists every object, a trailing * matches by prefix, and anything else must match
// in full: "tes" finds nothing although "test" begins with it.
TEST_F(UbusWire, LookupAnswersAllExactAndPrefixInPathOrder) {
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  struct Case {
    std::string path;
    int status;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"", 0, {"test", "test.two"}},
      {"test*", 0, {"test", "test.two"}},
      {"test", 0, {"test"}},
      {"tes", UBUS_STATUS_NOT_FOUND, {}},
      {"nosuch*", UBUS_STATUS_NOT_FOUND, {}},
  };
  for (const Case &k : cases) {
    std::vector<std::string> found;
    std::string signature;
    int r = c.lookup(k.path, [&](const MsgAttrs &a) {
      found.push_back(a[UBUS_ATTR_OBJPATH].str());
      // The signature is a nested list with one member per method; only the first one is looked
      // at.
      BlobIter it(a[UBUS_ATTR_SIGNATURE].data(), a[UBUS_ATTR_SIGNATURE].len());
      BlobAttr m;
      ASSERT_TRUE(it.next(m));
      std::string s;
      // false writes the member with its name and no outer braces. The numbers in the result are
      // blobmsg type ids, 3 for a string and 5 for a 32-bit integer.
      blobmsg_format_json(m, false, -1, s);
      signature = s;
    });
    EXPECT_EQ(r, k.status) << k.path;
    EXPECT_EQ(found, k.found) << k.path;
    if (!found.empty()) {
      // signature holds the value of the last object found, so the listing of both objects checks
      // test.two and the exact lookup checks test.
      EXPECT_EQ(signature, R"("echo":{"msg":3,"n":5})");
    }
  }
  // An empty path in the request itself.
  BlobBuilder b;
  b.put_string(UBUS_ATTR_OBJPATH, "");
  RawPeer raw(path_);
  Message m;
  // The broker greets each new connection first, so the greeting has to be read before the answer
  // can be.
  ASSERT_TRUE(raw.next(m));  // HELLO
  raw.send(build_frame(UBUS_MSG_LOOKUP, 3, 0, b));
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_STATUS);
  // An empty path sent as such is refused, whereas the client's lookup("") above lists everything,
  // so the client cannot be sending an empty path attribute for it.
  EXPECT_EQ(parse_attrs(m.body())[UBUS_ATTR_STATUS].u32(), unsigned(UBUS_STATUS_INVALID_ARGUMENT));
}

TEST_F(UbusWire, DuplicatePathIsRefusedAndOwnersObjectsGoWithIt) {
  // Held by pointer so that the client can hang up in the middle of the test.
  auto other = std::make_unique<UbusClient>();
  ASSERT_EQ(other->connect(path_), 0);
  uint32_t id = 0;
  EXPECT_EQ(other->add_object("test", "t2", {}, &id), UBUS_STATUS_INVALID_ARGUMENT);
  // The handler may be null because nothing calls this method.
  ASSERT_EQ(other->add_object("extra", "t2", {{"m", {}, nullptr}}, &id), 0);
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  uint32_t found = 0;
  EXPECT_EQ(c.lookup_id("extra", &found), 0);
  EXPECT_EQ(found, id);
  // Knowing an object's id is not enough to remove it: a client that does not own it is refused.
  EXPECT_EQ(c.remove_object(id), UBUS_STATUS_PERMISSION_DENIED);
  // The broker announces the removal when the owner hangs up.
  bool removed = false;
  uint32_t lid = 0;
  ASSERT_EQ(
      c.add_object("", "", {{"", {}, [&](const Invocation &) { return removed = true, 0; }}}, &lid),
      0);
  ASSERT_EQ(c.register_event(lid, "ubus.object.remove"), 0);
  other.reset();
  while (!removed) {
    pollfd p{c.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(c.process_input());
  }
  // The object is already gone from lookups by the time its removal event has been read.
  EXPECT_EQ(c.lookup_id("extra", &found), UBUS_STATUS_NOT_FOUND);
}

TEST_F(UbusWire, EventsReachMatchingListenersOnceButNotTheSender) {
  UbusClient listener, sender;
  ASSERT_EQ(listener.connect(path_), 0);
  ASSERT_EQ(sender.connect(path_), 0);
  std::vector<std::string> got;
  ObjectMethod any{"", {}, [&](const Invocation &inv) {
                     got.push_back(inv.method + " " + json_of(inv.data));
                     return 0;
                   }};
  uint32_t lid = 0, sid = 0;
  ASSERT_EQ(listener.add_object("", "", {any}, &lid), 0);
  ASSERT_EQ(listener.register_event(lid, "foo.*"), 0);
  ASSERT_EQ(listener.register_event(lid, "foo.bar"), 0);  // matches too: still one delivery
  ASSERT_EQ(sender.add_object("", "", {any}, &sid), 0);
  // "*" would match the sender's own events as well, which makes the has_pending check below
  // meaningful.
  ASSERT_EQ(sender.register_event(sid, "*"), 0);

  BlobBuilder data = msg(R"({"wan":"eth0.2"})");
  EXPECT_EQ(sender.send_event("foo.bar", &data), 0);
  // Matches neither of the listener's patterns; an event nobody receives is still a success for
  // its sender.
  EXPECT_EQ(sender.send_event("other", nullptr), 0);
  EXPECT_EQ(sender.send_event("foo.baz", nullptr), 0);
  // Type names beginning with "ubus." are kept for the broker, which uses them for its own
  // announcements.
  EXPECT_EQ(sender.send_event("ubus.x", nullptr), UBUS_STATUS_PERMISSION_DENIED);
  // Deliveries are queued before each send's status: all are in the socket.
  while (got.size() < 2) {
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(listener.process_input());
  }
  // A second delivery of foo.bar would take the place of foo.baz here, so the comparison also
  // proves that two matching patterns give one delivery.
  EXPECT_EQ(got, (std::vector<std::string>{R"(foo.bar {"wan":"eth0.2"})", "foo.baz {}"}));
  // Nothing was set aside for the sender either, so its "*" registration did not bring its own
  // events back.
  EXPECT_FALSE(sender.has_pending());

  // Registration checks.
  EXPECT_EQ(sender.register_event(lid, "x"), UBUS_STATUS_PERMISSION_DENIED);  // not its object
  EXPECT_EQ(sender.register_event(5, "x"), UBUS_STATUS_PERMISSION_DENIED);    // system id
  // An id with no object behind it gives "not found", unlike the two existing kinds above, which
  // are refused.
  EXPECT_EQ(sender.register_event(0x7ffffff0, "x"), UBUS_STATUS_NOT_FOUND);
  EXPECT_EQ(sender.register_event(sid, ""), UBUS_STATUS_PERMISSION_DENIED);
}

TEST_F(UbusWire, ObjectEventsAnnounceAddAndRemove) {
  UbusClient listener, adder;
  ASSERT_EQ(listener.connect(path_), 0);
  ASSERT_EQ(adder.connect(path_), 0);
  std::vector<std::string> got;
  uint32_t lid = 0, oid = 0;
  ASSERT_EQ(listener.add_object("", "",
                                {{"",
                                  {},
                                  [&](const Invocation &inv) {
                                    got.push_back(inv.method + " " + json_of(inv.data));
                                    return 0;
                                  }}},
                                &lid),
            0);
  ASSERT_EQ(listener.register_event(lid, "ubus.object.*"), 0);
  ASSERT_EQ(adder.add_object("new.obj", "t", {}, &oid), 0);
  ASSERT_EQ(adder.remove_object(oid), 0);
  while (got.size() < 2) {
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(listener.process_input());
  }
  // Ids are unsigned, but JSON shows 32-bit integers as signed, so an id from 0x80000000 upwards
  // appears as a negative number; 0xffffffff would read -1.
  std::string id = std::to_string(int32_t(oid));
  EXPECT_EQ(got[0], "ubus.object.add {\"id\":" + id + ",\"path\":\"new.obj\"}");
  EXPECT_EQ(got[1], "ubus.object.remove {\"id\":" + id + ",\"path\":\"new.obj\"}");
}

TEST_F(UbusWire, CallToAnOwnerThatNeverAnswersTimesOut) {
  UbusClient silent;
  ASSERT_EQ(silent.connect(path_), 0);
  uint32_t sid = 0;
  ASSERT_EQ(silent.add_object("silent", "s", {{"m", {}, nullptr}}, &sid), 0);
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  // Nothing reads silent's socket during the call, so the request lies there unanswered until the
  // 100 ms are over.
  EXPECT_EQ(c.invoke(sid, "m", nullptr, nullptr, 100), UBUS_STATUS_TIMEOUT);
  // The late answer of a timed-out call is not taken for the next one's.
  ASSERT_TRUE(silent.process_input());
  EXPECT_EQ(c.invoke(owner_->test_id(), "nodata", nullptr, nullptr, 2000), 0);
}

TEST_F(UbusWire, CallEndsWithConnectionFailedWhenTheBrokerGoes) {
  UbusClient silent;
  ASSERT_EQ(silent.connect(path_), 0);
  uint32_t sid = 0;
  ASSERT_EQ(silent.add_object("silent", "s", {{"m", {}, nullptr}}, &sid), 0);
  // Once the broker has forwarded the call to the silent owner, stop it.
  std::thread stopper([&] {
    // The silent client's socket becomes readable when the forwarded call arrives. Stopping the
    // broker earlier could break the connect or the sending instead of the wait for the answer.
    pollfd p{silent.fd(), POLLIN, 0};
    poll(&p, 1, 5000);
    broker_->stop();
  });
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  // The limit of 30 s is far longer than the stop takes, so the call has to end because the
  // connection is lost and not because time is up.
  EXPECT_EQ(c.invoke(sid, "m", nullptr, nullptr, 30000), UBUS_STATUS_CONNECTION_FAILED);
  stopper.join();
  EXPECT_FALSE(c.connected());
  // A later call on the dead connection fails with the same status; the client does not connect
  // again by itself.
  EXPECT_EQ(c.lookup_id("test", &sid), UBUS_STATUS_CONNECTION_FAILED);
}

TEST_F(UbusWire, BrokerDropsPeersThatBreakTheFramingAndServesOthers) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool half_close;  // end our side after sending
    const char *log;
  };
  // Each frame is an 8-byte header and a 4-byte length word. The first announces a length of 2,
  // less than the length word itself takes; the second 0x100008 = 1048584 bytes, 8 more than 1
  // MiB; the third 0x20 = 32 bytes, of which only the length word and 2 more are sent.
  const Case cases[] = {
      {"payload length below 4", {0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}, false, "below"},
      {"payload beyond the maximum", {0, 4, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x08}, false, "maximum"},
      {"truncated frame",
       {0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x20, 2, 0},
       true,
       "middle of a message"},
  };
  for (const Case &k : cases) {
    RawPeer raw(path_);
    Message m;
    ASSERT_TRUE(raw.next(m)) << k.what;
    raw.send(k.bytes);
    // A short frame is not wrong until the stream ends. Closing just the sending side tells the
    // broker so and leaves the receiving side open to see it hang up.
    if (k.half_close) shutdown(raw.fd(), SHUT_WR);
    EXPECT_TRUE(raw.closed_by_peer()) << k.what;
    EXPECT_TRUE(broker_->log.contains(k.log)) << k.what;
  }
  // A well-behaved client is still served after the three bad ones.
  UbusClient c;
  ASSERT_EQ(c.connect(path_), 0);
  uint32_t id = 0;
  EXPECT_EQ(c.lookup_id("test", &id), 0);
}

TEST_F(UbusWire, BrokerAnswersMalformedRequestsWithoutDroppingThePeer) {
  // Stays open for the whole test, so the broker must answer the other peer without waiting on
  // this one.
  RawPeer idle(path_);  // connects and never says anything
  RawPeer raw(path_);
  Message m;
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_HELLO);

  // Sends one request with sequence number 9 and skips other messages up to the status. The result
  // is the status code, -1 for a status message without one, or -2 when the stream ends or stays
  // silent; neither negative value is a real status.
  auto status_of = [&](uint8_t type, uint32_t peer, const BlobBuilder &b) {
    raw.send(build_frame(type, 9, peer, b));
    while (raw.next(m))
      if (m.hdr.type == UBUS_MSG_STATUS) {
        EXPECT_EQ(m.hdr.seq, 9);
        EXPECT_EQ(m.hdr.peer, peer);
        MsgAttrs a = parse_attrs(m.body());
        return a[UBUS_ATTR_STATUS] ? int(a[UBUS_ATTR_STATUS].u32()) : -1;
      }
    return -2;
  };
  BlobBuilder empty;
  // An unknown message type, and below a greeting sent by a client, get a plain error status, and
  // the connection stays open for the checks that follow.
  EXPECT_EQ(status_of(12, 0, empty), UBUS_STATUS_INVALID_COMMAND);
  EXPECT_EQ(status_of(UBUS_MSG_HELLO, 0, empty), UBUS_STATUS_INVALID_COMMAND);
  EXPECT_EQ(status_of(UBUS_MSG_SUBSCRIBE, 0, empty), UBUS_STATUS_INVALID_COMMAND);

  BlobBuilder no_nul;  // METHOD without its terminator counts as absent
  no_nul.put_u32(UBUS_ATTR_OBJID, owner_->test_id());
  // Copies the 4 letters of "echo" without the closing zero byte.
  no_nul.put_raw(UBUS_ATTR_METHOD, "echo", 4);
  EXPECT_EQ(status_of(UBUS_MSG_INVOKE, owner_->test_id(), no_nul), UBUS_STATUS_INVALID_ARGUMENT);

  // A child longer than its parent ends the walk: no OBJPATH, so all objects.
  std::vector<uint8_t> bad_nest = {0, 4,    0,    7, 0, 0,    0,   0, 0, 0,
                                   0, 0x0c, 0x02, 0, 0, 0x40, 't', 0, 0, 0};
  // The outer length 0x0c = 12 leaves 8 bytes after its own word, yet the child claims 0x40 = 64.
  raw.send(bad_nest);
  int data = 0;
  while (raw.next(m) && m.hdr.type == UBUS_MSG_DATA) ++data;
  // One data message for each of the owner's two objects, then the status.
  EXPECT_EQ(data, 2);
  EXPECT_EQ(m.hdr.type, UBUS_MSG_STATUS);

  // A signature with an unnamed child: the object is made without a type
  // (OBJID only), and lookups do not show it.
  BlobBuilder bad_sig;
  bad_sig.put_string(UBUS_ATTR_OBJPATH, "bad.sig");
  // nest_start returns a mark that nest_end needs in order to fill in the length of the nested
  // part.
  size_t sig = bad_sig.nest_start(UBUS_ATTR_SIGNATURE);
  // A plain attribute has no member name, which makes the signature unusable.
  bad_sig.put_u32(3, 0);
  bad_sig.nest_end(sig);
  raw.send(build_frame(UBUS_MSG_ADD_OBJECT, 4, 0, bad_sig));
  ASSERT_TRUE(raw.next(m));
  ASSERT_EQ(m.hdr.type, UBUS_MSG_DATA);
  MsgAttrs added = parse_attrs(m.body());
  EXPECT_TRUE(added[UBUS_ATTR_OBJID]);
  EXPECT_FALSE(added[UBUS_ATTR_OBJTYPE]);
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_STATUS);
  BlobBuilder find;
  find.put_string(UBUS_ATTR_OBJPATH, "bad.sig");
  raw.send(build_frame(UBUS_MSG_LOOKUP, 5, 0, find));
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_STATUS);  // no DATA before it
  // The status is 0 and not "not found": the path is known to the broker, but the object has no
  // type and is left out of the answer.
  EXPECT_EQ(parse_attrs(m.body())[UBUS_ATTR_STATUS].u32(), 0u);

  // PING echoes the payload as DATA.
  BlobBuilder ping;
  ping.put_string(UBUS_ATTR_OBJPATH, "hello");
  raw.send(build_frame(UBUS_MSG_PING, 1, 0, ping));
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_DATA);
  // Compared byte for byte with what was sent, including the outer length word.
  EXPECT_EQ(m.payload, ping.bytes());
  ASSERT_TRUE(raw.next(m));
  EXPECT_EQ(m.hdr.type, UBUS_MSG_STATUS);

  // A forged reply for an object the peer does not own goes nowhere.
  BlobBuilder forged;
  forged.put_u32(UBUS_ATTR_STATUS, 0);
  forged.put_u32(UBUS_ATTR_OBJID, owner_->test_id());
  raw.send(build_frame(UBUS_MSG_STATUS, 1, 0x12345678, forged));
  // Shows that the peer is still connected. It also proves the forged status got no answer:
  // status_of would have met that first and failed on its sequence number 1.
  EXPECT_EQ(status_of(UBUS_MSG_PING, 0, empty), 0);
  // Unlike broken framing, none of these requests leaves a line in the broker's log.
  EXPECT_TRUE(broker_->log.lines().empty());
}

// A fake broker on a raw socket: it greets with `hello` and then answers the
// first request with `reply`, then hangs up.
class FakeBroker {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns. The thread keeps its own copies of both byte lists, since the arguments
  // are gone by then.
  FakeBroker(const std::string &path, std::vector<uint8_t> hello, std::vector<uint8_t> reply)
      : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(fd_, 1);
    thread_ = std::thread([this, hello, reply] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (!hello.empty()) ::send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
      uint8_t buf[256];
      pollfd p{c, POLLIN, 0};
      // The reply waits for the client's first request, so it is not taken for part of the
      // greeting. Without a greeting or a reply the connection is held open until the client hangs
      // up or 5 s pass.
      if (!hello.empty() && poll(&p, 1, 5000) == 1 && recv(c, buf, sizeof buf, 0) > 0 &&
          !reply.empty()) {
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      } else {
        poll(&p, 1, 5000);  // until the client gives up
      }
      close(c);
    });
  }
  ~FakeBroker() {
    // The thread ends only after it has accepted a client, so each FakeBroker needs one connection
    // attempt. The join comes before the close because the thread uses the listening socket.
    thread_.join();
    close(fd_);
    // Removes the socket file so that the next case can bind to the same path.
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(UbusClientFaults, BadGreetingsAndBrokenRepliesEndTheConnection) {
  TempDir dir;
  int fds_before = test::open_fd_count();
  // Version 0, type 0 (HELLO), sequence 0, the four bytes of the client id, then a length of 4,
  // which is an empty payload.
  const std::vector<uint8_t> hello = {0, 0, 0, 0, 0x90, 0xa1, 0x1d, 0x13, 0, 0, 0, 4};
  // libubus reads the greeting's peer bytes as a host-order integer and
  // refuses 0 and 1, so which bytes are refused depends on the CPU: 01 00 00
  // 00 on a little-endian one, 00 00 00 01 on a big-endian one. The other
  // order is a valid id.
  const uint16_t probe = 1;
  uint8_t first_byte;
  // The first byte of a 16-bit 1 is 1 on a little-endian CPU and 0 on a big-endian one.
  std::memcpy(&first_byte, &probe, 1);
  const bool little_endian = first_byte == 1;
  const std::vector<uint8_t> le_one = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4};
  const std::vector<uint8_t> be_one = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4};
  const std::vector<uint8_t> &host_one = little_endian ? le_one : be_one;
  const std::vector<uint8_t> &swapped_one = little_endian ? be_one : le_one;
  struct Case {
    const char *what;
    std::vector<uint8_t> hello, reply;
    // lookup_status counts only when connect_status is 0; in the other cases no lookup is made.
    int connect_status, lookup_status;
    const char *log;
  };
  // The oversized reply announces 0x01000000 bytes, 16 MiB. The hang-up case announces 0x10 = 16
  // bytes, sends only the length word and closes. The swapped id must first be accepted as a
  // greeting, so it fails only on its reply, which carries version 1.
  const Case cases[] = {
      {"no greeting", {}, {}, UBUS_STATUS_CONNECTION_FAILED, 0, ""},
      {"id 1 in host order", host_one, {}, UBUS_STATUS_CONNECTION_FAILED, 0, "greeting"},
      {"id 1 in the other order",
       swapped_one,
       {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4},
       0,
       UBUS_STATUS_CONNECTION_FAILED,
       "version"},
      {"not a HELLO",
       {0, 1, 0, 0, 0x90, 0xa1, 0x1d, 0x13, 0, 0, 0, 4},
       {},
       UBUS_STATUS_CONNECTION_FAILED,
       0,
       "greeting"},
      {"oversized reply",
       hello,
       {0, 1, 0, 1, 0, 0, 0, 0, 0x01, 0, 0, 0},
       0,
       UBUS_STATUS_CONNECTION_FAILED,
       "bad frame"},
      {"unknown version",
       hello,
       {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4},
       0,
       UBUS_STATUS_CONNECTION_FAILED,
       "version"},
      {"hang-up mid-call",
       hello,
       {0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x10},
       0,
       UBUS_STATUS_CONNECTION_FAILED,
       "lost"},
  };
  for (const Case &k : cases) {
    std::string path = dir.path() + "/fake.sock";
    FakeBroker fake(path, k.hello, k.reply);
    LogLines log;
    UbusClient c(log.sink());
    // The short limit is for the case without a greeting, where nothing else would end the wait
    // soon.
    EXPECT_EQ(c.connect(path, 200), k.connect_status) << k.what;
    if (k.connect_status == 0) {
      uint32_t id;
      EXPECT_EQ(c.lookup_id("x", &id, 5000), k.lookup_status) << k.what;
    }
    if (*k.log) {
      EXPECT_TRUE(log.contains(k.log)) << k.what;
    }
    // Hanging up lets the fake broker's thread leave its wait at once, so its destructor does not
    // sit out the 5 s.
    c.close();
  }
  EXPECT_EQ(test::open_fd_count(), fds_before);
  // Here not even the socket file exists; the status is the same as for a broker that never
  // greets.
  UbusClient nowhere;
  EXPECT_EQ(nowhere.connect(dir.path() + "/none.sock"), UBUS_STATUS_CONNECTION_FAILED);
}

// A call to the client's object that comes in the same read as the reply
// to the client's own request (a status event sent in a detection cycle) is
// served once that wait ends, with no further traffic to wake the loop.
TEST(UbusClientFaults, CallReadAlongWithAReplyIsServedAfterTheWait) {
  TempDir dir;
  const std::string path = dir.path() + "/fake.sock";
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  const uint32_t obj = 0x42, caller = 0x99;
  // Written by the broker thread and read only after the join, so it needs no lock.
  int answer = -1;  // the status the client sent back for the call
  std::thread broker([&] {
    int c = accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    FrameReader reader;
    // Works like RawPeer::next: buffered frames first, then the socket, and false at the end of
    // the stream or after 5 s.
    auto next = [&](Message &m) {
      for (;;) {
        if (reader.next(m) == FrameReader::kMessage) return true;
        pollfd p{c, POLLIN, 0};
        uint8_t buf[4096];
        ssize_t n = poll(&p, 1, 5000) == 1 ? recv(c, buf, sizeof buf, 0) : 0;
        if (n <= 0) return false;
        reader.feed(buf, size_t(n));
      }
    };
    const std::vector<uint8_t> hello = {0, 0, 0, 0, 0x90, 0xa1, 0x1d, 0x13, 0, 0, 0, 4};
    ::send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
    BlobBuilder ok;
    ok.put_u32(UBUS_ATTR_STATUS, 0);
    Message m;
    // Registering the object takes two messages, the new id as data and then the status; without
    // both the client's add_object would not succeed.
    if (next(m) && m.hdr.type == UBUS_MSG_ADD_OBJECT) {
      BlobBuilder id;
      id.put_u32(UBUS_ATTR_OBJID, obj);
      std::vector<uint8_t> out = build_frame(UBUS_MSG_DATA, m.hdr.seq, 0, id);
      std::vector<uint8_t> st = build_frame(UBUS_MSG_STATUS, m.hdr.seq, 0, ok);
      out.insert(out.end(), st.begin(), st.end());
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    // An event goes out as a call to the broker's event object, so it arrives here as an INVOKE.
    if (next(m) && m.hdr.type == UBUS_MSG_INVOKE) {
      // the reply to the event, and a caller's request right behind it
      std::vector<uint8_t> out = build_frame(UBUS_MSG_STATUS, m.hdr.seq, m.hdr.peer, ok);
      BlobBuilder call;
      call.put_u32(UBUS_ATTR_OBJID, obj);
      call.put_string(UBUS_ATTR_METHOD, "ping");
      std::vector<uint8_t> inv = build_frame(UBUS_MSG_INVOKE, 7, caller, call);
      // Both frames leave in a single send so that the client can take them in with one read. Sent
      // apart, the second could wake the loop by itself and the test would prove nothing.
      out.insert(out.end(), inv.begin(), inv.end());
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    // Keeps reading until the client's status for call 7 arrives or the client hangs up; in the
    // second case answer stays -1.
    while (next(m))
      if (m.hdr.type == UBUS_MSG_STATUS && m.hdr.seq == 7 && m.hdr.peer == caller) {
        answer = int(parse_attrs(m.body())[UBUS_ATTR_STATUS].u32());
        break;
      }
    close(c);
  });

  std::unique_ptr<Loop> loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  UbusClient c([](const std::string &) {});
  ASSERT_EQ(c.connect(path, 2000), 0);
  bool served = false;
  ObjectMethod ping{"ping", {}, [&](const Invocation &) {
                      served = true;
                      loop->end();
                      return 0;
                    }};
  uint32_t id = 0;
  ASSERT_EQ(c.add_object("me", "me", {ping}, &id, 2000), 0);
  ASSERT_EQ(c.attach(*loop, [&] { loop->end(); }), 0);
  // While this waits for its own status, the ping call is read along with it and has to be kept
  // for later.
  EXPECT_EQ(c.send_event("cycle", nullptr, 2000), 0);
  LoopTimer bound;
  // Ends the loop after 3 s if the call is not served, so a failure shows up as served being false
  // and not as a hang.
  bound.cb = [&](LoopTimer &) { loop->end(); };
  loop->timer_set(bound, 3000);
  loop->run();
  // When the call was served the timer is still running, and it is a local object, so it is taken
  // off the loop here.
  loop->timer_cancel(bound);
  EXPECT_TRUE(served);
  c.detach();
  c.close();
  // The client is closed first, which gives the broker thread an end of stream if it is still
  // reading.
  broker.join();
  EXPECT_EQ(answer, 0);
  loop->done();
  close(lfd);
}

// What a client of another user may do, checked from that user's side.
int unprivileged_checks(const std::string &path, uint32_t test_id) {
  int failed = 0;
  UbusClient c([](const std::string &) {});
  if (c.connect(path) != 0) return 1;
  std::vector<std::string> seen;
  // Listing succeeds with an empty result; the refusal shows in what is missing, not in the
  // status.
  if (c.lookup("", [&](const MsgAttrs &a) { seen.push_back(a[UBUS_ATTR_OBJPATH].str()); }) != 0)
    failed |= 2;
  if (!seen.empty()) failed |= 4;  // every method is hidden: the objects too
  bool found = true;
  uint32_t hidden = 0;
  if (c.lookup_id("test", &hidden, 0, &found) != 0 || found) failed |= 256;  // libubus: 0, no id
  // The id comes from the caller because this user cannot look it up; the broker must refuse the
  // call even when the id is known.
  if (c.invoke(test_id, "echo", nullptr, nullptr, 2000) != UBUS_STATUS_PERMISSION_DENIED)
    failed |= 8;
  if (c.send_event("foo", nullptr) != UBUS_STATUS_PERMISSION_DENIED) failed |= 16;
  uint32_t id = 0;
  // A named object is turned down as an invalid argument, not as a refused permission.
  if (c.add_object("mine", "t", {}, &id) != UBUS_STATUS_INVALID_ARGUMENT) failed |= 32;
  if (c.add_object("", "", {}, &id) != 0) failed |= 64;  // anonymous objects are open
  // Uses the anonymous object just made, so the refusal is about listening and not about a foreign
  // object.
  if (c.register_event(id, "*") != UBUS_STATUS_PERMISSION_DENIED) failed |= 128;
  return failed;
}

TEST_F(UbusWire, OtherUsersAreRefusedWhatUbusdRefusesThem) {
  if (getuid() != 0) {
    // Without root the test cannot change user, so the checks run as they are under the current
    // one.
    EXPECT_EQ(unprivileged_checks(path_, owner_->test_id()), 0);
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first: once the user is no longer root, setgid would not be allowed.
    // 255 marks a failed change.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    // _exit skips the child's destructors and exit handlers, which would otherwise remove the
    // socket directory the parent still uses. The broker's thread exists only in the parent, which
    // goes on serving the child.
    _exit(unprivileged_checks(path_, owner_->test_id()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Separates a child that was ended by a signal from one that reported a result.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace portelect::ubus
