// The ubus client. Written from the wire facts; behaves as libubus where the
// daemon or the ubus tools can tell the difference.
#include "ubus_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace portelect::ubus {
namespace {

// Speaks the ubus protocol to the broker over one non-blocking Unix socket, both as a caller and
// as the owner of callable objects. Outgoing calls build a blob, and request queues the frame and
// runs wait, which polls the socket itself until the matching STATUS, a time-out or a loss.
// Incoming bytes go through read_some into the frame reader, and dispatch either completes the
// active request or passes an invocation to serve. Invocations met during a wait are parked in
// pending_ and run later from the loop. A connection must be made first, and attach must follow
// each connect, since close detaches from the loop and forgets the registered objects.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What is left of a deadline for poll(2); -1 without one.
int remaining(int64_t deadline) {
  // A deadline in the past gives 0, so poll returns at once, while a very distant one is clamped
  // to the largest int because poll takes an int. With 250 ms left the result is 250.
  if (deadline < 0) return -1;
  int64_t left = deadline - now_ms();
  return left <= 0 ? 0 : int(left > 0x7fffffff ? 0x7fffffff : left);
}

// Caps the unsent output of one connection; a peer that stops reading must
// not make us hold unbounded memory.
constexpr size_t kMaxQueued = 4 * UBUS_MAX_MSGLEN;

}  // namespace

void log_to_stderr(const std::string &line) { fprintf(stderr, "ubus: %s\n", line.c_str()); }

// Wraps the builder's children in a DATA attribute and echoes the request's seq and peer, by which
// the caller matches the reply. A handler must call this before it returns, because serve sends
// the closing STATUS right after.
void Invocation::reply(const BlobBuilder &msg) const {
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, object);
  b.put_raw(UBUS_ATTR_DATA, msg.children(), msg.children_len());
  client->send_frame(build_frame(UBUS_MSG_DATA, seq, peer, b));
}

UbusClient::UbusClient(LogSink log) : log_(std::move(log)) {
  // An empty sink becomes a no-op, so the other methods can call log_ without a check.
  if (!log_) log_ = [](const std::string &) {};
}

UbusClient::~UbusClient() { close(); }

void UbusClient::close() {
  // Detaching comes first because it needs the still valid fd_ to remove it from the loop. It also
  // drops on_lost_, so a deliberate close does not report a loss.
  detach();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dead_ = false;
  out_.clear();
  pending_.clear();
  objects_.clear();
  // a type id is the broker's: another connection (a restarted broker) has none
  type_ids_.clear();
  // A fresh reader discards half a frame of the old stream and clears a sticky error, either of
  // which would spoil the next connection.
  reader_ = FrameReader();
}

int UbusClient::connect(const std::string &path, int hello_timeout_ms) {
  close();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, so a path exactly as long as sun_path is refused
  // as well.
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) return UBUS_STATUS_CONNECTION_FAILED;
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return UBUS_STATUS_CONNECTION_FAILED;
  // One deadline covers both the connect and the greeting, so a slow connect leaves less time for
  // the HELLO.
  int64_t deadline = now_ms() + hello_timeout_ms;
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    bool in_progress = errno == EINPROGRESS || errno == EAGAIN;
    int err = 0;
    socklen_t el = sizeof err;
    pollfd p{fd_, POLLOUT, 0};
    if (!in_progress || poll(&p, 1, remaining(deadline)) != 1 ||
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      close();
      return UBUS_STATUS_CONNECTION_FAILED;
    }
  }
  // The HELLO: type 0, the client id in the peer field, an empty payload.
  Message hello;
  // The reader is asked before each poll, since one read may complete the frame. Frames that
  // follow the HELLO in the same read stay in reader_ for attach or wait to pick up.
  for (;;) {
    FrameReader::Result r = reader_.next(hello);
    if (r == FrameReader::kMessage) break;
    pollfd p{fd_, POLLIN, 0};
    if (r == FrameReader::kError || poll(&p, 1, remaining(deadline)) != 1 || !read_some()) {
      close();
      return UBUS_STATUS_CONNECTION_FAILED;
    }
  }
  // libubus compares the raw peer bytes in host order with 1.
  uint32_t raw;
  uint8_t wire[4];
  put_be32(wire, hello.hdr.peer);
  memcpy(&raw, wire, 4);
  // The comparison depends on byte order. On a little-endian host peer 1 has the wire bytes 00 00
  // 00 01, reads as 0x01000000 and passes, while peer 0x01000000 reads as 1 and is refused. Peer 0
  // is refused on any host.
  if (hello.hdr.version != 0 || hello.hdr.type != UBUS_MSG_HELLO || raw <= 1) {
    log_("unexpected greeting from the broker");
    close();
    return UBUS_STATUS_CONNECTION_FAILED;
  }
  local_id_ = hello.hdr.peer;
  return 0;
}

