// The broker, written from the ubusd behaviour facts: replies copy the
// request's seq and peer, invocations are forwarded with the caller's id as
// peer, owner replies go back with the object id as peer, anything it does
// not serve gets STATUS 1. A peer that breaks the framing is dropped.
#include "ubus_broker.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace portelect::ubus {

namespace {
// ubusd's cap on a client's unsent queue: beyond it messages are dropped.
constexpr size_t kClientMaxQueued = UBUS_MAX_MSGLEN;

std::string hex_id(uint32_t id) {
  char b[16];
  snprintf(b, sizeof b, "%08x", id);
  return b;
}

// Empty if the uid has no entry, the lookup fails or the record does not fit in buf; handle_invoke
// then leaves the attribute out. The name is copied into the result before buf goes away.
std::string user_name(uid_t uid) {
  char buf[1024];
  passwd pw{}, *res = nullptr;
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
  return {};
}

std::string group_name(gid_t gid) {
  char buf[1024];
  group gr{}, *res = nullptr;
  if (getgrgid_r(gid, &gr, buf, sizeof buf, &res) == 0 && res) return res->gr_name;
  return {};
}

// For "/var/run/ubus/sock" this makes /var, /var/run and /var/run/ubus in turn. A bare file name
// or a file directly under the root needs no directory.
int make_parent_dir(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  std::string dir = path.substr(0, slash);
  // Every missing level, as mkdir -p with mode 0755.
  for (size_t i = 1; i <= dir.size(); ++i) {
    // Cuts at each slash and once more at the end of dir. Starting from 1 keeps the leading slash
    // of an absolute path from giving an empty first part.
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
  }
  return 0;
}
}  // namespace

// One connection, keyed in clients_ by id. Once dead is set its id waits in dead_, and the struct
// stays allocated until reap, so references held further up the call chain remain valid.
struct Broker::Client {
  uint32_t id = 0;
  int fd = -1;
  uid_t uid = 0;
  std::string user, group;
  FrameReader in;
  // Bytes accepted by send but not yet taken by the socket; the front may be the rest of a partly
  // written frame.
  std::vector<uint8_t> out;
  bool watching_write = false;
  bool dead = false;
  std::vector<uint32_t> objects;
};

// Shared between types_ and the objects using it. The reference count is meaningful: 2 means the
// map entry plus one last object, so keeping an extra shared_ptr would upset the clean-up.
struct Broker::ObjType {
  uint32_t id = 0;
  std::vector<std::vector<uint8_t>> methods;  // the owner's tables, verbatim
};

struct Broker::Object {
  uint32_t id = 0;
  std::string path;  // empty: anonymous
  // Null if the object was added without a type, with an unknown type id or with an invalid
  // signature.
  std::shared_ptr<ObjType> type;
  uint32_t owner = 0;  // 0: the broker's own object
  // The last send_event round that reached this object. Rounds start at 1, so 0 marks an object
  // that has received nothing.
  uint64_t event_seen = 0;
};

// Sets up the event object, which has owner 0, no path and no type. Lookups go through paths_ and
// so do not list it, but object_count includes it: a fresh broker reports 1.
Broker::Broker(Loop &loop, LogSink log) : loop_(loop), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string &) {};
  auto ev = std::make_unique<Object>();
  ev->id = UBUS_SYSTEM_OBJECT_EVENT;
  objects_[ev->id] = std::move(ev);
}

// Runs while the maps still exist, which reap needs, and takes back the loop callbacks that hold
// this.
Broker::~Broker() { shutdown(); }

// Draws random ids until one is free in the given map. Uniqueness holds within that map alone: a
// client and an object may share an id.
template <class Map>
uint32_t Broker::fresh_id(const Map &used) {
  for (;;) {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v) {
      // If the kernel gives no random bytes, a generator kept across calls supplies the next
      // value, so the loop goes on instead of failing.
      static uint32_t fallback = 0x9e3779b9;
      v = fallback = fallback * 1664525u + 1013904223u;
    }
    // Ids below 1024 are the broker's; 0x01000000 reads as 1 to a client on
    // a little-endian host, which would refuse it.
    if (v < UBUS_SYSTEM_OBJECT_MAX || v == 0x01000000u) continue;
    if (used.count(v)) continue;
    return v;
  }
}

