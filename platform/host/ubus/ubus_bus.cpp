// The Bus seam on the host ubus client: messages cross as JSON text in the
// compact form of blobmsg_format_json(msg, true).
#include "ubus_bus.h"

#include <string_view>

#include "blobmsg_json.h"
#include "ubus_client.h"

namespace portelect {
namespace {

using ubus::BlobAttr;
using ubus::BlobBuilder;
using ubus::UbusClient;

// libubus waits for lookups and registrations without limit; a broker that
// accepts and then never answers must not stall the daemon for ever.
constexpr int kRequestBoundMs = 30000;

// Prints the children of data as one compact container. The formatter's result can be ignored
// because it leaves json empty on failure.
std::string to_json(const BlobAttr &data) {
  std::string json;
  ubus::blobmsg_format_json(data, true, -1, json);
  return json;
}

const char *string_at(const BlobAttr &a) {
  return a ? reinterpret_cast<const char *>(a.msg_data()) : nullptr;
}

// Whether member a is called name: its name as C string handling sees it,
// and as long as its header says (as blobmsg_find matches it).
bool named(const BlobAttr &a, std::string_view a_name, const char *name) {
  return name && ubus::get_be16(a.data()) == a_name.size() && a_name == name;
}

// The members query asks for, found as blobmsg parsing finds them: the first
// valid member of the asked type with the name. One pass over the reply's
// members, each matched against the names still unfound, instead of a
// search of the whole reply for every name.
void take_fields(const BlobAttr &data, const ReplyQuery &query, ReplyFields &out) {
  out.strings.assign(query.strings.size(), nullptr);
  out.booleans.assign(query.booleans.size(), -1);
  out.elements.clear();
  BlobAttr array;
  ubus::BlobIter members(data.data(), data.len());
  BlobAttr a;
  while (members.next(a)) {
    if (!ubus::blobmsg_valid(a, true)) continue;
    const std::string_view name = a.name();
    switch (a.id()) {
      case ubus::BLOBMSG_TYPE_STRING:
        for (size_t i = 0; i < query.strings.size(); ++i)
          if (!out.strings[i] && named(a, name, query.strings[i])) out.strings[i] = string_at(a);
        break;
      case ubus::BLOBMSG_TYPE_BOOL:
        for (size_t i = 0; i < query.booleans.size(); ++i)
          if (out.booleans[i] < 0 && named(a, name, query.booleans[i]))
            out.booleans[i] = a.msg_data()[0] != 0 ? 1 : 0;
        break;
      case ubus::BLOBMSG_TYPE_ARRAY:
        if (!array && named(a, name, query.array)) array = a;
        break;
      default:
        break;
    }
  }
  out.has_array = bool(array);
  if (!array) return;
  ubus::BlobIter it(array.msg_data(), array.msg_len());
  BlobAttr element;
  while (it.next(element)) {
    ReplyElement e;
    e.wire_size = element.pad_len();
    const bool table = ubus::blobmsg_valid(element, false) && element.id() == ubus::BLOBMSG_TYPE_TABLE;
    for (const char *name : query.element_strings)
      e.strings.push_back(table ? string_at(ubus::blobmsg_find(element.msg_data(), element.msg_len(),
                                                               name, ubus::BLOBMSG_TYPE_STRING))
                                : nullptr);
    out.elements.push_back(std::move(e));
  }
}

// Publishes objects and sends events over a client connection that it owns.
class UbusService : public BusService {
 public:
  explicit UbusService(std::unique_ptr<UbusClient> client) : client_(std::move(client)) {}
  // Detaches while client_ is still alive; members are destroyed after this body.
  ~UbusService() override { client_->detach(); }

  // The callback keeps a reference to loop, so loop must outlive the attachment.
  int attach(Loop &loop) override {
    // As libubus's default: the loop ends when the bus goes away.
    return client_->attach(loop, [&loop] { loop.end(); });
  }

