// A node on the test doubles for the benchmarks. The shell, console and bus
// doubles are reached through thin wrappers that mark their work as the
// doubles', so the allocation counters can report the daemon's own share
// (the real file and UCI backends count as the daemon's).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "alloc_counter.h"
#include "board.h"
#include "portelect/node.h"
#include "test_node.h"

namespace portelect::bench {

class MarkedShell : public Shell {
 public:
  explicit MarkedShell(Shell &inner) : inner_(inner) {}
  int run(const char *line) override {
    DoublesScope s;
    return inner_.run(line);
  }
  std::unique_ptr<CommandStream> read(const char *line) override {
    DoublesScope s;
    return inner_.read(line);
  }

 private:
  Shell &inner_;
};

class MarkedConsole : public Console {
 public:
  explicit MarkedConsole(Console &inner) : inner_(inner) {}
  void write_line(const char *data, size_t len) override {
    DoublesScope s;
    inner_.write_line(data, len);
  }
  void write_stderr(const std::string &text) override {
    DoublesScope s;
    inner_.write_stderr(text);
  }
  void write_stdout(const std::string &text) override {
    DoublesScope s;
    inner_.write_stdout(text);
  }

 private:
  Console &inner_;
};

class MarkedConnection : public BusConnection {
 public:
  explicit MarkedConnection(std::unique_ptr<BusConnection> inner) : inner_(std::move(inner)) {}
  ~MarkedConnection() override {
    DoublesScope s;
    inner_.reset();
  }
  int lookup_id(const std::string &path, uint32_t *id) override {
    DoublesScope s;
    return inner_->lookup_id(path, id);
  }
  int invoke(uint32_t id, const std::string &method, const char *msg_json,
             const std::function<void(const char *)> &on_data, int timeout_ms) override {
    DoublesScope s;
    return inner_->invoke(
        id, method, msg_json,
        [&on_data](const char *reply) {
          DaemonScope d;
          if (on_data) on_data(reply);
        },
        timeout_ms);
  }

 private:
  std::unique_ptr<BusConnection> inner_;
};

class MarkedBus : public Bus {
 public:
  explicit MarkedBus(Bus &inner) : inner_(inner) {}
  std::unique_ptr<BusService> connect_service() override { return inner_.connect_service(); }
  std::unique_ptr<BusConnection> connect(const std::string &path) override {
    DoublesScope s;
    std::unique_ptr<BusConnection> c = inner_.connect(path);
    if (!c) return nullptr;
    return std::make_unique<MarkedConnection>(std::move(c));
  }

 private:
  Bus &inner_;
};

struct BenchNode {
  test::TestPlatform t;
  MarkedShell shell{t.shell};
  MarkedConsole console{t.console};
  MarkedBus bus{t.bus};
  Platform platform{console, shell, *t.files, *t.config, bus, t.loop, t.kernel};
  Node node{platform};

  // Drops what the doubles recorded, so a long run does not grow them.
  void forget_records() {
    t.shell.commands.clear();
    t.console.clear();
    t.bus.calls.clear();
    t.bus.events.clear();
    t.kernel.flag_writes.clear();
    t.kernel.sleeps.clear();
    t.kernel.usleeps.clear();
  }
};

}  // namespace portelect::bench