int Broker::listen(const std::string &path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The strict bound leaves room for the NUL that memcpy copies along with the path. An empty path
  // gets the same error.
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) return -ENAMETOOLONG;
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int r = make_parent_dir(path);
  if (r != 0) return r;
  // bind refuses a path that already exists, even if nobody listens on it any more.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  // Clearing the execute bits turns the default 0777 into 0666 for the socket file. The umask
  // belongs to the whole process, so it is restored straight after bind.
  mode_t old = umask(0111);
  r = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  int err = errno;
  umask(old);
  if (r != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // err holds bind's errno, saved before other calls could change it. If bind succeeded, the
    // failure was listen's and its errno replaces the saved one.
    if (r == 0) err = errno;
    ::close(fd);
    return -err;
  }
  // Set before add_fd, so that shutdown can close the socket and remove the path if the loop
  // refuses it.
  listen_fd_ = fd;
  path_ = path;
  if (loop_.add_fd(fd, Loop::kRead, [this](int, unsigned) { accept_clients(); }) != 0) {
    shutdown();
    return -EINVAL;
  }
  return 0;
}

// Takes the first client afresh each time instead of iterating, because reap may remove others as
// well: the remove events it sends can fail on further clients. A second call finds nothing to do.
void Broker::shutdown() {
  while (!clients_.empty()) {
    Client &cl = *clients_.begin()->second;
    cl.dead = true;
    dead_.push_back(cl.id);
    reap();
  }
  if (listen_fd_ >= 0) {
    loop_.remove_fd(listen_fd_);
    ::close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
  }
}

// Accepts until the queue is empty. A failure that concerns one client skips that client; an
// accept error other than EINTR ends the round.
void Broker::accept_clients() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) log_(std::string("accept: ") + strerror(errno));
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the client, and the uid taken from them is what
    // allowed decides on.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      log_("client without peer credentials refused");
      ::close(fd);
      continue;
    }
    auto cl = std::make_unique<Client>();
    cl->id = fresh_id(clients_);
    cl->fd = fd;
    cl->uid = cred.uid;
    cl->user = user_name(cred.uid);
    cl->group = group_name(cred.gid);
    uint32_t id = cl->id;
    // Moving the unique_ptr into the map does not move the Client, so this reference stays good.
    // The entry must be in clients_ before send, since a failed write leaves only the id for reap
    // to look up.
    Client &ref = *cl;
    clients_[id] = std::move(cl);
    // The callback carries the id instead of a pointer, so an event arriving after the client was
    // reaped finds no entry and is ignored.
    if (loop_.add_fd(fd, Loop::kRead, [this, id](int, unsigned ev) { on_client_io(id, ev); }) !=
        0) {
      drop(ref, "cannot watch the client");
      reap();
      continue;
    }
    // HELLO: the client's id in the peer field, an empty payload.
    BlobBuilder empty;
    send(ref, build_frame(UBUS_MSG_HELLO, 0, id, empty));
    reap();
  }
}

