// blobmsg -> JSON on arbitrary bytes in every mode, and JSON text -> blobmsg
// -> JSON when the bytes read as a JSON object.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/ubus/blobmsg_json.h"

using namespace portelect::ubus;

namespace {
const char *as_type_name(const BlobAttr &a) { return a.id() == BLOBMSG_TYPE_INT32 ? "\"T\"" : nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string out;
  for (bool list : {true, false})
    for (int indent : {-1, 0, 3}) blobmsg_format_json(data, size, list, indent, out);
  blobmsg_format_json_with_cb(data, size, false, as_type_name, -1, out);

  std::string text(reinterpret_cast<const char *>(data), size);
  BlobBuilder b;
  if (blobmsg_add_json(b, text.c_str())) {
    blobmsg_format_json(b.head(), true, -1, out);
    blobmsg_format_json(b.head(), true, 0, out);
  }
  return 0;
}