// Returns false at the end of the stream or on an error, but bytes read before that are already in
// reader_. Callers therefore handle the buffered frames before they report the loss.
bool UbusClient::read_some() {
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      reader_.feed(buf, size_t(n));
      // A read that does not fill the buffer has emptied the socket for now, which saves a further
      // recv that would only return EAGAIN.
      if (size_t(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or a hard error
  }
}

void UbusClient::lost(const std::string &why) {
  if (dead_) return;
  // Set before anything else so that a nested call returns at once and the loss is reported once
  // per connection. The descriptor stays open until close.
  dead_ = true;
  if (!why.empty()) log_(why);
  if (loop_) {
    loop_->remove_fd(fd_);
    loop_->timer_cancel(pending_timer_);
  }
  // The callback is moved out before it runs, because it may call close or attach, and these
  // overwrite on_lost_ while the function is still executing.
  auto cb = std::move(on_lost_);
  on_lost_ = nullptr;
  if (cb) cb();
}

bool UbusClient::send_frame(std::vector<uint8_t> frame) {
  if (fd_ < 0 || dead_) return false;
  // The limit is 4 * 1048576 = 4194304 bytes with the new frame counted in. A frame is queued
  // whole or not at all, so the stream never contains part of a refused frame.
  if (out_.size() + frame.size() > kMaxQueued) {
    log_("output queue full, message dropped");
    return false;
  }
  out_.insert(out_.end(), frame.begin(), frame.end());
  // True means queued, not delivered. What the socket does not take now is written later by the
  // loop's write event or by the poll in wait.
  if (!flush()) return false;
  update_loop_flags();
  return true;
}

bool UbusClient::flush() {
  size_t off = 0;
  while (off < out_.size()) {
    ssize_t n = ::send(fd_, out_.data() + off, out_.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    out_.clear();
    lost("connection to the broker lost while writing");
    return false;
  }
  // Only the accepted bytes are removed. If 300 of 1000 bytes went out, the other 700 stay in
  // front and the next flush resumes in mid-frame.
  out_.erase(out_.begin(), out_.begin() + long(off));
  return true;
}

void UbusClient::update_loop_flags() {
  if (!loop_ || dead_) return;
  bool want = !out_.empty();
  // The loop is told only when the need for write events changes. Asking for them with an empty
  // queue would wake the loop constantly, as an idle socket is nearly always writable.
  if (want == loop_wants_write_) return;
  loop_wants_write_ = want;
  loop_->add_fd(fd_, Loop::kRead | Loop::kBlocking | (want ? Loop::kWrite : 0u),
                [this](int, unsigned events) {
                  if ((events & Loop::kWrite) && flush()) update_loop_flags();
                  if (events & Loop::kRead) process_input();
                });
}

int UbusClient::attach(Loop &loop, std::function<void()> on_lost) {
  if (fd_ < 0 || dead_) return -1;
  loop_ = &loop;
  on_lost_ = std::move(on_lost);
  pending_timer_.cb = [this](LoopTimer &) { process_input(); };
  loop_wants_write_ = !out_.empty();
  int r = loop.add_fd(fd_, Loop::kRead | Loop::kBlocking | (loop_wants_write_ ? Loop::kWrite : 0u),
                      [this](int, unsigned events) {
                        if ((events & Loop::kWrite) && flush()) update_loop_flags();
                        if (events & Loop::kRead) process_input();
                      });
  if (r != 0) {
    loop_ = nullptr;
    return r;
  }
  // Bytes already taken from the socket raise no read event, so a zero-delay timer gets them
  // served.
  if (has_unserved()) loop.timer_set(pending_timer_, 0);
  return 0;
}

void UbusClient::detach() {
  if (!loop_) return;
  if (fd_ >= 0) loop_->remove_fd(fd_);
  loop_->timer_cancel(pending_timer_);
  loop_ = nullptr;
  on_lost_ = nullptr;
}

bool UbusClient::process_input() {
  if (fd_ < 0 || dead_) return false;
  // Parked invocations arrived earlier than anything still in the socket, so they go first.
  process_pending();
  bool open = read_some();
  Message msg;
  for (;;) {
    FrameReader::Result r = reader_.next(msg);
    if (r == FrameReader::kNeedMore) break;
    if (r == FrameReader::kError) {
      lost("bad frame from the broker: " + reader_.error());
      return false;
    }
    dispatch(msg);
    // A handler run by dispatch may itself lose the connection, for instance when its reply cannot
    // be written, so the state is checked after each frame.
    if (dead_) return false;
  }
  if (!open) {
    lost("connection to the broker lost");
    return false;
  }
  return true;
}

// Frames that came in the same read as a reply stay in the reader when the
// wait ends: the socket is drained, so the loop would not call for them
// until the next message arrives, and a caller's request would wait on.
bool UbusClient::has_unserved() const { return !pending_.empty() || reader_.pending() > 0; }

void UbusClient::process_pending() {
  while (!pending_.empty() && !dead_ && waiting_ == 0) {
    // The message is moved out and popped before it is served, because the handler may make a
    // request that parks more invocations, or call close, which empties the queue.
    Message m = std::move(pending_.front());
    pending_.pop_front();
    serve(m);
  }
}

void UbusClient::dispatch(Message &msg) {
  if (msg.hdr.version != 0) {
    lost("frame of unknown version from the broker");
    return;
  }
  switch (msg.hdr.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA: {
      Request *req = active_;
      // Drops replies that belong to no current request. If request 5 timed out and request 6 is
      // active, a late STATUS with seq 5 ends here instead of completing request 6.
      if (!req || req->done || req->seq != msg.hdr.seq || req->peer != msg.hdr.peer) return;
      MsgAttrs attrs = parse_attrs(msg.body());
      if (msg.hdr.type == UBUS_MSG_DATA) {
        if (req->on_data) req->on_data(attrs);
        return;
      }
      // A STATUS frame without a status attribute still ends the request, as an invalid argument,
      // so the caller does not wait on.
      req->status = attrs[UBUS_ATTR_STATUS] ? int(attrs[UBUS_ATTR_STATUS].u32())
                                            : UBUS_STATUS_INVALID_ARGUMENT;
      req->done = true;
      return;
    }
    case UBUS_MSG_INVOKE:
    case UBUS_MSG_UNSUBSCRIBE:
    case UBUS_MSG_NOTIFY:
      // A handler is not started in the middle of a synchronous request, so the waiting caller
      // does not see its state change under it.
      if (waiting_ > 0) {
        pending_.push_back(std::move(msg));
        return;
      }
      serve(msg);
      return;
    default:
      return;
  }
}

void UbusClient::serve(const Message &msg) {
  if (msg.hdr.type != UBUS_MSG_INVOKE) return;  // no subscriptions here
  MsgAttrs attrs = parse_attrs(msg.body());
  // Without an object id there is nothing to name in a STATUS, so the message is dropped
  // unanswered.
  if (!attrs[UBUS_ATTR_OBJID]) return;
  Invocation inv;
  inv.client = this;
  inv.object = attrs[UBUS_ATTR_OBJID].u32();
  inv.seq = msg.hdr.seq;
  inv.peer = msg.hdr.peer;
  int status = UBUS_STATUS_NOT_FOUND;
  bool no_reply = attrs[UBUS_ATTR_NO_REPLY] && attrs[UBUS_ATTR_NO_REPLY].data()[0];
  auto obj = objects_.find(inv.object);
  if (obj != objects_.end()) {
    if (!attrs[UBUS_ATTR_METHOD]) {
      status = UBUS_STATUS_INVALID_ARGUMENT;
    } else {
      inv.method = attrs[UBUS_ATTR_METHOD].str();
      const ObjectMethod *m = nullptr;
      // The first match wins, so an entry with an empty name hides every entry after it and
      // belongs last.
      for (auto &cand : obj->second.methods)
        if (cand.name.empty() || cand.name == inv.method) {
          m = &cand;
          break;
        }
      if (!m) {
        status = UBUS_STATUS_METHOD_NOT_FOUND;
      } else {
        // This refers to the payload of msg, so a handler that needs the data after it returns
        // must copy it.
        inv.data = attrs[UBUS_ATTR_DATA];
        MethodHandler handler = m->handler;  // the handler may re-register
        status = handler ? handler(inv) : 0;
        // The flag suppresses the STATUS only once a method was found and run. An unknown object
        // or method is still answered.
        if (no_reply) return;
      }
    }
  }
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_STATUS, uint32_t(status));
  b.put_u32(UBUS_ATTR_OBJID, inv.object);
  send_frame(build_frame(UBUS_MSG_STATUS, inv.seq, inv.peer, b));
}

int UbusClient::wait(Request &req, int timeout_ms) {
  int64_t deadline = timeout_ms > 0 ? now_ms() + timeout_ms : -1;
  Request *outer = active_;
  active_ = &req;
  ++waiting_;
  Message msg;
  while (!req.done) {
    if (dead_) {
      req.status = UBUS_STATUS_CONNECTION_FAILED;
      break;
    }
    // Frames already in the reader are used up before polling, because poll reports only what is
    // still in the socket. It also lets a reply that has been read win over an expired deadline.
    FrameReader::Result r = reader_.next(msg);
    if (r == FrameReader::kMessage) {
      dispatch(msg);
      continue;
    }
    if (r == FrameReader::kError) {
      lost("bad frame from the broker: " + reader_.error());
      continue;
    }
    // Write readiness is polled too, since part of the request itself may still be in out_ and the
    // loop does not run during the wait.
    pollfd p{fd_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    int left = remaining(deadline);
    if (left == 0) {
      req.status = UBUS_STATUS_TIMEOUT;
      break;
    }
    int n = poll(&p, 1, left);
    if (n < 0 && errno != EINTR) {
      lost("poll on the broker connection failed");
      continue;
    }
    // A poll time-out or a signal just goes round again, and the next pass finds no time left and
    // sets the time-out status.
    if (n <= 0) continue;
    if (p.revents & POLLOUT) flush();
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!read_some()) {
        // Serve what arrived before the end, then report the loss.
        while (reader_.next(msg) == FrameReader::kMessage && !req.done) dispatch(msg);
        if (!req.done) lost("connection to the broker lost");
      }
    }
  }
  --waiting_;
  active_ = outer;
  // The flushes above did not tell the loop whether output remains, so its write interest is
  // brought up to date here.
  update_loop_flags();
  if (loop_ && waiting_ == 0 && has_unserved()) loop_->timer_set(pending_timer_, 0);
  return req.status;
}

