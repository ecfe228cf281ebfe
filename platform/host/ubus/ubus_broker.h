// The ubus broker: clients, objects and their types, invoke forwarding and
// events, with ubusd's access model when there are no ACL files (root may do
// everything; other users see no methods, may not call published objects,
// publish, send or listen).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portelect/platform.h"
#include "ubus_client.h"
#include "ubus_proto.h"

namespace portelect::ubus {

class Broker {
 public:
  explicit Broker(Loop &loop, LogSink log = log_to_stderr);
  ~Broker();
  Broker(const Broker &) = delete;
  Broker &operator=(const Broker &) = delete;

  // As ubusd: creates the parent directory (0755), removes a stale socket,
  // binds with mode 0666 and listens. 0, or -errno.
  int listen(const std::string &path);
  // Closes every client and the listening socket (and removes its path).
  void shutdown();
  size_t client_count() const { return clients_.size(); }
  size_t object_count() const { return objects_.size(); }

 private:
  struct Client;
  struct ObjType;
  struct Object;
  struct Pattern {
    std::string text;
    bool partial = false;
    uint32_t object = 0;
  };

  void accept_clients();
  void on_client_io(uint32_t client_id, unsigned events);
  void drop(Client &cl, const std::string &why);
  void reap();
  void send(Client &cl, const std::vector<uint8_t> &frame);
  void flush(Client &cl);
  void watch(Client &cl);

  void receive(Client &cl, Message &msg);
  void send_status(Client &cl, const MsgHeader &req, int status);
  void send_data(Client &cl, const MsgHeader &req, const BlobBuilder &b);
  int handle_lookup(Client &cl, const MsgHeader &hdr, const MsgAttrs &a);
  int handle_add_object(Client &cl, const MsgHeader &hdr, const MsgAttrs &a);
  int handle_remove_object(Client &cl, const MsgHeader &hdr, const MsgAttrs &a);
  int handle_invoke(Client &cl, const Message &msg, const MsgAttrs &a);
  void handle_response(Client &cl, Message &msg, const MsgAttrs &a);
  int handle_event(Client &cl, const std::string &method, const BlobAttr &data);
  int register_pattern(Client &cl, const BlobAttr &data);
  int send_event(const Client *from, const std::string &id, const uint8_t *data, size_t len);
  void object_event(const Object &obj, bool added);
  void remove_object(Object &obj);

  bool allowed(const Client &cl) const;
  template <class Map>
  uint32_t fresh_id(const Map &used);

  Loop &loop_;
  LogSink log_;
  int listen_fd_ = -1;
  std::string path_;
  std::map<uint32_t, std::unique_ptr<Client>> clients_;
  std::map<uint32_t, std::unique_ptr<Object>> objects_;
  std::map<uint32_t, std::shared_ptr<ObjType>> types_;
  std::map<std::string, uint32_t> paths_;  // byte-wise order, as lookups answer
  std::multimap<std::string, Pattern> patterns_;
  std::vector<uint32_t> dead_;
  uint64_t event_round_ = 0;
  uint16_t event_seq_ = 0;
};

}  // namespace portelect::ubus
