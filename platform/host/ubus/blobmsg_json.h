// blobmsg <-> JSON text, formatted byte for byte as libblobmsg_json does.
#pragma once

#include <string>

#include "blob.h"

namespace portelect::ubus {

// blobmsg_format_json_with_cb without a callback. list: print the
// attribute's children as a container ("[...]" only for an extended ARRAY,
// "{...}" otherwise); else the attribute as one element. indent < 0:
// compact; otherwise tabs from that level. False when the attribute's own
// header is unusable. Elements that fail validation are skipped.
bool blobmsg_format_json(const uint8_t *attr, size_t avail, bool list, int indent,
                         std::string &out);
inline bool blobmsg_format_json(const BlobAttr &attr, bool list, int indent, std::string &out) {
  return blobmsg_format_json(attr.p, attr.raw_len(), list, indent, out);
}

// The same with a hook that may print an element's value itself (return
// null to print it as usual), as blobmsg_format_json_with_cb.
using BlobmsgValueHook = const char *(*)(const BlobAttr &attr);
bool blobmsg_format_json_with_cb(const uint8_t *attr, size_t avail, bool list,
                                 BlobmsgValueHook hook, int indent, std::string &out);

// blobmsg_add_json_from_string: the top level must be a JSON object; its
// members are added to b in order. False on a parse error or another type.
bool blobmsg_add_json(BlobBuilder &b, const char *json);

}  // namespace portelect::ubus