int UbusClient::request(uint8_t type, uint32_t peer, const BlobBuilder &payload,
                        std::function<void(const MsgAttrs &)> on_data, int timeout_ms) {
  if (fd_ < 0 || dead_) return UBUS_STATUS_CONNECTION_FAILED;
  if (payload.head().pad_len() > UBUS_MAX_MSGLEN) return UBUS_STATUS_INVALID_ARGUMENT;
  Request req;
  req.seq = ++seq_;
  req.peer = peer;
  req.on_data = std::move(on_data);
  // Sending fails for two reasons. A dead connection is reported as such, while a full queue
  // leaves the connection usable and gives UBUS_STATUS_NO_MEMORY.
  if (!send_frame(build_frame(type, req.seq, peer, payload)))
    return dead_ ? UBUS_STATUS_CONNECTION_FAILED : UBUS_STATUS_NO_MEMORY;
  return wait(req, timeout_ms);
}

int UbusClient::lookup(const std::string &path,
                       const std::function<void(const MsgAttrs &)> &on_object, int timeout_ms) {
  BlobBuilder b;
  if (!path.empty()) b.put_string(UBUS_ATTR_OBJPATH, path);
  return request(
      UBUS_MSG_LOOKUP, 0, b,
      [&](const MsgAttrs &a) {
        // Like libubus: an object without id, path or type is not one.
        if (a[UBUS_ATTR_OBJID] && a[UBUS_ATTR_OBJPATH] && a[UBUS_ATTR_OBJTYPE] && on_object)
          on_object(a);
      },
      timeout_ms);
}

