// Sizes of JSON values as libblobmsg_json encodes them into blobmsg, so that
// messages about reply walks can count bytes the way the wire format does.
#pragma once

#include <json-c/json.h>

#include <cstddef>

namespace portelect {

// The padded size of one blobmsg attribute named name (empty for an array
// element) holding value: the 4-byte header, the name header padded to 4 and
// the payload, the whole padded to 4.
size_t blobmsg_attr_size(const char *name, json_object *value);

}  // namespace portelect
