// The Bus interface on libubus; messages cross the seam as JSON text made
// and read by libblobmsg_json.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "openwrt_platform.h"

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
}
#include <libubus.h>

namespace portelect {
namespace {

struct UbusFree {
  void operator()(ubus_context *ctx) const { ubus_free(ctx); }
};
using UbusContextPtr = std::unique_ptr<ubus_context, UbusFree>;

// The JSON text of a message; libblobmsg_json allocates it with malloc.
class MessageJson {
 public:
  explicit MessageJson(blob_attr *msg) : text_(msg ? blobmsg_format_json(msg, true) : nullptr) {}
  ~MessageJson() { std::free(text_); }
  MessageJson(const MessageJson &) = delete;
  MessageJson &operator=(const MessageJson &) = delete;
  const char *get() const { return text_; }

 private:
  char *text_;
};

class BlobBuf {
 public:
  BlobBuf() { blob_buf_init(&buf_, 0); }
  ~BlobBuf() { blob_buf_free(&buf_); }
  BlobBuf(const BlobBuf &) = delete;
  BlobBuf &operator=(const BlobBuf &) = delete;
  blob_buf *get() { return &buf_; }

 private:
  blob_buf buf_ = {};
};

class RegisteredObject;

// libubus hands the method handler the object pointer back, so the object
// leads a plain struct that knows its owner.
struct ObjectEntry {
  ubus_object obj;
  RegisteredObject *owner;
};

// An object with its type and method table, built at run time. No method
// has a policy: every message reaches its handler unparsed.
class RegisteredObject {
 public:
  RegisteredObject(const std::string &name, const std::string &type,
                   const std::vector<BusMethod> &methods)
      : name_(name), type_name_(type), handlers_(methods) {
    table_.reserve(handlers_.size());
    for (const BusMethod &m : handlers_) {
      ubus_method um = {};
      um.name = m.name.c_str();
      um.handler = on_method;
      table_.push_back(um);
    }
    type_.name = type_name_.c_str();
    type_.id = 0;
    type_.methods = table_.data();
    type_.n_methods = static_cast<int>(table_.size());
    entry_.obj.name = name_.c_str();
    entry_.obj.type = &type_;
    entry_.obj.methods = table_.data();
    entry_.obj.n_methods = static_cast<int>(table_.size());
    entry_.owner = this;
  }
  RegisteredObject(const RegisteredObject &) = delete;
  RegisteredObject &operator=(const RegisteredObject &) = delete;

  ubus_object *object() { return &entry_.obj; }

 private:
  static int on_method(ubus_context *ctx, ubus_object *obj, ubus_request_data *req,
                       const char *method, blob_attr *msg) {
    RegisteredObject *self = reinterpret_cast<ObjectEntry *>(obj)->owner;
    for (const BusMethod &m : self->handlers_) {
      if (m.name != method) continue;
      if (m.reply_handler) return answer(ctx, req, m.reply_handler, msg);
      if (!m.handler) return UBUS_STATUS_OK;
      MessageJson json(msg);
      return m.handler(json.get());
    }
    return UBUS_STATUS_METHOD_NOT_FOUND;
  }

  // A method with data: its reply goes out before the status.
  static int answer(ubus_context *ctx, ubus_request_data *req, const BusReplyHandler &handler,
                    blob_attr *msg) {
    std::string reply;
    int status;
    {
      MessageJson json(msg);
      status = handler(json.get(), reply);
    }
    if (reply.empty()) return status;
    BlobBuf data;
    if (!blobmsg_add_json_from_string(data.get(), reply.c_str())) return UBUS_STATUS_UNKNOWN_ERROR;
    int sent = ubus_send_reply(ctx, req, data.get()->head);
    return sent != 0 ? sent : status;
  }