int UbusClient::lookup_id(const std::string &path, uint32_t *id, int timeout_ms, bool *found_out) {
  // An empty path is refused because a lookup without a path asks for every object.
  if (path.empty() || !id) return UBUS_STATUS_INVALID_ARGUMENT;
  BlobBuilder b;
  b.put_string(UBUS_ATTR_OBJPATH, path);
  bool found = false;
  int r = request(
      UBUS_MSG_LOOKUP, 0, b,
      [&](const MsgAttrs &a) {
        if (!a[UBUS_ATTR_OBJID]) return;
        *id = a[UBUS_ATTR_OBJID].u32();
        found = true;
      },
      timeout_ms);
  if (found_out) *found_out = found;
  return r;
}

int UbusClient::invoke(uint32_t object, const std::string &method, const BlobBuilder *msg,
                       const std::function<void(const BlobAttr &)> &on_data, int timeout_ms) {
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, object);
  b.put_string(UBUS_ATTR_METHOD, method);
  // libubus always sends DATA, empty when there is no message.
  if (msg)
    b.put_raw(UBUS_ATTR_DATA, msg->children(), msg->children_len());
  else
    b.put_raw(UBUS_ATTR_DATA, nullptr, 0);
  // The object id is also sent as the header's peer, and dispatch accepts only replies that carry
  // the same peer.
  return request(
      UBUS_MSG_INVOKE, object, b,
      [&](const MsgAttrs &a) {
        if (a[UBUS_ATTR_DATA] && on_data) on_data(a[UBUS_ATTR_DATA]);
      },
      timeout_ms);
}

