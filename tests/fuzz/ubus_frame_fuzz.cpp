// The ubus frame decoder on arbitrary bytes, fed in pieces as a socket
// delivers them; every message is taken apart as the client and the broker
// do, nested payloads formatted as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_proto.h"

using namespace portelect::ubus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunk size of the stream.
  size_t chunk = size_t(data[0] % 64) + 1;
  ++data, --size;
  FrameReader reader;
  Message msg;
  std::string json;
  for (size_t off = 0; off < size; off += chunk) {
    size_t n = size - off < chunk ? size - off : chunk;
    reader.feed(data + off, n);
    for (;;) {
      FrameReader::Result r = reader.next(msg);
      if (r != FrameReader::kMessage) break;
      MsgAttrs a = parse_attrs(msg.body());
      for (unsigned id : {unsigned(UBUS_ATTR_DATA), unsigned(UBUS_ATTR_SIGNATURE)}) {
        if (!a[id]) continue;
        blobmsg_format_json(a[id], true, -1, json);
        BlobIter it(a[id].data(), a[id].len());
        BlobAttr m;
        while (it.next(m)) {
          if (m.raw_len() < BLOB_HDR_LEN) continue;
          blobmsg_format_json(m, false, 0, json);
          blobmsg_find(m.data(), m.len(), "pattern", BLOBMSG_TYPE_STRING);
        }
      }
    }
    if (reader.next(msg) == FrameReader::kError) break;
  }
  return 0;
}