  std::string name_;
  std::string type_name_;
  std::vector<BusMethod> handlers_;
  std::vector<ubus_method> table_;
  ubus_object_type type_ = {};
  ObjectEntry entry_ = {};
};

class LibubusService : public BusService {
 public:
  explicit LibubusService(ubus_context *ctx) : ctx_(ctx) {}
  ~LibubusService() override {
    // The connection goes first: the objects must outlive it.
    ctx_.reset();
  }

  int attach(Loop &loop) override {
    // What ubus_add_uloop() does, with its result kept, plus ULOOP_ERROR_CB:
    // without it uloop drops the socket on a hang-up before libubus sees the
    // end of the connection, and the library's default handler then leaves
    // the loop running with no bus. Only uloop can carry the connection:
    // libubus drives its socket through it.
    if (!is_uloop_loop(loop)) return -1;
    return uloop_fd_add(&ctx_->sock, ULOOP_BLOCKING | ULOOP_READ | ULOOP_ERROR_CB) < 0 ? -1 : 0;
  }

  int add_object(const std::string &name, const std::string &type,
                 const std::vector<BusMethod> &methods) override {
    auto obj = std::make_unique<RegisteredObject>(name, type, methods);
    int ret = ubus_add_object(ctx_.get(), obj->object());
    // Kept even on failure: libubus may already have linked it into the
    // context.
    objects_.push_back(std::move(obj));
    // libubus reports failures as positive status codes.
    return ret > 0 ? -ret : ret;
  }

  int send_event(const char *type, const char *data_json, int timeout_ms) override {
    BlobBuf data;
    if (data_json && !blobmsg_add_json_from_string(data.get(), data_json))
      return UBUS_STATUS_INVALID_ARGUMENT;
    // ubus_send_event() waits for the broker without limit; this is the
    // same request to the event object, with a bound.
    BlobBuf event;
    blobmsg_add_string(event.get(), "id", type);
    blobmsg_add_field(event.get(), BLOBMSG_TYPE_TABLE, "data", blob_data(data.get()->head),
                      blob_len(data.get()->head));
    return ubus_invoke(ctx_.get(), UBUS_SYSTEM_OBJECT_EVENT, "send", event.get()->head, nullptr,
                       nullptr, timeout_ms);
  }

  std::string strerror(int code) override { return ubus_strerror(code < 0 ? -code : code); }

 private:
  std::vector<std::unique_ptr<RegisteredObject>> objects_;
  UbusContextPtr ctx_;
};

using ReplyCallback = std::function<void(const char *reply_json)>;
using FieldsCallback = std::function<void(const ReplyFields &)>;

// A status call of invoke_fields: what to take and where it goes.
struct FieldsRequest {
  const ReplyQuery *query;
  const FieldsCallback *on_fields;
  ReplyFields fields;
  std::vector<blobmsg_policy> policy;
  std::vector<blobmsg_policy> element_policy;
  std::vector<blob_attr *> tb;
};

const char *string_or_null(blob_attr *a) { return a ? blobmsg_get_string(a) : nullptr; }

class LibubusConnection : public BusConnection {
 public:
  explicit LibubusConnection(ubus_context *ctx) : ctx_(ctx) {}

  int lookup_id(const std::string &path, uint32_t *id) override {
    return ubus_lookup_id(ctx_.get(), path.c_str(), id);
  }

  int invoke(uint32_t id, const std::string &method, const char *msg_json,
             const ReplyCallback &on_data, int timeout_ms) override {
    BlobBuf msg;
    if (msg_json && !blobmsg_add_json_from_string(msg.get(), msg_json))
      return UBUS_STATUS_INVALID_ARGUMENT;
    return ubus_invoke(ctx_.get(), id, method.c_str(), msg.get()->head, on_reply,
                       const_cast<ReplyCallback *>(&on_data), timeout_ms);
  }