  int add_object(const std::string &name, const std::string &type,
                 const std::vector<BusMethod> &methods) override {
    std::vector<ubus::ObjectMethod> defs;
    for (auto &m : methods) {
      // The handlers are copied into the lambda because it is kept by the client and runs long
      // after methods has gone.
      BusHandler handler = m.handler;
      BusReplyHandler reply_handler = m.reply_handler;
      defs.push_back(ubus::ObjectMethod{
          m.name, {}, [handler, reply_handler](const ubus::Invocation &inv) {
            std::string json;
            if (inv.data) json = to_json(inv.data);
            // A call without data reaches the handler as null, not as "{}". The pointer is valid
            // only while the handler runs.
            const char *msg = inv.data ? json.c_str() : nullptr;
            // reply_handler takes precedence when both are set; with neither, the method succeeds
            // with status 0.
            if (!reply_handler) return handler ? handler(msg) : 0;
            std::string reply;
            int status = reply_handler(msg, reply);
            // An empty reply sends just the status. A non-empty one is sent whatever the status
            // is, but text that is not a JSON object sends no data and replaces the handler's
            // status with an error.
            if (!reply.empty()) {
              BlobBuilder data;
              if (!ubus::blobmsg_add_json(data, reply.c_str()))
                return int(ubus::UBUS_STATUS_UNKNOWN_ERROR);
              inv.reply(data);
            }
            return status;
          }});
    }
    uint32_t id = 0;
    int r = client_->add_object(name, type, std::move(defs), &id, kRequestBoundMs);
    // The client's code is returned negated, which is why strerror below accepts either sign.
    return r == 0 ? 0 : -r;
  }

  // Null data_json sends the event with an empty message; text that does not parse as an object is
  // refused before anything is sent.
  int send_event(const char *type, const char *data_json, int timeout_ms) override {
    BlobBuilder data;
    if (data_json && !ubus::blobmsg_add_json(data, data_json))
      return ubus::UBUS_STATUS_INVALID_ARGUMENT;
    return client_->send_event(type, &data, timeout_ms);
  }

  std::string strerror(int code) override { return ubus::ubus_strerror(code < 0 ? -code : code); }

 private:
  std::unique_ptr<UbusClient> client_;
};

class UbusConnection : public BusConnection {
 public:
  explicit UbusConnection(std::unique_ptr<UbusClient> client) : client_(std::move(client)) {}

  int lookup_id(const std::string &path, uint32_t *id) override {
    bool found = false;
    int r = client_->lookup_id(path, id, kRequestBoundMs, &found);
    // The seam promises an id with every 0.
    return r == 0 && !found ? int(ubus::UBUS_STATUS_NOT_FOUND) : r;
  }

  int invoke(uint32_t id, const std::string &method, const char *msg_json,
             const std::function<void(const char *)> &on_data, int timeout_ms) override {
    BlobBuilder msg;
    if (msg_json && !ubus::blobmsg_add_json(msg, msg_json)) return ubus::UBUS_STATUS_PARSE_ERROR;
    return client_->invoke(
        id, method, &msg,
        [&](const BlobAttr &data) {
          if (!on_data) return;
          std::string json = to_json(data);
          on_data(json.c_str());
        },
        timeout_ms);
  }

  int invoke_fields(uint32_t id, const std::string &method, const ReplyQuery &query,
                    const std::function<void(const ReplyFields &)> &on_fields,
                    int timeout_ms) override {
    BlobBuilder msg;
    ReplyFields fields;
    return client_->invoke(
        id, method, &msg,
        [&](const BlobAttr &data) {
          if (!on_fields) return;
          take_fields(data, query, fields);
          on_fields(fields);
        },
        timeout_ms);
  }

 private:
  std::unique_ptr<UbusClient> client_;
};

// Returns null if the connection fails; the error code is not passed on.
std::unique_ptr<UbusClient> open_client(const std::string &path) {
  auto client = std::make_unique<UbusClient>();
  if (client->connect(path) != 0) return nullptr;
  return client;
}

// Hands out a separate client for every service or connection, so closing one does not affect the
// others.
class UbusBus : public Bus {
 public:
  explicit UbusBus(std::string service_socket) : service_socket_(std::move(service_socket)) {}
  std::unique_ptr<BusService> connect_service() override {
    auto client = open_client(service_socket_);
    if (!client) return nullptr;
    return std::make_unique<UbusService>(std::move(client));
  }
  std::unique_ptr<BusConnection> connect(const std::string &path) override {
    auto client = open_client(path);
    if (!client) return nullptr;
    return std::make_unique<UbusConnection>(std::move(client));
  }

 private:
  std::string service_socket_;
};

}  // namespace

std::unique_ptr<Bus> make_ubus_bus() { return make_ubus_bus(UBUS_DEFAULT_SOCKET); }

std::unique_ptr<Bus> make_ubus_bus(const std::string &service_socket) {
  return std::make_unique<UbusBus>(service_socket);
}

}  // namespace portelect
