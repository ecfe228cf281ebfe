// ubus framing and attribute parsing.
#include "ubus_proto.h"

#include <cstring>

namespace portelect::ubus {

// Converts between bytes and ubus messages, with no I/O of its own. build_frame puts a big-endian
// header before a blob attribute; FrameReader does the reverse, collecting stream bytes in feed
// and cutting messages out in next, which is called until it stops returning kMessage. parse_attrs
// then indexes a payload's children by attribute id; its result points into the message, which
// must outlive it.
std::string ubus_strerror(int code) {
  static const char *const texts[] = {
      "Success",
      "Invalid command",
      "Invalid argument",
      "Method not found",
      "Not found",
      "No response",
      "Permission denied",
      "Request timed out",
      "Operation not supported",
      "Unknown error",
      "Connection failed",
      "Out of memory",
      "Parsing message data failed",
      "System error",
  };
  if (code >= 0 && code < int(sizeof texts / sizeof texts[0])) return texts[code];
  return "Unknown error: " + std::to_string(code);
}

MsgAttrs parse_attrs(const BlobAttr &payload) {
  MsgAttrs out;
  BlobIter it(payload.data(), payload.len());
  BlobAttr a;
  while (it.next(a)) {
    if (a.raw_len() < BLOB_HDR_LEN) continue;
    unsigned id = a.id();
    // Unknown ids are skipped, not refused, and the test keeps the index within out.a.
    if (id >= UBUS_ATTR_MAX) continue;
    size_t len = a.len();
    bool ok = true;
    switch (id) {
      case UBUS_ATTR_STATUS:
      case UBUS_ATTR_OBJID:
      case UBUS_ATTR_OBJTYPE:
      case UBUS_ATTR_TARGET:
        ok = len == 4;
        break;
      case UBUS_ATTR_ACTIVE:
      case UBUS_ATTR_NO_REPLY:
        ok = len == 1;
        break;
      case UBUS_ATTR_OBJPATH:
      case UBUS_ATTR_METHOD:
      case UBUS_ATTR_USER:
      case UBUS_ATTR_GROUP:
        // The final NUL is required so that the data can be read as a C string; a lone NUL, the
        // empty string, passes.
        ok = len >= 1 && a.data()[len - 1] == 0;
        break;
      default:
        break;
    }
    if (ok) out.a[id] = a;
  }
  return out;
}

namespace {
void put_header(uint8_t *p, const MsgHeader &h) {
  p[0] = h.version;
  p[1] = h.type;
  put_be16(p + 2, h.seq);
  put_be32(p + 4, h.peer);
}
}  // namespace

std::vector<uint8_t> build_frame(uint8_t type, uint16_t seq, uint32_t peer, const BlobBuilder &b) {
  MsgHeader h;
  h.type = type;
  h.seq = seq;
  h.peer = peer;
  return build_frame_raw(h, b.head());
}

std::vector<uint8_t> build_frame_raw(const MsgHeader &hdr, const BlobAttr &payload) {
  size_t len = payload.raw_len();
  std::vector<uint8_t> f(UBUS_MSG_HDR_LEN + len);
  put_header(f.data(), hdr);
  memcpy(f.data() + UBUS_MSG_HDR_LEN, payload.p, len);
  return f;
}

void FrameReader::feed(const uint8_t *data, size_t len) {
  if (!error_.empty()) return;
  // Consumed bytes are dropped lazily, when nothing is left over or more than 65536 have piled up,
  // so the remainder is not moved for each message.
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + long(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), data, data + len);
}

FrameReader::Result FrameReader::next(Message &out) {
  if (!error_.empty()) return kError;
  size_t avail = buf_.size() - start_;
  if (avail < UBUS_MSG_HDR_LEN + BLOB_HDR_LEN) return kNeedMore;
  const uint8_t *p = buf_.data() + start_;
  BlobAttr body{p + UBUS_MSG_HDR_LEN};
  if (body.raw_len() < BLOB_HDR_LEN) {
    error_ = "payload length below the attribute header";
    return kError;
  }
  // Checked before the wait for the whole frame; otherwise a bogus length would make the reader
  // buffer bytes for a message it must refuse.
  if (body.pad_len() > UBUS_MAX_MSGLEN) {
    error_ = "payload of " + std::to_string(body.raw_len()) + " bytes exceeds the maximum";
    return kError;
  }
  size_t total = UBUS_MSG_HDR_LEN + body.raw_len();
  if (avail < total) return kNeedMore;
  out.hdr.version = p[0];
  out.hdr.type = p[1];
  out.hdr.seq = get_be16(p + 2);
  out.hdr.peer = get_be32(p + 4);
  // Copied out, so the message stays valid when feed later moves or erases buf_.
  out.payload.assign(p + UBUS_MSG_HDR_LEN, p + total);
  start_ += total;
  return kMessage;
}

}  // namespace portelect::ubus