// Writes first, then reads once and handles every complete frame in what arrived. Nothing frees cl
// before the final reap; drop only marks it.
void Broker::on_client_io(uint32_t client_id, unsigned events) {
  auto it = clients_.find(client_id);
  if (it == clients_.end()) return;
  Client &cl = *it->second;
  if (events & Loop::kWrite) flush(cl);
  if (!cl.dead && (events & Loop::kRead)) {
    uint8_t buf[65536];
    ssize_t n;
    do {
      n = recv(cl.fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      cl.in.feed(buf, size_t(n));
      Message msg;
      // One read may bring several messages or part of one. The reader keeps an unfinished frame
      // until the next read.
      for (;;) {
        FrameReader::Result r = cl.in.next(msg);
        if (r == FrameReader::kNeedMore) break;
        if (r == FrameReader::kError) {
          drop(cl, cl.in.error());
          break;
        }
        receive(cl, msg);
        // Answering may have failed and marked this client dead; its remaining messages are then
        // not processed.
        if (cl.dead) break;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // A plain hang-up is normal; one in the middle of a frame is not.
      if (cl.in.pending())
        drop(cl, "disconnected in the middle of a message");
      else
        drop(cl, "");
    }
  }
  reap();
}

// Marks the client and queues its id without closing anything, because callers still hold the
// reference. Later calls return at once, so just the first reason is logged; an empty reason is
// silent.
void Broker::drop(Client &cl, const std::string &why) {
  if (cl.dead) return;
  if (!why.empty()) log_("client " + hex_id(cl.id) + ": " + why + ", dropped");
  cl.dead = true;
  dead_.push_back(cl.id);
}

// Frees the marked clients, and must be called when no Client reference is in use any more. It
// loops because removing objects sends events, and a failed send adds another id to dead_.
void Broker::reap() {
  while (!dead_.empty()) {
    uint32_t id = dead_.back();
    dead_.pop_back();
    auto it = clients_.find(id);
    if (it == clients_.end()) continue;
    // Taken out of the map before its objects go, so remove_object finds no owner and does not
    // edit cl->objects while the loop below walks it.
    std::unique_ptr<Client> cl = std::move(it->second);
    clients_.erase(it);
    // Unregistered before close, since the descriptor number can be reused as soon as it is
    // closed.
    loop_.remove_fd(cl->fd);
    ::close(cl->fd);
    // Its objects go, with their remove events, as with ubusd.
    for (uint32_t oid : cl->objects) {
      auto o = objects_.find(oid);
      if (o != objects_.end()) remove_object(*o->second);
    }
  }
}

// Queues a whole frame or none of it, so a full queue does not break the framing of what is
// already waiting.
void Broker::send(Client &cl, const std::vector<uint8_t> &frame) {
  if (cl.dead) return;
  if (cl.out.size() + frame.size() > kClientMaxQueued) return;  // ubusd drops silently
  bool was_empty = cl.out.empty();
  cl.out.insert(cl.out.end(), frame.begin(), frame.end());
  // If bytes were waiting already, the socket was full and the write event will flush them; trying
  // again here would gain nothing.
  if (was_empty) flush(cl);
}

void Broker::flush(Client &cl) {
  size_t off = 0;
  while (off < cl.out.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(cl.fd, cl.out.data() + off, cl.out.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    cl.out.clear();
    drop(cl, "");  // gone while we were writing to it
    return;
  }
  // Removes what was written. With 100 bytes queued and 60 taken, the last 40 move to the front
  // and watch asks for the write event.
  cl.out.erase(cl.out.begin(), cl.out.begin() + long(off));
  watch(cl);
}

// Asks for write events only while bytes are queued, as an idle socket is nearly always writable
// and would keep waking the loop. Registering the same descriptor again is relied on to replace
// the earlier interest.
void Broker::watch(Client &cl) {
  bool want = !cl.out.empty();
  if (cl.dead || want == cl.watching_write) return;
  cl.watching_write = want;
  uint32_t id = cl.id;
  loop_.add_fd(cl.fd, Loop::kRead | (want ? Loop::kWrite : 0u),
               [this, id](int, unsigned ev) { on_client_io(id, ev); });
}

bool Broker::allowed(const Client &cl) const { return cl.uid == 0; }

void Broker::send_status(Client &cl, const MsgHeader &req, int status) {
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_STATUS, uint32_t(status));
  send(cl, build_frame(UBUS_MSG_STATUS, req.seq, req.peer, b));
}

void Broker::send_data(Client &cl, const MsgHeader &req, const BlobBuilder &b) {
  send(cl, build_frame(UBUS_MSG_DATA, req.seq, req.peer, b));
}

// Dispatches one message. Handlers send their DATA replies themselves and return the status that
// closes the request: a lookup with three visible matches gives three DATA frames, then STATUS 0.
// A negative value means that no status is sent from here.
void Broker::receive(Client &cl, Message &msg) {
  MsgAttrs a = parse_attrs(msg.body());
  int status;
  switch (msg.hdr.type) {
    case UBUS_MSG_PING:
      send(cl, build_frame_raw(MsgHeader{0, UBUS_MSG_DATA, msg.hdr.seq, msg.hdr.peer}, msg.body()));
      status = 0;
      break;
    case UBUS_MSG_LOOKUP:
      status = handle_lookup(cl, msg.hdr, a);
      break;
    case UBUS_MSG_ADD_OBJECT:
      status = handle_add_object(cl, msg.hdr, a);
      break;
    case UBUS_MSG_REMOVE_OBJECT:
      status = handle_remove_object(cl, msg.hdr, a);
      break;
    case UBUS_MSG_INVOKE:
      status = handle_invoke(cl, msg, a);
      break;
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
      handle_response(cl, msg, a);
      // STATUS and DATA are answers themselves and get no status back.
      return;
    default:
      // HELLO from a client, subscriptions, monitor, unknown types.
      status = UBUS_STATUS_INVALID_COMMAND;
      break;
  }
  if (status >= 0) send_status(cl, msg.hdr, status);
}

int Broker::handle_lookup(Client &cl, const MsgHeader &hdr, const MsgAttrs &a) {
  // Sends one object as a DATA frame, or nothing if it has no type or its methods are hidden from
  // this client. An object with no methods at all is shown to everyone.
  auto send_obj = [&](const Object &obj) {
    if (!obj.type) return;
    BlobBuilder b;
    b.put_string(UBUS_ATTR_OBJPATH, obj.path);
    b.put_u32(UBUS_ATTR_OBJID, obj.id);
    b.put_u32(UBUS_ATTR_OBJTYPE, obj.type->id);
    size_t sig = b.nest_start(UBUS_ATTR_SIGNATURE);
    size_t shown = 0;
    if (allowed(cl)) {
      for (auto &m : obj.type->methods) b.put_attr(BlobAttr{m.data()});
      shown = obj.type->methods.size();
    }
    b.nest_end(sig);
    // A client that may call none of the methods does not see the object.
    if (shown || obj.type->methods.empty()) send_data(cl, hdr, b);
  };
  // Without a path, every published object is offered in path order, and the result is 0 even if
  // none was sent.
  if (!a[UBUS_ATTR_OBJPATH]) {
    for (auto &[path, id] : paths_) send_obj(*objects_.at(id));
    return 0;
  }
  std::string path = a[UBUS_ATTR_OBJPATH].str();
  if (path.empty()) return UBUS_STATUS_INVALID_ARGUMENT;
  if (path.back() != '*') {
    auto it = paths_.find(path);
    if (it == paths_.end()) return UBUS_STATUS_NOT_FOUND;
    send_obj(*objects_.at(it->second));
    return 0;
  }
  // A trailing '*' makes a prefix search. The map is sorted, so "net*" starts at the first path
  // not below "net" and ends at the first without that prefix; "*" alone leaves an empty prefix
  // and matches all.
  path.pop_back();
  bool found = false;
  for (auto it = paths_.lower_bound(path);
       it != paths_.end() && it->first.compare(0, path.size(), path) == 0; ++it) {
    // Set for a match even if send_obj hides it, so the caller gets 0 without data, not NOT_FOUND.
    found = true;
    send_obj(*objects_.at(it->second));
  }
  return found ? 0 : UBUS_STATUS_NOT_FOUND;
}

// All refusals come before the first change to the maps, so a rejected request leaves no type,
// object or path behind. A new type is therefore built first and registered later.
int Broker::handle_add_object(Client &cl, const MsgHeader &hdr, const MsgAttrs &a) {
  std::shared_ptr<ObjType> type;
  if (a[UBUS_ATTR_OBJTYPE]) {
    auto t = types_.find(a[UBUS_ATTR_OBJTYPE].u32());
    // An unknown type id is not an error: type stays null and the object is made without one.
    if (t != types_.end()) type = t->second;
  } else if (a[UBUS_ATTR_SIGNATURE]) {
    type = std::make_shared<ObjType>();
    BlobIter it(a[UBUS_ATTR_SIGNATURE].data(), a[UBUS_ATTR_SIGNATURE].len());
    BlobAttr m;
    while (it.next(m)) {
      if (!blobmsg_valid(m, true)) {
        // As ubusd does: the object is still made, without a type, so no
        // lookup shows it.
        type.reset();
        break;
      }
      // Copies the bytes, because the type outlives the message they came in.
      type->methods.emplace_back(m.p, m.p + m.raw_len());
    }
    if (type) type->id = fresh_id(types_);
  }
  std::string path;
  if (a[UBUS_ATTR_OBJPATH]) {
    path = a[UBUS_ATTR_OBJPATH].str();
    if (!allowed(cl)) return UBUS_STATUS_INVALID_ARGUMENT;  // publishing needs an ACL
    // A path belongs to its first publisher; a second object under the same path is refused.
    if (path.empty() || paths_.count(path)) return UBUS_STATUS_INVALID_ARGUMENT;
  }
  if (type && !a[UBUS_ATTR_OBJTYPE]) types_[type->id] = type;
  auto obj = std::make_unique<Object>();
  obj->id = fresh_id(objects_);
  obj->path = path;
  obj->type = type;
  obj->owner = cl.id;
  Object &ref = *obj;
  objects_[obj->id] = std::move(obj);
  cl.objects.push_back(ref.id);
  if (!path.empty()) {
    paths_[path] = ref.id;
    // Sent once the object is in both maps, so a listener that looks it up on this event finds it.
    // It goes out before the publisher's own reply.
    object_event(ref, true);
  }
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, ref.id);
  // The type id is returned only if this request created the type; a client that named an existing
  // type knows it already.
  if (a[UBUS_ATTR_SIGNATURE] && !a[UBUS_ATTR_OBJTYPE] && type)
    b.put_u32(UBUS_ATTR_OBJTYPE, type->id);
  send_data(cl, hdr, b);
  return 0;
}

// Undoes handle_add_object and the object's event registrations. obj is destroyed by the last
// statement, so everything that reads it comes before.
void Broker::remove_object(Object &obj) {
  uint32_t id = obj.id;
  // Patterns go first, so the object is not sent the event about its own removal.
  for (auto it = patterns_.begin(); it != patterns_.end();)
    it = it->second.object == id ? patterns_.erase(it) : std::next(it);
  if (!obj.path.empty()) {
    paths_.erase(obj.path);
    object_event(obj, false);
  }
  auto owner = clients_.find(obj.owner);
  // Not found when reap is removing a departed client's objects; otherwise the owner's list must
  // lose the id too.
  if (owner != clients_.end()) {
    auto &v = owner->second->objects;
    for (auto i = v.begin(); i != v.end(); ++i)
      if (*i == id) {
        v.erase(i);
        break;
      }
  }
  // Two references are the entry in types_ and this object. With a second object of the type the
  // count is 3 and the entry stays.
  if (obj.type && obj.type.use_count() == 2) types_.erase(obj.type->id);  // its last user
  objects_.erase(id);
}

int Broker::handle_remove_object(Client &cl, const MsgHeader &hdr, const MsgAttrs &a) {
  if (!a[UBUS_ATTR_OBJID]) return UBUS_STATUS_INVALID_ARGUMENT;
  auto it = objects_.find(a[UBUS_ATTR_OBJID].u32());
  if (it == objects_.end()) return UBUS_STATUS_NOT_FOUND;
  Object &obj = *it->second;
  // This also protects the event object: its owner is 0, and client ids start at
  // UBUS_SYSTEM_OBJECT_MAX or above.
  if (obj.owner != cl.id) return UBUS_STATUS_PERMISSION_DENIED;
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, obj.id);
  // The reply is built before the removal, because obj and the type's count are gone afterwards.
  // The type id tells the client that the type goes with its last object.
  if (obj.type && obj.type.use_count() == 2) b.put_u32(UBUS_ATTR_OBJTYPE, obj.type->id);
  remove_object(obj);
  send_data(cl, hdr, b);
  return 0;
}

