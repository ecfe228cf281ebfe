/*
 * The floor's reads on the OpenWrt libraries: libuci for the getters,
 * libubus with libubox's blobmsg_parse for the status queries.
 */
#include <libubox/blobmsg.h>
#include <libubus.h>
#include <string.h>
#include <uci.h>

#include "floor_reads.h"

/* Reads one UCI option, or one ubus object's status, for a benchmark, with a fresh context or
   connection per call that is released before returning. A status query takes the first listed
   object that the bus knows and invokes it; the callback then fills the caller's reply struct,
   reached through the request's private pointer. */
static void copy_text(char *dst, size_t cap, const char *src) {
  size_t n = strlen(src);
  /* Leaves room for the terminator: with cap 16, a 20-character source keeps 15. */
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

int floor_uci_get(const char *path, const char *savedir, char *buf, size_t cap) {
  struct uci_context *ctx = uci_alloc_context();
  if (!ctx) return -1;
  if (savedir) uci_set_savedir(ctx, savedir);
  /* libuci parses the path in place */
  char tuple[128];
  copy_text(tuple, sizeof(tuple), path);
  struct uci_ptr ptr;
  int rc = -1;
  /* A lookup can return UCI_OK for an absent option, so the COMPLETE flag decides; list options
     give -1. */
  if (uci_lookup_ptr(ctx, &ptr, tuple, true) == UCI_OK && (ptr.flags & UCI_LOOKUP_COMPLETE) &&
      ptr.o && ptr.o->type == UCI_TYPE_STRING) {
    /* The string belongs to the context, so it is copied before the context is freed. */
    copy_text(buf, cap, ptr.o->v.string);
    rc = 0;
  }
  uci_free_context(ctx);
  return rc;
}

struct request {
  unsigned attrs;
  struct floor_reply *out;
};

/* Order matters: on_reply parses only a prefix of this table, so asking for proto covers state and
   proto but not route. */
enum { ATTR_STATE, ATTR_PROTO, ATTR_ROUTE, ATTR_MAX };
static const struct blobmsg_policy reply_policy[ATTR_MAX] = {
    [ATTR_STATE] = {.name = "state", .type = BLOBMSG_TYPE_STRING},
    [ATTR_PROTO] = {.name = "proto", .type = BLOBMSG_TYPE_STRING},
    [ATTR_ROUTE] = {.name = "route", .type = BLOBMSG_TYPE_ARRAY},
};
enum { ROUTE_TARGET, ROUTE_NEXTHOP, ROUTE_MAX };
static const struct blobmsg_policy route_policy[ROUTE_MAX] = {
    [ROUTE_TARGET] = {.name = "target", .type = BLOBMSG_TYPE_STRING},
    [ROUTE_NEXTHOP] = {.name = "nexthop", .type = BLOBMSG_TYPE_STRING},
};

static void on_reply(struct ubus_request *req, int type, struct blob_attr *msg) {
  (void)type;
  const struct request *r = req->priv;
  if (!msg) return;
  /* only the attributes asked for: the IPv6 reply is parsed for its state */
  int n = (r->attrs & FLOOR_ATTR_ROUTE) ? ATTR_MAX : (r->attrs & FLOOR_ATTR_PROTO) ? 2 : 1;
  /* Slots past n are not written by the parse and must start null. */
  struct blob_attr *tb[ATTR_MAX] = {0};
  blobmsg_parse(reply_policy, n, tb, blob_data(msg), blob_len(msg));
  struct floor_reply *out = r->out;
  out->proto[0] = '\0';
  copy_text(out->state, sizeof(out->state), tb[ATTR_STATE] ? blobmsg_get_string(tb[ATTR_STATE]) : "0.0.0.0");
  if (tb[ATTR_PROTO]) copy_text(out->proto, sizeof(out->proto), blobmsg_get_string(tb[ATTR_PROTO]));
  if (!tb[ATTR_ROUTE]) return;
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, tb[ATTR_ROUTE], rem) {
    struct blob_attr *rt[ROUTE_MAX] = {0};
    /* Each route is a nested table, hence the blobmsg accessors that skip its own header. */
    blobmsg_parse(route_policy, ROUTE_MAX, rt, blobmsg_data(cur), blobmsg_data_len(cur));
    if (!rt[ROUTE_TARGET] || !rt[ROUTE_NEXTHOP]) continue;
    if (strcmp(blobmsg_get_string(rt[ROUTE_TARGET]), "0.0.0.0") == 0)
      copy_text(out->gateway, sizeof(out->gateway), blobmsg_get_string(rt[ROUTE_NEXTHOP]));
  }
}

int floor_bus_status(const char *socket, const char *const *objects, size_t nobjects,
                     unsigned attrs, struct floor_reply *out) {
  struct ubus_context *ctx = ubus_connect(socket);
  if (!ctx) return -1;
  uint32_t id = 0;
  size_t i = 0;
  while (i < nobjects && ubus_lookup_id(ctx, objects[i], &id) != 0) i++;
  /* i equals nobjects when no lookup succeeded. */
  if (i < nobjects) {
    struct blob_buf msg = {0};
    blob_buf_init(&msg, 0);
    /* May live on the stack, as ubus_invoke waits for completion, up to 3000 ms. */
    struct request r = {attrs, out};
    ubus_invoke(ctx, id, "status", msg.head, on_reply, &r, 3000);
    blob_buf_free(&msg);
  }
  ubus_free(ctx);
  return 0;
}
