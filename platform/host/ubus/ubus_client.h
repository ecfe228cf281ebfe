// A ubus client on the wire protocol, with libubus's request rules: one
// STATUS ends a request, DATA before it goes to the data callback, a reply
// belongs to a request only when seq and peer both match, time-outs are
// local. Requests are waited for synchronously; invocations of the client's
// own objects are served from the event loop (or queued while a request is
// being waited for).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portelect/platform.h"
#include "ubus_proto.h"

namespace portelect::ubus {

// Where the client and the broker report dropped peers and broken streams.
using LogSink = std::function<void(const std::string &line)>;
// Writes "ubus: LINE" to the standard error stream.
void log_to_stderr(const std::string &line);

class UbusClient;

// One call of a method of an object this client owns.
struct Invocation {
  UbusClient *client = nullptr;
  uint32_t object = 0;
  std::string method;
  BlobAttr data;  // the DATA attribute; empty when the request had none
  uint16_t seq = 0;
  uint32_t peer = 0;
  // Sends one DATA reply (the builder's children) before the status.
  void reply(const BlobBuilder &msg) const;
};

// Returns the status sent back to the caller.
using MethodHandler = std::function<int(const Invocation &inv)>;

struct ObjectMethod {
  std::string name;  // empty: answers every method (event listeners)
  // Argument names and blobmsg types, for the signature only.
  std::vector<std::pair<std::string, unsigned>> args;
  MethodHandler handler;
};

class UbusClient {
 public:
  explicit UbusClient(LogSink log = log_to_stderr);
  ~UbusClient();
  UbusClient(const UbusClient &) = delete;
  UbusClient &operator=(const UbusClient &) = delete;

  // Connects and reads the HELLO. 0, or UBUS_STATUS_CONNECTION_FAILED.
  int connect(const std::string &path, int hello_timeout_ms = 5000);
  void close();
  bool connected() const { return fd_ >= 0 && !dead_; }
  int fd() const { return fd_; }
  uint32_t local_id() const { return local_id_; }

  // Synchronous requests. timeout_ms <= 0 waits without limit (as libubus
  // does for lookups and registrations); a lost connection ends the wait
  // with UBUS_STATUS_CONNECTION_FAILED, a time-out with UBUS_STATUS_TIMEOUT.
  // LOOKUP (path empty: every object); on_object gets each DATA's attributes.
  int lookup(const std::string &path, const std::function<void(const MsgAttrs &)> &on_object,
             int timeout_ms = 0);
  // As libubus: a lookup answered with status 0 but no object (one whose
  // methods are all hidden, or without a type) returns 0 and leaves *id as
  // it was; found tells the two apart.
  int lookup_id(const std::string &path, uint32_t *id, int timeout_ms = 0, bool *found = nullptr);
  // INVOKE with msg's children as DATA (null: empty DATA). on_data gets the
  // DATA attribute of each data reply.
  int invoke(uint32_t object, const std::string &method, const BlobBuilder *msg,
             const std::function<void(const BlobAttr &data)> &on_data, int timeout_ms);
  // ADD_OBJECT. path empty: anonymous. Objects of one type_name after the
  // first reuse its type id. 0 and the id, or a status code.
  int add_object(const std::string &path, const std::string &type_name,
                 std::vector<ObjectMethod> methods, uint32_t *id, int timeout_ms = 0);
  int remove_object(uint32_t id, int timeout_ms = 0);
  // The event object's "send" and "register".
  int send_event(const std::string &type, const BlobBuilder *data, int timeout_ms = 0);
  int register_event(uint32_t object, const std::string &pattern, int timeout_ms = 0);

  // Event-loop side: reads what the socket holds and serves the messages.
  // False once the connection is lost.
  bool process_input();
  // Serves invocations that arrived during a synchronous wait.
  void process_pending();
  bool has_pending() const { return !pending_.empty(); }
  // Attaches to a loop for reading (and writing while output is queued).
  // on_lost runs once when the connection goes.
  int attach(Loop &loop, std::function<void()> on_lost);
  void detach();

  // Sends a frame as is (tests use it for raw traffic).
  bool send_frame(std::vector<uint8_t> frame);

 private:
  struct Request {
    uint16_t seq = 0;
    uint32_t peer = 0;
    std::function<void(const MsgAttrs &)> on_data;
    bool done = false;
    int status = UBUS_STATUS_OK;
  };
  struct Object {
    std::vector<ObjectMethod> methods;
  };

  int request(uint8_t type, uint32_t peer, const BlobBuilder &payload,
              std::function<void(const MsgAttrs &)> on_data, int timeout_ms);
  int wait(Request &req, int timeout_ms);
  // Invocations held back, or bytes read but not yet served.
  bool has_unserved() const;
  bool read_some();
  void dispatch(Message &msg);
  void serve(const Message &msg);
  bool flush();
  void lost(const std::string &why);
  void update_loop_flags();

  LogSink log_;
  int fd_ = -1;
  bool dead_ = false;
  uint32_t local_id_ = 0;
  uint16_t seq_ = 0;
  FrameReader reader_;
  std::vector<uint8_t> out_;
  Request *active_ = nullptr;
  int waiting_ = 0;
  std::deque<Message> pending_;
  std::map<uint32_t, Object> objects_;
  std::map<std::string, uint32_t> type_ids_;
  Loop *loop_ = nullptr;
  bool loop_wants_write_ = false;
  LoopTimer pending_timer_;
  std::function<void()> on_lost_;
};

}  // namespace portelect::ubus
