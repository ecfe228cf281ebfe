// blobmsg <-> JSON. The text side follows libblobmsg_json exactly, quirks
// included (skipped invalid elements keep their comma, INT8 prints as a
// boolean, doubles as %lf), because the ubus tools' output is compared byte
// for byte.
#include "blobmsg_json.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace portelect::ubus {
namespace {

// Deeper containers than this are cut rather than followed: a hostile
// frame could otherwise nest a hundred thousand levels and exhaust the stack.
// JSON input never comes close (json-c stops at 32).
constexpr int kMaxDepth = 128;

// Appends to the caller's string. list and element call each other for nested containers: depth
// counts the nesting and bounds the recursion, while level_ only drives the tabs and starts at the
// caller's indent.
class Formatter {
 public:
  Formatter(std::string &out, int indent, BlobmsgValueHook hook)
      : out_(out), indent_(indent >= 0), level_(indent), hook_(hook) {}

  // Writes one container from the raw child bytes. The comma goes out before element decides
  // whether the child is valid, and first is cleared even if element wrote nothing, so an invalid
  // first child followed by the number 2 gives "[,2]".
  void list(const uint8_t *data, size_t len, bool array, int depth) {
    out_ += array ? '[' : '{';
    ++level_;
    separator();
    BlobIter it(data, len);
    BlobAttr pos;
    bool first = true;
    while (it.next(pos)) {
      if (!first) {
        out_ += ',';
        separator();
      }
      element(pos, array, depth);
      first = false;
    }
    // The level drops before the separator so that the closing bracket lines up with the line that
    // opened the container. With indentation, an empty table at level 0 prints as "{", newline,
    // tab, newline, "}".
    --level_;
    separator();
    out_ += array ? ']' : '}';
  }

  // Validity is checked before anything is written, so a skipped element leaves neither name nor
  // value. Array members are printed without their name even if they carry one.
  void element(const BlobAttr &attr, bool without_name, int depth) {
    if (!blobmsg_valid(attr, false)) return;
    std::string_view name = attr.name();
    if (!without_name && !name.empty()) {
      string(name);
      out_ += indent_ ? ": " : ":";
    }
    // By now the name is written, so the hook replaces the value alone. Its text is appended
    // without quoting or escaping and must already be valid JSON.
    if (hook_) {
      if (const char *text = hook_(attr)) {
        out_ += text;
        return;
      }
    }
    const uint8_t *v = attr.msg_data();
    size_t len = attr.msg_len();
    // Large enough for the widest positive double: 309 digits, the point, six decimals and the NUL
    // make 317. A minus sign costs the last decimal, because snprintf cuts and still terminates.
    char buf[317];
    switch (attr.id()) {
      case BLOBMSG_TYPE_UNSPEC:
        out_ += "null";
        return;
      case BLOBMSG_TYPE_INT8:
        out_ += v[0] ? "true" : "false";
        return;
      case BLOBMSG_TYPE_INT16:
        snprintf(buf, sizeof buf, "%" PRId16, int16_t(get_be16(v)));
        break;
      // The signed cast decides how the bits read: 0xffffffff prints as -1, not 4294967295.
      case BLOBMSG_TYPE_INT32:
        snprintf(buf, sizeof buf, "%" PRId32, int32_t(get_be32(v)));
        break;
      case BLOBMSG_TYPE_INT64:
        snprintf(buf, sizeof buf, "%" PRId64, int64_t(get_be64(v)));
        break;
      case BLOBMSG_TYPE_DOUBLE: {
        // The byte order is put right on the integer first; memcpy then moves the bits into the
        // double without breaking the aliasing rules.
        uint64_t bits = get_be64(v);
        double d;
        memcpy(&d, &bits, sizeof d);
        // The same 317-byte buffer: -1e308 is cut exactly as libubox cuts it.
        snprintf(buf, sizeof buf, "%lf", d);
        break;
      }
      case BLOBMSG_TYPE_STRING:
        // The text ends at the first NUL, which is not printed, or at the attribute's length if
        // there is none.
        string(std::string_view(reinterpret_cast<const char *>(v),
                                strnlen(reinterpret_cast<const char *>(v), len)));
        return;
      case BLOBMSG_TYPE_ARRAY:
      case BLOBMSG_TYPE_TABLE:
        // Cut as an empty container: the name is written already, and the
        // text must stay JSON for the members beside it.
        if (depth >= kMaxDepth) {
          out_ += attr.id() == BLOBMSG_TYPE_ARRAY ? "[]" : "{}";
          return;
        }
        list(v, len, attr.id() == BLOBMSG_TYPE_ARRAY, depth + 1);
        return;
      default:
        return;
    }
    out_ += buf;
  }

