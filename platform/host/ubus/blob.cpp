// blob and blobmsg layout, written from the format facts of libubox.
#include "blob.h"

#include <cstring>

namespace portelect::ubus {

BlobAttr BlobAttr::parse(const uint8_t *p, size_t avail) {
  if (!p || avail < BLOB_HDR_LEN) return {};
  BlobAttr a{p};
  // Only the unpadded length must fit: a raw length of 5 passes with 5 bytes available, though it
  // pads to 8. BlobIter is stricter and wants the padding too.
  if (a.raw_len() < BLOB_HDR_LEN || a.raw_len() > avail) return {};
  return a;
}

namespace {
// Two length bytes, the name and its NUL, padded: "port" gives 2 + 4 + 1 = 7, so the value starts
// 8 bytes in.
size_t msg_hdr_len(size_t namelen) { return blob_pad(2 + namelen + 1); }
}  // namespace

std::string_view BlobAttr::name() const {
  if (!extended()) return {};
  // The name stops at its first NUL, as C string handling sees it.
  const char *n = reinterpret_cast<const char *>(data() + 2);
  return std::string_view(n, strnlen(n, get_be16(data())));
}

const uint8_t *BlobAttr::msg_data() const {
  if (!extended()) return data();
  return data() + msg_hdr_len(get_be16(data()));
}

// Would wrap below zero if the name header were longer than the payload, hence the need for
// blobmsg_valid() first.
size_t BlobAttr::msg_len() const { return len() - size_t(msg_data() - data()); }

bool BlobIter::next(BlobAttr &out) {
  if (rem_ < BLOB_HDR_LEN) return false;
  BlobAttr a{p_};
  size_t pad = a.pad_len();
  // A zero header pads to 0 and would keep the walk on the same spot for ever. On false, out keeps
  // its old value.
  if (pad < BLOB_HDR_LEN || pad > rem_) return false;
  out = a;
  p_ += pad;
  rem_ -= pad;
  return true;
}

bool blobmsg_valid(const BlobAttr &attr, bool need_name) {
  // BlobIter lets raw lengths 1 to 3 through, as they pad to 4; len() would wrap on them.
  if (attr.raw_len() < BLOB_HDR_LEN) return false;
  if (!attr.extended()) {
    if (need_name) return false;
  } else {
    // The order matters: the length bytes must exist before they are read, and the whole name
    // header must fit before its NUL is looked at and msg_len() subtracts it.
    if (attr.len() < 2) return false;
    size_t namelen = get_be16(attr.data());
    if (need_name && namelen == 0) return false;
    if (attr.len() < msg_hdr_len(namelen)) return false;
    if (attr.data()[2 + namelen] != 0) return false;
  }
  unsigned type = attr.id();
  if (type > BLOBMSG_TYPE_LAST) return false;
  size_t len = attr.msg_len();
  const uint8_t *v = attr.msg_data();
  switch (type) {
    case BLOBMSG_TYPE_INT8:
      return len == 1;
    case BLOBMSG_TYPE_INT16:
      return len == 2;
    case BLOBMSG_TYPE_INT32:
      return len == 4;
    case BLOBMSG_TYPE_INT64:
      return len == 8;
    case BLOBMSG_TYPE_DOUBLE:
      return len >= 8;
    case BLOBMSG_TYPE_STRING:
      return len >= 1 && v[len - 1] == 0;
    default:
      return true;  // unspec, array, table: no size rule
  }
}

BlobAttr blobmsg_find(const uint8_t *data, size_t len, std::string_view name, unsigned type) {
  BlobIter it(data, len);
  BlobAttr a;
  while (it.next(a)) {
    if (!blobmsg_valid(a, true)) continue;
    if (type != BLOBMSG_TYPE_UNSPEC && a.id() != type) continue;
    // The stored length is compared as well because name() stops at a NUL: a 4-byte name "ab",
    // NUL, "c" must not match "ab".
    if (get_be16(a.data()) == name.size() && a.name() == name) return a;
  }
  return {};
}

BlobBuilder::BlobBuilder(unsigned id) { reset(id); }

void BlobBuilder::reset(unsigned id) {
  buf_.assign(BLOB_HDR_LEN, 0);
  put_be32(buf_.data(), ((id & 0x7f) << 24) | BLOB_HDR_LEN);
}

void BlobBuilder::set_len(size_t start, size_t len) {
  // Keeps the id and extended bits and replaces only the low 24 bits.
  uint32_t h = get_be32(&buf_[start]) & ~BLOB_ATTR_LEN_MASK;
  put_be32(&buf_[start], h | uint32_t(len & BLOB_ATTR_LEN_MASK));
}

// Returns an offset, not a pointer, since later appends may move the buffer. The length stays 0
// until finish_attr().
size_t BlobBuilder::begin_attr(uint32_t id_bits) {
  size_t start = buf_.size();
  buf_.resize(start + BLOB_HDR_LEN);
  put_be32(&buf_[start], id_bits);
  return start;
}

// The stored length leaves out the padding, but the buffer includes it: a 5-byte plain value has
// raw length 9 and takes 12 bytes. The top-level length is brought up to date each time, so it
// covers all children so far.
void BlobBuilder::finish_attr(size_t start, size_t raw_len) {
  set_len(start, raw_len);
  buf_.resize(start + blob_pad(raw_len), 0);
  set_len(0, buf_.size());
}

void BlobBuilder::put_raw(unsigned id, const void *data, size_t len) {
  size_t start = begin_attr((id & 0x7f) << 24);
  if (len)
    buf_.insert(buf_.end(), static_cast<const uint8_t *>(data),
                static_cast<const uint8_t *>(data) + len);
  finish_attr(start, BLOB_HDR_LEN + len);
}

void BlobBuilder::put_u32(unsigned id, uint32_t v) {
  uint8_t b[4];
  put_be32(b, v);
  put_raw(id, b, 4);
}

void BlobBuilder::put_u8(unsigned id, uint8_t v) { put_raw(id, &v, 1); }

void BlobBuilder::put_string(unsigned id, const std::string &s) {
  // Unlike msg_string(), this keeps bytes after an embedded NUL.
  put_raw(id, s.c_str(), s.size() + 1);
}

size_t BlobBuilder::nest_start(unsigned id) { return begin_attr((id & 0x7f) << 24); }

// The length is the buffer's growth since cookie, so close a container after its last child and
// before its parent gets another one.
void BlobBuilder::nest_end(size_t cookie) { finish_attr(cookie, buf_.size() - cookie); }

// data must not point into this builder's own buffer, which may move while the header is added. A
// 4-byte value named "port" gets raw length 4 + 8 + 4 = 16.
void BlobBuilder::msg_field(unsigned type, const std::string &name, const void *data, size_t len) {
  size_t start = begin_attr(BLOB_ATTR_EXTENDED | ((type & 0x7f) << 24));
  size_t hdr = msg_hdr_len(name.size());
  size_t at = buf_.size();
  buf_.resize(at + hdr, 0);
  put_be16(&buf_[at], uint16_t(name.size()));
  memcpy(&buf_[at + 2], name.data(), name.size());
  if (len)
    buf_.insert(buf_.end(), static_cast<const uint8_t *>(data),
                static_cast<const uint8_t *>(data) + len);
  finish_attr(start, BLOB_HDR_LEN + hdr + len);
}

void BlobBuilder::msg_string(const std::string &name, const std::string &v) {
  // C string semantics: an embedded NUL ends the value.
  msg_field(BLOBMSG_TYPE_STRING, name, v.c_str(), strlen(v.c_str()) + 1);
}

void BlobBuilder::msg_u16(const std::string &name, uint16_t v) {
  uint8_t b[2];
  put_be16(b, v);
  msg_field(BLOBMSG_TYPE_INT16, name, b, 2);
}

void BlobBuilder::msg_u32(const std::string &name, uint32_t v) {
  uint8_t b[4];
  put_be32(b, v);
  msg_field(BLOBMSG_TYPE_INT32, name, b, 4);
}

void BlobBuilder::msg_u64(const std::string &name, uint64_t v) {
  uint8_t b[8];
  // High word first, so the eight bytes together are big-endian.
  put_be32(b, uint32_t(v >> 32));
  put_be32(b + 4, uint32_t(v));
  msg_field(BLOBMSG_TYPE_INT64, name, b, 8);
}

void BlobBuilder::msg_double(const std::string &name, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  uint8_t b[8];
  put_be32(b, uint32_t(bits >> 32));
  put_be32(b + 4, uint32_t(bits));
  msg_field(BLOBMSG_TYPE_DOUBLE, name, b, 8);
}

// Writes a complete empty container and returns its offset; fields added next become its children
// once msg_close() extends the length over them.
size_t BlobBuilder::msg_open(bool array, const std::string &name) {
  size_t start = buf_.size();
  msg_field(array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, nullptr, 0);
  return start;
}

// attr must view another buffer, as the insert may move this one. The padding is written as zeros
// rather than read from the source, which may end at the raw length.
void BlobBuilder::put_attr(const BlobAttr &attr) {
  size_t start = buf_.size();
  buf_.insert(buf_.end(), attr.p, attr.p + attr.raw_len());
  buf_.resize(start + blob_pad(attr.raw_len()), 0);
  set_len(0, buf_.size());
}

}  // namespace portelect::ubus