// Forwards a call to the object's owner, or handles it here if the broker owns the object. The
// request is rebuilt, not passed on, so the user and group come from the socket credentials and
// not from the caller.
int Broker::handle_invoke(Client &cl, const Message &msg, const MsgAttrs &a) {
  if (!a[UBUS_ATTR_METHOD] || !a[UBUS_ATTR_OBJID]) return UBUS_STATUS_INVALID_ARGUMENT;
  auto it = objects_.find(a[UBUS_ATTR_OBJID].u32());
  if (it == objects_.end()) return UBUS_STATUS_NOT_FOUND;
  Object &obj = *it->second;
  std::string method = a[UBUS_ATTR_METHOD].str();
  // Published objects need an ACL; anonymous ones and the event object do not.
  if (!obj.path.empty() && !allowed(cl)) return UBUS_STATUS_PERMISSION_DENIED;
  if (obj.owner == 0) return handle_event(cl, method, a[UBUS_ATTR_DATA]);
  auto owner = clients_.find(obj.owner);
  if (owner == clients_.end()) return UBUS_STATUS_NOT_FOUND;
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, obj.id);
  b.put_string(UBUS_ATTR_METHOD, method);
  if (!cl.user.empty()) b.put_string(UBUS_ATTR_USER, cl.user);
  if (!cl.group.empty()) b.put_string(UBUS_ATTR_GROUP, cl.group);
  if (a[UBUS_ATTR_DATA])
    b.put_raw(UBUS_ATTR_DATA, a[UBUS_ATTR_DATA].data(), a[UBUS_ATTR_DATA].len());
  // Keeps the caller's seq and puts the caller's id in peer, which is all handle_response needs to
  // route the answer; the broker stores nothing about calls in progress.
  send(*owner->second, build_frame(UBUS_MSG_INVOKE, msg.hdr.seq, cl.id, b));
  // No status yet: the owner's STATUS message will end the call.
  return -1;
}

