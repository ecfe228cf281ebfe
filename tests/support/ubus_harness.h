// A broker and an object owner on threads of their own, over a socket in a
// temporary directory, for the ubus client, broker and bus tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/ubus/ubus_broker.h"
#include "platform/host/ubus/ubus_client.h"

namespace portelect::test {

// Open descriptors of this process (leak checks).
int open_fd_count();

// A fresh directory, mode 0755 so that other users reach the socket in it;
// removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Log lines gathered from another thread.
class LogLines {
 public:
  ubus::LogSink sink();
  std::vector<std::string> lines() const;
  bool contains(const std::string &text) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The broker on its own loop and thread.
class BrokerThread {
 public:
  explicit BrokerThread(const std::string &socket);
  ~BrokerThread() { stop(); }
  bool listening() const { return listening_; }
  // Ends the loop, joins, closes every client and the socket. Idempotent.
  void stop();
  LogLines log;

 private:
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<ubus::Broker> broker_;
  std::thread thread_;
  bool listening_ = false;
};

// Objects "test" and "test.two" of one type with the methods of the interop
// checks: echo and types (reply with the call's own message), fail (status
// 2), nodata (0, no data), two (two data replies), served on a loop thread.
class TestOwner {
 public:
  explicit TestOwner(const std::string &socket);
  ~TestOwner() { stop(); }
  bool ready() const { return ready_; }
  uint32_t test_id() const { return test_id_; }
  void stop();

 private:
  std::unique_ptr<Loop> loop_;
  ubus::UbusClient client_;
  std::thread thread_;
  uint32_t test_id_ = 0, two_id_ = 0;
  bool ready_ = false;
};

// The methods of TestOwner, for other owners (benchmarks, tools).
std::vector<ubus::ObjectMethod> test_object_methods();

}  // namespace portelect::test
