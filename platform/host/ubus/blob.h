// blob and blobmsg attributes as libubox lays them out: a big-endian header
// word (extended bit, 7-bit id, 24-bit length), 4-byte alignment, and for
// blobmsg a name header before the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portelect::ubus {

enum BlobmsgType : unsigned {
  BLOBMSG_TYPE_UNSPEC = 0,
  BLOBMSG_TYPE_ARRAY = 1,
  BLOBMSG_TYPE_TABLE = 2,
  BLOBMSG_TYPE_STRING = 3,
  BLOBMSG_TYPE_INT64 = 4,
  BLOBMSG_TYPE_INT32 = 5,
  BLOBMSG_TYPE_INT16 = 6,
  BLOBMSG_TYPE_INT8 = 7,
  BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
  BLOBMSG_TYPE_DOUBLE = 8,
  BLOBMSG_TYPE_LAST = 8,
};

constexpr size_t BLOB_HDR_LEN = 4;
constexpr uint32_t BLOB_ATTR_EXTENDED = 0x80000000u;
constexpr uint32_t BLOB_ATTR_LEN_MASK = 0x00ffffffu;

inline uint16_t get_be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get_be64(const uint8_t *p) {
  return (uint64_t(get_be32(p)) << 32) | get_be32(p + 4);
}
inline void put_be16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
inline void put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline size_t blob_pad(size_t len) { return (len + 3) & ~size_t(3); }

// A read-only view of one attribute. Only a view made by parse() or by a
// BlobIter is known to lie within its buffer.
struct BlobAttr {
  const uint8_t *p = nullptr;

  explicit operator bool() const { return p != nullptr; }
  uint32_t header() const { return get_be32(p); }
  unsigned id() const { return (header() >> 24) & 0x7f; }
  bool extended() const { return header() & BLOB_ATTR_EXTENDED; }
  size_t raw_len() const { return header() & BLOB_ATTR_LEN_MASK; }
  size_t pad_len() const { return blob_pad(raw_len()); }
  const uint8_t *data() const { return p + BLOB_HDR_LEN; }
  size_t len() const { return raw_len() - BLOB_HDR_LEN; }

  // A view on the attribute at p if its header fits in avail bytes and its
  // length is sane; an empty view otherwise.
  static BlobAttr parse(const uint8_t *p, size_t avail);

  // blobmsg: the name header is checked by blobmsg_valid(); these assume it.
  std::string_view name() const;  // empty for a non-extended attribute
  const uint8_t *msg_data() const;
  size_t msg_len() const;

  // Plain blob payload readers (no checks beyond those of ubus attribute
  // parsing, see ubus_proto.h).
  uint32_t u32() const { return get_be32(data()); }
  const char *str() const { return reinterpret_cast<const char *>(data()); }
};

// Children of a container payload, as libubox walks them: stop when fewer
// than 4 bytes remain or a padded length is below 4 or beyond what remains.
class BlobIter {
 public:
  BlobIter(const uint8_t *data, size_t len) : p_(data), rem_(len) {}
  bool next(BlobAttr &out);

 private:
  const uint8_t *p_;
  size_t rem_;
};

// True when the attribute is a well-formed blobmsg element: a name header
// that fits and is terminated (a non-empty name when need_name), a known
// type code and a value of the type's size (libubox blobmsg_check_attr).
bool blobmsg_valid(const BlobAttr &attr, bool need_name);

// blobmsg_parse for one field: the first valid, named child of the container
// payload with this name and type (BLOBMSG_TYPE_UNSPEC: any type).
BlobAttr blobmsg_find(const uint8_t *data, size_t len, std::string_view name, unsigned type);

// Builds one top-level attribute with children, nested containers patched
// on close. The buffer stays 4-byte aligned after every child.
class BlobBuilder {
 public:
  explicit BlobBuilder(unsigned id = 0);
  void reset(unsigned id = 0);

  // Plain (non-extended) attributes, as ubus messages use them.
  void put_raw(unsigned id, const void *data, size_t len);
  void put_u32(unsigned id, uint32_t v);
  void put_u8(unsigned id, uint8_t v);
  void put_string(unsigned id, const std::string &s);  // with its NUL
  size_t nest_start(unsigned id);
  void nest_end(size_t cookie);

  // blobmsg fields (extended, named).
  void msg_field(unsigned type, const std::string &name, const void *data, size_t len);
  void msg_string(const std::string &name, const std::string &v);
  void msg_u8(const std::string &name, uint8_t v) { msg_field(BLOBMSG_TYPE_INT8, name, &v, 1); }
  void msg_u16(const std::string &name, uint16_t v);
  void msg_u32(const std::string &name, uint32_t v);
  void msg_u64(const std::string &name, uint64_t v);
  void msg_double(const std::string &name, double v);
  void msg_null(const std::string &name) { msg_field(BLOBMSG_TYPE_UNSPEC, name, nullptr, 0); }
  size_t msg_open(bool array, const std::string &name);
  void msg_close(size_t cookie) { nest_end(cookie); }
  // Appends an attribute verbatim (its bytes and padding).
  void put_attr(const BlobAttr &attr);

  // The top-level attribute: header plus children.
  const std::vector<uint8_t> &bytes() const { return buf_; }
  const uint8_t *data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }
  BlobAttr head() const { return BlobAttr{buf_.data()}; }
  // Children only (what ubus copies into a DATA attribute).
  const uint8_t *children() const { return buf_.data() + BLOB_HDR_LEN; }
  size_t children_len() const { return buf_.size() - BLOB_HDR_LEN; }

 private:
  size_t begin_attr(uint32_t id_bits);
  void finish_attr(size_t start, size_t raw_len);
  void set_len(size_t start, size_t len);

  std::vector<uint8_t> buf_;
};

}  // namespace portelect::ubus
