// The floor's reads on the host build's stand-ins: the project's UCI engine
// for the getters, its ubus client and blobmsg reader for the status queries.
#include <cstring>
#include <string>

#include "bench/floor_reads.h"
#include "platform/host/ubus/blob.h"
#include "platform/host/ubus/ubus_client.h"
#include "platform/host/uci/uci_context.h"

namespace {

using portelect::ubus::BlobAttr;
using portelect::ubus::BlobBuilder;
using portelect::ubus::BlobIter;
using portelect::ubus::blobmsg_find;

// As the daemon's bus: lookups bounded, the call itself 3000 ms.
constexpr int kLookupBoundMs = 30000;
constexpr int kStatusTimeoutMs = 3000;

void copy_text(char *dst, size_t cap, const char *src) {
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

const char *string_of(const BlobAttr &a) { return reinterpret_cast<const char *>(a.msg_data()); }

// Runs for each reply data handed over by invoke. State and proto are set afresh every time, but
// gateway is written only when a default route is found, so otherwise it keeps what the caller or
// an earlier reply left there.
void take_reply(const BlobAttr &data, unsigned attrs, floor_reply *out) {
  using portelect::ubus::BLOBMSG_TYPE_ARRAY;
  using portelect::ubus::BLOBMSG_TYPE_STRING;
  out->proto[0] = '\0';
  BlobAttr state = blobmsg_find(data.data(), data.len(), "state", BLOBMSG_TYPE_STRING);
  copy_text(out->state, sizeof(out->state), state ? string_of(state) : "0.0.0.0");
  if (attrs & FLOOR_ATTR_PROTO) {
    BlobAttr proto = blobmsg_find(data.data(), data.len(), "proto", BLOBMSG_TYPE_STRING);
    if (proto) copy_text(out->proto, sizeof(out->proto), string_of(proto));
  }
  if (!(attrs & FLOOR_ATTR_ROUTE)) return;
  BlobAttr routes = blobmsg_find(data.data(), data.len(), "route", BLOBMSG_TYPE_ARRAY);
  if (!routes) return;
  BlobIter it(routes.msg_data(), routes.msg_len());
  BlobAttr route;
  // There is no break on a match: with two default routes, the next hop of the later one stays in
  // gateway.
  while (it.next(route)) {
    BlobAttr target = blobmsg_find(route.msg_data(), route.msg_len(), "target", BLOBMSG_TYPE_STRING);
    BlobAttr nexthop =
        blobmsg_find(route.msg_data(), route.msg_len(), "nexthop", BLOBMSG_TYPE_STRING);
    if (!target || !nexthop) continue;
    if (std::strcmp(string_of(target), "0.0.0.0") == 0)
      copy_text(out->gateway, sizeof(out->gateway), string_of(nexthop));
  }
}

}  // namespace

extern "C" int floor_uci_get(const char *path, const char *savedir, char *buf, size_t cap) {
  portelect::uci::UciContext ctx;
  if (savedir) ctx.set_savedir(savedir);
  portelect::uci::Ptr ptr;
  // A kOk result is not enough: ptr.complete must be set as well, and below the path must lead to
  // an option that is not a list.
  if (ctx.lookup(path, ptr) != portelect::uci::kOk || !ptr.complete) return -1;
  const portelect::ConfigOption *o = ptr.opt();
  if (!o || o->is_list) return -1;
  // Copied out because ctx, and what it loaded, ends with this function.
  copy_text(buf, cap, o->value.c_str());
  return 0;
}

extern "C" int floor_bus_status(const char *socket, const char *const *objects, size_t nobjects,
                                unsigned attrs, floor_reply *out) {
  portelect::ubus::UbusClient client;
  if (client.connect(socket) != 0) return -1;
  uint32_t id = 0;
  size_t i = 0;
  for (; i < nobjects; ++i) {
    bool found = false;
    // A failed lookup counts as not found and the next name is tried. If i reaches nobjects,
    // nothing is invoked, out stays untouched and the result is still 0.
    if (client.lookup_id(objects[i], &id, kLookupBoundMs, &found) == 0 && found) break;
  }
  if (i < nobjects) {
    BlobBuilder msg;
    client.invoke(
        id, "status", &msg, [attrs, out](const BlobAttr &data) { take_reply(data, attrs, out); },
        kStatusTimeoutMs);
  }
  client.close();
  return 0;
}