  int invoke_fields(uint32_t id, const std::string &method, const ReplyQuery &query,
                    const FieldsCallback &on_fields, int timeout_ms) override {
    FieldsRequest r{&query, &on_fields, {}, {}, {}, {}};
    for (const char *name : query.strings) r.policy.push_back({name, BLOBMSG_TYPE_STRING});
    for (const char *name : query.booleans) r.policy.push_back({name, BLOBMSG_TYPE_BOOL});
    if (query.array) r.policy.push_back({query.array, BLOBMSG_TYPE_ARRAY});
    for (const char *name : query.element_strings)
      r.element_policy.push_back({name, BLOBMSG_TYPE_STRING});
    BlobBuf msg;
    return ubus_invoke(ctx_.get(), id, method.c_str(), msg.get()->head, on_fields_reply, &r,
                       timeout_ms);
  }

 private:
  static void on_reply(ubus_request *req, int, blob_attr *msg) {
    auto *cb = static_cast<const ReplyCallback *>(req->priv);
    if (!cb || !*cb) return;
    MessageJson json(msg);
    (*cb)(json.get());
  }

  static void on_fields_reply(ubus_request *req, int, blob_attr *msg) {
    auto *r = static_cast<FieldsRequest *>(req->priv);
    if (!r || !msg || !*r->on_fields) return;
    const ReplyQuery &q = *r->query;
    ReplyFields &out = r->fields;
    r->tb.assign(r->policy.size(), nullptr);
    blobmsg_parse(r->policy.data(), static_cast<int>(r->policy.size()), r->tb.data(),
                  blob_data(msg), blob_len(msg));
    out.strings.clear();
    out.booleans.clear();
    out.elements.clear();
    size_t at = 0;
    for (; at < q.strings.size(); ++at) out.strings.push_back(string_or_null(r->tb[at]));
    for (size_t i = 0; i < q.booleans.size(); ++i, ++at)
      out.booleans.push_back(r->tb[at] ? (blobmsg_get_bool(r->tb[at]) ? 1 : 0) : -1);
    blob_attr *array = q.array ? r->tb[at] : nullptr;
    out.has_array = array != nullptr;
    if (array) {
      std::vector<blob_attr *> etb(r->element_policy.size());
      blob_attr *cur;
      size_t rem;
      blobmsg_for_each_attr(cur, array, rem) {
        ReplyElement e;
        e.wire_size = blob_pad_len(cur);
        // only tables carry named members
        std::fill(etb.begin(), etb.end(), nullptr);
        if (blobmsg_type(cur) == BLOBMSG_TYPE_TABLE)
          blobmsg_parse(r->element_policy.data(), static_cast<int>(etb.size()), etb.data(),
                        blobmsg_data(cur), blobmsg_data_len(cur));
        for (blob_attr *a : etb) e.strings.push_back(string_or_null(a));
        out.elements.push_back(std::move(e));
      }
    }
    (*r->on_fields)(out);
  }

  UbusContextPtr ctx_;
};

// ubus_connect() runs uloop_init(): the start-up queries come before the
// daemon has handlers of its own.
ubus_context *connect_keeping_stop_signals(const char *path) {
  StopSignalsKept kept;
  return ubus_connect(path);
}

class LibubusBus : public Bus {
 public:
  explicit LibubusBus(std::string service_socket) : service_socket_(std::move(service_socket)) {}

  std::unique_ptr<BusService> connect_service() override {
    ubus_context *ctx =
        connect_keeping_stop_signals(service_socket_.empty() ? nullptr : service_socket_.c_str());
    if (!ctx) return nullptr;
    return std::make_unique<LibubusService>(ctx);
  }

  std::unique_ptr<BusConnection> connect(const std::string &path) override {
    ubus_context *ctx = connect_keeping_stop_signals(path.c_str());
    if (!ctx) return nullptr;
    return std::make_unique<LibubusConnection>(ctx);
  }

 private:
  std::string service_socket_;
};

}  // namespace

std::unique_ptr<Bus> make_libubus_bus(const std::string &service_socket) {
  return std::make_unique<LibubusBus>(service_socket);
}

}  // namespace portelect
