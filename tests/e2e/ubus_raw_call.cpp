// Calls a method with a message that the ubus tool cannot make: blobmsg
// attributes whose lengths, names or payloads are broken, a very deep
// nesting, a near-limit string, bytes that are no attributes at all. The
// broker passes a call's data on unchecked, so the object's owner gets them.
//
//   portelect-e2e-ubus-raw OBJECT METHOD CASE   (CASE "list" names them)
//
// Prints the call's status; exits 0 when the owner answered, 1 when it did
// not answer in time or the bus was lost, 2 on a usage error.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/ubus/blob.h"
#include "platform/host/ubus/ubus_bus.h"
#include "platform/host/ubus/ubus_proto.h"

namespace {


void put_be32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void pad4(std::vector<uint8_t> &v) {
  while (v.size() % 4) v.push_back(0);
}

// One attribute from its header fields and payload, taken verbatim: the
// length in the header is whatever the case says, not the payload's.
std::vector<uint8_t> attr(bool extended, unsigned type, uint32_t len, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> v;
  put_be32(v, (extended ? portelect::ubus::BLOB_ATTR_EXTENDED : 0) | (uint32_t(type & 0x7f) << 24) | len);
  v.insert(v.end(), payload.begin(), payload.end());
  pad4(v);
  return v;
}

// A blobmsg header: name length, name, NUL, padding.
std::vector<uint8_t> msg_head(const std::string &name, uint16_t claimed_len) {
  std::vector<uint8_t> v;
  v.push_back(uint8_t(claimed_len >> 8));
  v.push_back(uint8_t(claimed_len));
  for (char ch : name) v.push_back(uint8_t(ch));
  v.push_back(0);
  pad4(v);
  return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

// A well-formed field, for nesting.
std::vector<uint8_t> field(unsigned type, const std::string &name, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> p = cat(msg_head(name, uint16_t(name.size())), data);
  return attr(true, type, uint32_t(4 + p.size()), p);
}

// The message (the DATA children) of each case.
bool make_case(const std::string &c, std::vector<uint8_t> &out) {
  using namespace portelect::ubus;
  if (c == "name-overrun") {  // the name length runs past the attribute
    out = attr(true, BLOBMSG_TYPE_STRING, 12, cat(msg_head("wan", 200), bytes("x")));
  } else if (c == "string-no-nul") {  // a string without its terminating NUL
    std::vector<uint8_t> p = cat(msg_head("wan", 3), bytes("eth0.2ABCDEFG"));
    out = attr(true, BLOBMSG_TYPE_STRING, uint32_t(4 + p.size()), p);
  } else if (c == "int-short") {  // an int32 with one byte of payload
    std::vector<uint8_t> p = cat(msg_head("wan", 3), {1});
    out = attr(true, BLOBMSG_TYPE_INT32, uint32_t(4 + 8 + 1), p);
  } else if (c == "len-overrun") {  // the attribute claims more than the message holds
    out = attr(true, BLOBMSG_TYPE_STRING, 0xffff, cat(msg_head("wan", 3), bytes("eth0.2")));
  } else if (c == "len-short") {  // shorter than its own header
    out = attr(true, BLOBMSG_TYPE_TABLE, 2, {});
  } else if (c == "child-overrun") {  // a table whose child runs past it
    std::vector<uint8_t> child = attr(true, BLOBMSG_TYPE_STRING, 400, cat(msg_head("wan", 3), bytes("x")));
    std::vector<uint8_t> p = cat(msg_head("t", 1), child);
    out = attr(true, BLOBMSG_TYPE_TABLE, uint32_t(4 + p.size()), p);
  } else if (c == "bad-type") {  // a type no blobmsg has
    std::vector<uint8_t> p = cat(msg_head("wan", 3), bytes("eth0.2"));
    p.push_back(0);
    out = attr(true, 0x55, uint32_t(4 + p.size()), p);
  } else if (c == "plain-attr") {  // not a blobmsg field at all
    out = attr(false, 3, 4 + 8, bytes("eth0.2;x"));
  } else if (c == "garbage") {
    for (int i = 0; i < 256; ++i) out.push_back(uint8_t(i * 37 + 11));
  } else if (c == "deep") {  // tables nested 2,000 deep around a "wan" string
    std::vector<uint8_t> inner = field(BLOBMSG_TYPE_STRING, "wan", bytes(std::string("eth0.2") + '\0'));
    for (int i = 0; i < 2000; ++i) inner = field(BLOBMSG_TYPE_TABLE, "t", inner);
    out = inner;
  } else if (c == "huge-string") {  // "wan" holding a string close to the message limit
    std::string s(1000000, 'e');
    s += '\0';
    out = field(BLOBMSG_TYPE_STRING, "wan", bytes(s));
  } else if (c == "many-fields") {  // 20,000 fields named "wan"
    for (int i = 0; i < 20000; ++i)
      out = cat(std::move(out), field(BLOBMSG_TYPE_STRING, "wan", bytes(std::string("e.1") + '\0')));
  } else {
    return false;
  }
  return true;
}

const char *kCases[] = {"name-overrun", "string-no-nul", "int-short",  "len-overrun",
                        "len-short",    "child-overrun", "bad-type",   "plain-attr",
                        "garbage",      "deep",          "huge-string", "many-fields"};

// The bus, spoken directly: the client library would refuse to send these.
class RawBus {
 public:
  ~RawBus() {
    if (fd_ >= 0) close(fd_);
  }
  bool connect(const char *path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) return false;
    portelect::ubus::Message hello;
    return next(hello, 5000) && hello.hdr.type == portelect::ubus::UBUS_MSG_HELLO;
  }
  bool send(const std::vector<uint8_t> &frame) {
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t n = ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // The next message within timeout_ms; false on timeout or a lost bus.
  bool next(portelect::ubus::Message &m, int timeout_ms) {
    for (;;) {
      if (reader_.next(m) == portelect::ubus::FrameReader::kMessage) return true;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return false;
      uint8_t buf[65536];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      reader_.feed(buf, size_t(n));
    }
  }

 private:
  int fd_ = -1;
  portelect::ubus::FrameReader reader_;
};

}  // namespace

int main(int argc, char **argv) {
  using namespace portelect::ubus;
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const char *c : kCases) std::printf("%s\n", c);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OBJECT METHOD CASE | list\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> data;
  if (!make_case(argv[3], data)) {
    std::fprintf(stderr, "%s: no case %s\n", argv[0], argv[3]);
    return 2;
  }
  RawBus bus;
  if (!bus.connect(portelect::UBUS_DEFAULT_SOCKET)) {
    std::printf("%s: cannot connect to the bus\n", argv[3]);
    return 1;
  }
  BlobBuilder lookup;
  lookup.put_string(UBUS_ATTR_OBJPATH, argv[1]);
  uint32_t id = 0;
  bool found = false;
  if (!bus.send(build_frame(UBUS_MSG_LOOKUP, 1, 0, lookup))) return 1;
  // The broker answers at once; a busy machine may take a while to run it.
  for (Message m; !found && bus.next(m, 30000);) {
    if (m.hdr.seq != 1) continue;
    MsgAttrs a = parse_attrs(m.body());
    if (m.hdr.type == UBUS_MSG_DATA && a[UBUS_ATTR_OBJID]) id = a[UBUS_ATTR_OBJID].u32(), found = true;
    if (m.hdr.type == UBUS_MSG_STATUS) break;
  }
  if (!found) {
    std::printf("%s: no object %s\n", argv[3], argv[1]);
    return 1;
  }
  BlobBuilder call;
  call.put_u32(UBUS_ATTR_OBJID, id);
  call.put_string(UBUS_ATTR_METHOD, argv[2]);
  call.put_raw(UBUS_ATTR_DATA, data.data(), data.size());
  if (!bus.send(build_frame(UBUS_MSG_INVOKE, 2, id, call))) {
    std::printf("%s: the bus went away\n", argv[3]);
    return 1;
  }
  // The daemon answers between cycles, and one cycle may block it for many
  // seconds (status calls of up to 3 s each, with retries).
  for (Message m; bus.next(m, 30000);) {
    if (m.hdr.seq != 2 || m.hdr.type != UBUS_MSG_STATUS) continue;
    MsgAttrs a = parse_attrs(m.body());
    int status = a[UBUS_ATTR_STATUS] ? int(a[UBUS_ATTR_STATUS].u32()) : -1;
    std::printf("%s: status %d (%s)\n", argv[3], status, ubus_strerror(status).c_str());
    return 0;
  }
  std::printf("%s: no answer within 30 s\n", argv[3]);
  return 1;
}