// Routes an owner's answer to the caller. If client A calls object B with seq 7, the owner sees
// peer A and seq 7, answers with both, and A receives seq 7 with peer B. Incomplete answers are
// ignored.
void Broker::handle_response(Client &cl, Message &msg, const MsgAttrs &a) {
  if (!a[UBUS_ATTR_OBJID]) return;
  if (msg.hdr.type == UBUS_MSG_STATUS && !a[UBUS_ATTR_STATUS]) return;
  if (msg.hdr.type == UBUS_MSG_DATA && !a[UBUS_ATTR_DATA]) return;
  uint32_t oid = a[UBUS_ATTR_OBJID].u32();
  auto obj = objects_.find(oid);
  // Only the owner may answer for an object, so a client cannot send replies in the name of
  // another's.
  if (obj == objects_.end() || obj->second->owner != cl.id) return;
  auto caller = clients_.find(msg.hdr.peer);
  if (caller == clients_.end()) return;  // e.g. the answer to an event delivery
  MsgHeader h = msg.hdr;
  h.peer = oid;
  send(*caller->second, build_frame_raw(h, msg.body()));
}

int Broker::handle_event(Client &cl, const std::string &method, const BlobAttr &data) {
  if (method == "register") return register_pattern(cl, data);
  if (method != "send") return UBUS_STATUS_INVALID_COMMAND;
  if (!data) return UBUS_STATUS_INVALID_ARGUMENT;
  BlobAttr id = blobmsg_find(data.data(), data.len(), "id", BLOBMSG_TYPE_STRING);
  BlobAttr body = blobmsg_find(data.data(), data.len(), "data", BLOBMSG_TYPE_TABLE);
  if (!id || !body) return UBUS_STATUS_INVALID_ARGUMENT;
  std::string type = reinterpret_cast<const char *>(id.msg_data());
  // Names starting with "ubus." are kept for the broker, whose own events go straight to
  // send_event and do not pass this check.
  if (type.compare(0, 5, "ubus.") == 0) return UBUS_STATUS_PERMISSION_DENIED;
  if (!allowed(cl)) return UBUS_STATUS_PERMISSION_DENIED;
  return send_event(&cl, type, body.msg_data(), body.msg_len());
}