 private:
  // Writes a newline and level_ tabs: level 2 takes three characters of the literal. Deeper levels
  // than the literal holds stay at its full width. In compact mode nothing is written.
  void separator() {
    if (!indent_) return;
    static const char chars[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    size_t n = size_t(level_) + 1;
    if (level_ < 0 || n > sizeof(chars) - 1) n = sizeof(chars) - 1;
    out_.append(chars, n);
  }

  // Quotes and escapes one string. The loop variable is unsigned so that UTF-8 bytes from 0x80 up
  // are not taken for negative values below ' '; they pass through unchanged.
  void string(std::string_view s) {
    out_ += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '\b':
          out_ += "\\b";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        default:
          if (c < ' ') {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u00%02x", c);
            out_ += esc;
          } else {
            out_ += char(c);
          }
      }
    }
    out_ += '"';
  }

  std::string &out_;
  bool indent_;
  int level_;
  BlobmsgValueHook hook_;
};

bool add_element(BlobBuilder &b, const char *name, json_object *obj);

// Stops at the first member that cannot be added. Members added before it stay in b, so after
// false the builder's content is partial.
bool add_members(BlobBuilder &b, json_object *obj) {
  bool ok = true;
  json_object_object_foreach(obj, key, val) {
    if (!add_element(b, key, val)) {
      ok = false;
      break;
    }
  }
  return ok;
}

// Adds one JSON value under name, recursing through add_members for objects and directly for
// arrays. A null name, used for array members, becomes the empty name.
bool add_element(BlobBuilder &b, const char *name, json_object *obj) {
  std::string n = name ? name : "";
  switch (json_object_get_type(obj)) {
    case json_type_object: {
      size_t c = b.msg_open(false, n);
      bool ok = add_members(b, obj);
      // Closed whether or not the members succeeded, so that the builder's nesting stays balanced
      // on the error path too.
      b.msg_close(c);
      return ok;
    }
    case json_type_array: {
      size_t c = b.msg_open(true, n);
      bool ok = true;
      size_t count = json_object_array_length(obj);
      for (size_t i = 0; i < count && ok; ++i)
        ok = add_element(b, nullptr, json_object_array_get_idx(obj, i));
      b.msg_close(c);
      return ok;
    }
    case json_type_string:
      b.msg_string(n, json_object_get_string(obj));
      return true;
    case json_type_boolean:
      b.msg_u8(n, json_object_get_boolean(obj) ? 1 : 0);
      return true;
    case json_type_int: {
      int64_t v = json_object_get_int64(obj);
      // Picks the narrowest of two widths by the signed range: -1 goes out as 32 bits of ones and
      // formats back as -1, while 4294967295 is above INT32_MAX and takes 64 bits.
      if (v >= INT32_MIN && v <= INT32_MAX)
        b.msg_u32(n, uint32_t(int32_t(v)));
      else
        b.msg_u64(n, uint64_t(v));
      return true;
    }
    case json_type_double:
      b.msg_double(n, json_object_get_double(obj));
      return true;
    // json-c represents a JSON null as a null pointer and reports this type for it, so null
    // members and array entries arrive here with obj null.
    case json_type_null:
      b.msg_null(n);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool blobmsg_format_json(const uint8_t *attr, size_t avail, bool list, int indent,
                         std::string &out) {
  return blobmsg_format_json_with_cb(attr, avail, list, nullptr, indent, out);
}

bool blobmsg_format_json_with_cb(const uint8_t *attr, size_t avail, bool list,
                                 BlobmsgValueHook hook, int indent, std::string &out) {
  // Cleared before the checks, so out is empty whenever the result is false. A single element that
  // fails validation also leaves it empty, but with true.
  out.clear();
  BlobAttr a = BlobAttr::parse(attr, avail);
  if (!a) return false;
  Formatter f(out, indent, hook);
  if (!list) {
    f.element(a, false, 0);
    return true;
  }
  // List mode does not put the outer attribute through element's validation, so its name header is
  // checked here. The length must cover the two length bytes before they are read, then those
  // bytes, the name and its NUL, padded: a four-letter name needs 3 + 4 = 7, padded to 8.
  if (a.extended() && (a.len() < 2 || a.len() < blob_pad(3 + get_be16(a.data()))))
    return false;  // the name header itself runs past the attribute
  bool array = a.extended() && a.id() == BLOBMSG_TYPE_ARRAY;
  f.list(a.msg_data(), a.msg_len(), array, 0);
  return true;
}

// The text "null" is refused like a parse error, since json-c returns a null pointer for both.
// When a member fails, those before it are already in b.
bool blobmsg_add_json(BlobBuilder &b, const char *json) {
  if (!json) return false;
  json_object *obj = json_tokener_parse(json);
  if (!obj) return false;
  bool ok = json_object_get_type(obj) == json_type_object && add_members(b, obj);
  json_object_put(obj);
  return ok;
}

}  // namespace portelect::ubus
