#include "src/config/blobmsg_size.h"

#include <cstdint>
#include <cstring>

namespace portelect {
namespace {

constexpr size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Value bytes as libblobmsg_json writes them: integers as int32 when they fit,
// else int64; booleans as one byte; strings up to their first NUL, plus NUL.
size_t payload_size(json_object *value) {
  switch (json_object_get_type(value)) {
    case json_type_null:
      return 0;
    case json_type_boolean:
      return 1;
    case json_type_int: {
      int64_t v = json_object_get_int64(value);
      return v >= INT32_MIN && v <= INT32_MAX ? 4 : 8;
    }
    case json_type_double:
      return 8;
    case json_type_string:
      return std::strlen(json_object_get_string(value)) + 1;
    case json_type_object: {
      size_t n = 0;
      json_object_object_foreach(value, key, member) n += blobmsg_attr_size(key, member);
      return n;
    }
    case json_type_array: {
      size_t n = 0;
      size_t count = json_object_array_length(value);
      for (size_t i = 0; i < count; ++i)
        n += blobmsg_attr_size("", json_object_array_get_idx(value, i));
      return n;
    }
  }
  return 0;
}

}  // namespace

size_t blobmsg_attr_size(const char *name, json_object *value) {
  size_t name_header = pad4(2 + std::strlen(name) + 1);
  return pad4(4 + name_header + payload_size(value));
}

}  // namespace portelect