int Broker::register_pattern(Client &cl, const BlobAttr &data) {
  if (!data) return UBUS_STATUS_INVALID_ARGUMENT;
  BlobAttr obj = blobmsg_find(data.data(), data.len(), "object", BLOBMSG_TYPE_INT32);
  BlobAttr pat = blobmsg_find(data.data(), data.len(), "pattern", BLOBMSG_TYPE_STRING);
  if (!obj || !pat) return UBUS_STATUS_INVALID_ARGUMENT;
  uint32_t oid = get_be32(obj.msg_data());
  // Ids below this limit are the broker's own objects, which no client may register as listeners.
  if (oid < UBUS_SYSTEM_OBJECT_MAX) return UBUS_STATUS_PERMISSION_DENIED;
  auto it = objects_.find(oid);
  if (it == objects_.end()) return UBUS_STATUS_NOT_FOUND;
  if (it->second->owner != cl.id) return UBUS_STATUS_PERMISSION_DENIED;
  Pattern p;
  p.text = reinterpret_cast<const char *>(pat.msg_data());
  p.object = oid;
  if (p.text.empty()) return UBUS_STATUS_PERMISSION_DENIED;
  // "net.*" is stored as the prefix "net."; a lone "*" becomes an empty prefix that matches every
  // event. The empty check above must come first, since back needs at least one character.
  if (p.text.back() == '*') {
    p.partial = true;
    p.text.pop_back();
  }
  if (!allowed(cl)) return UBUS_STATUS_PERMISSION_DENIED;
  // Copied first, because p is moved from in the same call. The multimap lets several objects hold
  // the same pattern.
  std::string key = p.text;
  patterns_.emplace(key, std::move(p));
  return 0;
}