int UbusClient::add_object(const std::string &path, const std::string &type_name,
                           std::vector<ObjectMethod> methods, uint32_t *id, int timeout_ms) {
  BlobBuilder b;
  auto known_type = type_name.empty() ? type_ids_.end() : type_ids_.find(type_name);
  bool signature = false;
  // Path and type go out only together; otherwise the object is registered as anonymous.
  if (!path.empty() && !type_name.empty()) {
    b.put_string(UBUS_ATTR_OBJPATH, path);
    if (known_type != type_ids_.end()) {
      // For a known type only the id is sent and the methods' signature is left out, so objects
      // that share a type_name must have the same signature.
      b.put_u32(UBUS_ATTR_OBJTYPE, known_type->second);
    } else {
      signature = true;
      size_t sig = b.nest_start(UBUS_ATTR_SIGNATURE);
      for (auto &m : methods) {
        // A catch-all entry has no name to publish, so it is left out of the signature but still
        // stored for serve.
        if (m.name.empty()) continue;
        size_t t = b.msg_open(false, m.name);
        for (auto &[arg, type] : m.args) b.msg_u32(arg, type);
        b.msg_close(t);
      }
      b.nest_end(sig);
    }
  }
  uint32_t new_id = 0, new_type = 0;
  bool got_id = false;
  int r = request(
      UBUS_MSG_ADD_OBJECT, 0, b,
      [&](const MsgAttrs &a) {
        if (!a[UBUS_ATTR_OBJID]) return;
        new_id = a[UBUS_ATTR_OBJID].u32();
        got_id = true;
        if (a[UBUS_ATTR_OBJTYPE]) new_type = a[UBUS_ATTR_OBJTYPE].u32();
      },
      timeout_ms);
  if (r != 0) return r;
  if (!got_id) return UBUS_STATUS_NO_DATA;
  if (signature && new_type) type_ids_[type_name] = new_type;
  // The methods are stored only after the wait, when the id is known. An invocation that arrives
  // before that is parked or still unread, so serve finds the object when its turn comes.
  objects_[new_id].methods = std::move(methods);
  if (id) *id = new_id;
  return 0;
}

int UbusClient::remove_object(uint32_t id, int timeout_ms) {
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, id);
  int r = request(UBUS_MSG_REMOVE_OBJECT, 0, b, nullptr, timeout_ms);
  // The object is forgotten only after the broker confirms, so its methods still answer if the
  // removal fails.
  if (r == 0) objects_.erase(id);
  return r;
}

// The message has the form {"id": type, "data": {...}}, with the children of data copied into the
// inner table. Null data gives an empty table.
int UbusClient::send_event(const std::string &type, const BlobBuilder *data, int timeout_ms) {
  BlobBuilder ev;
  ev.msg_string("id", type);
  size_t t = ev.msg_open(false, "data");
  if (data) {
    BlobIter it(data->children(), data->children_len());
    BlobAttr a;
    while (it.next(a)) ev.put_attr(a);
  }
  ev.msg_close(t);
  return invoke(UBUS_SYSTEM_OBJECT_EVENT, "send", &ev, nullptr, timeout_ms);
}

// The object must already be registered through add_object, because matching events reach it as
// ordinary invocations through serve.
int UbusClient::register_event(uint32_t object, const std::string &pattern, int timeout_ms) {
  BlobBuilder reg;
  reg.msg_u32("object", object);
  reg.msg_string("pattern", pattern);
  return invoke(UBUS_SYSTEM_OBJECT_EVENT, "register", &reg, nullptr, timeout_ms);
}

}  // namespace portelect::ubus
