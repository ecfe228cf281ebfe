// The ubus wire protocol: an 8-byte header and one blob attribute (id 0)
// whose children are the ubus attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blob.h"

namespace portelect::ubus {

enum MsgType : uint8_t {
  UBUS_MSG_HELLO = 0,
  UBUS_MSG_STATUS = 1,
  UBUS_MSG_DATA = 2,
  UBUS_MSG_PING = 3,
  UBUS_MSG_LOOKUP = 4,
  UBUS_MSG_INVOKE = 5,
  UBUS_MSG_ADD_OBJECT = 6,
  UBUS_MSG_REMOVE_OBJECT = 7,
  UBUS_MSG_SUBSCRIBE = 8,
  UBUS_MSG_UNSUBSCRIBE = 9,
  UBUS_MSG_NOTIFY = 10,
  UBUS_MSG_MONITOR = 11,
};

enum MsgAttr : unsigned {
  UBUS_ATTR_UNSPEC = 0,
  UBUS_ATTR_STATUS = 1,
  UBUS_ATTR_OBJPATH = 2,
  UBUS_ATTR_OBJID = 3,
  UBUS_ATTR_METHOD = 4,
  UBUS_ATTR_OBJTYPE = 5,
  UBUS_ATTR_SIGNATURE = 6,
  UBUS_ATTR_DATA = 7,
  UBUS_ATTR_TARGET = 8,
  UBUS_ATTR_ACTIVE = 9,
  UBUS_ATTR_NO_REPLY = 10,
  UBUS_ATTR_SUBSCRIBERS = 11,
  UBUS_ATTR_USER = 12,
  UBUS_ATTR_GROUP = 13,
  UBUS_ATTR_MAX = 14,
};

enum Status : int {
  UBUS_STATUS_OK = 0,
  UBUS_STATUS_INVALID_COMMAND = 1,
  UBUS_STATUS_INVALID_ARGUMENT = 2,
  UBUS_STATUS_METHOD_NOT_FOUND = 3,
  UBUS_STATUS_NOT_FOUND = 4,
  UBUS_STATUS_NO_DATA = 5,
  UBUS_STATUS_PERMISSION_DENIED = 6,
  UBUS_STATUS_TIMEOUT = 7,
  UBUS_STATUS_NOT_SUPPORTED = 8,
  UBUS_STATUS_UNKNOWN_ERROR = 9,
  UBUS_STATUS_CONNECTION_FAILED = 10,
  UBUS_STATUS_NO_MEMORY = 11,
  UBUS_STATUS_PARSE_ERROR = 12,
  UBUS_STATUS_SYSTEM_ERROR = 13,
};

// Ids below this are the broker's own objects.
constexpr uint32_t UBUS_SYSTEM_OBJECT_MAX = 1024;
constexpr uint32_t UBUS_SYSTEM_OBJECT_EVENT = 1;
// The payload's padded length may not exceed this.
constexpr size_t UBUS_MAX_MSGLEN = 1048576;
constexpr size_t UBUS_MSG_HDR_LEN = 8;

// ubus_strerror: "Unknown error: N" outside the table.
std::string ubus_strerror(int code);

struct MsgHeader {
  uint8_t version = 0;
  uint8_t type = 0;
  uint16_t seq = 0;
  uint32_t peer = 0;
};

struct Message {
  MsgHeader hdr;
  std::vector<uint8_t> payload;  // the payload attribute, header included
  BlobAttr body() const { return BlobAttr{payload.data()}; }
};

// Attributes of a payload by id, the last valid one of each id winning. An
// attribute that fails its type check (a u32 that is not 4 bytes, a string
// without NUL) counts as absent.
struct MsgAttrs {
  BlobAttr a[UBUS_ATTR_MAX];
  const BlobAttr &operator[](unsigned id) const { return a[id]; }
};
MsgAttrs parse_attrs(const BlobAttr &payload);

// A whole frame for the payload in b (b's head is the payload attribute).
std::vector<uint8_t> build_frame(uint8_t type, uint16_t seq, uint32_t peer, const BlobBuilder &b);
std::vector<uint8_t> build_frame_raw(const MsgHeader &hdr, const BlobAttr &payload);

// Reassembles frames from a byte stream. A bad length poisons the stream:
// after an error the reader stays failed.
class FrameReader {
 public:
  enum Result { kNeedMore, kMessage, kError };
  // Appends received bytes.
  void feed(const uint8_t *data, size_t len);
  // Takes the next whole message out, if any.
  Result next(Message &out);
  const std::string &error() const { return error_; }
  // Bytes held that are not yet a whole message.
  size_t pending() const { return buf_.size() - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  std::string error_;
};

}  // namespace portelect::ubus