// Delivers an event as an INVOKE on each matching listener, with the event name as the method. A
// null from means that the broker is the sender and no client is left out. The result is 0 even if
// nobody listens.
int Broker::send_event(const Client *from, const std::string &id, const uint8_t *data, size_t len) {
  ++event_round_;
  std::vector<uint8_t> frame;
  for (auto &[key, p] : patterns_) {
    bool match = p.partial ? id.compare(0, p.text.size(), p.text) == 0 : id == p.text;
    if (!match) continue;
    auto o = objects_.find(p.object);
    if (o == objects_.end()) continue;
    Object &obj = *o->second;
    if (from && obj.owner == from->id) continue;   // no loop-back
    // An object registered for both "net.*" and "net.up" matches "net.up" twice but is sent it
    // once.
    if (obj.event_seen == event_round_) continue;  // once per listener
    obj.event_seen = event_round_;
    auto owner = clients_.find(obj.owner);
    if (owner == clients_.end()) continue;
    BlobBuilder b;
    b.put_u32(UBUS_ATTR_OBJID, obj.id);
    b.put_string(UBUS_ATTR_METHOD, id);
    b.put_raw(UBUS_ATTR_DATA, data, len);
    // Peer 0 is no client's id, so handle_response discards whatever the listener answers. A
    // failed send only queues the client for reap, so the maps do not change during this loop. The
    // sequence number wraps from 65535 to 0.
    send(*owner->second, build_frame(UBUS_MSG_INVOKE, ++event_seq_, 0, b));
  }
  return 0;
}

void Broker::object_event(const Object &obj, bool added) {
  BlobBuilder b;
  b.msg_u32("id", obj.id);
  b.msg_string("path", obj.path);
  send_event(nullptr, added ? "ubus.object.add" : "ubus.object.remove", b.children(),
             b.children_len());
}

}  // namespace portelect::ubus
