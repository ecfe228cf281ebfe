// Invoke round trips through a broker: tools/ubusd started here on a socket
// in a temporary directory, or the broker already listening on
// $PORTELECT_BENCH_UBUS_SOCKET (to measure the real ubusd side by side).
// Caller and owner are the host client; the owner serves the interop test
// object on a thread of its own.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_client.h"
#include "ubus_harness.h"

extern char **environ;

namespace portelect {
namespace {

using namespace ubus;

// The broker process (when started here) and the owner, for all benchmarks.
class BenchBus {
 public:
  static BenchBus &get() {
    static BenchBus bus;
    return bus;
  }
  const std::string &socket() const { return socket_; }
  bool ready() const { return owner_ && owner_->ready(); }
  uint32_t test_id() const { return owner_->test_id(); }

  ~BenchBus() {
    owner_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  BenchBus() {
    const char *external = getenv("PORTELECT_BENCH_UBUS_SOCKET");
    if (external && *external) {
      socket_ = external;
    } else {
#ifdef PORTELECT_UBUSD
      socket_ = dir_.path() + "/ubus.sock";
      std::string prog = PORTELECT_UBUSD, opt = "-s";
      char *argv[] = {prog.data(), opt.data(), socket_.data(), nullptr};
      if (posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return;
      // Until the broker answers its first HELLO.
      for (int i = 0; i < 500; ++i) {
        UbusClient probe([](const std::string &) {});
        if (probe.connect(socket_) == 0) break;
        poll(nullptr, 0, 10);
      }
#endif
    }
    owner_ = std::make_unique<test::TestOwner>(socket_);
  }

  test::TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  std::unique_ptr<test::TestOwner> owner_;
};

void invoke_loop(benchmark::State &state, const char *method, const char *json) {
  BenchBus &bus = BenchBus::get();
  if (!bus.ready()) {
    state.SkipWithError("no broker");
    return;
  }
  UbusClient caller;
  if (caller.connect(bus.socket()) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  BlobBuilder msg;
  blobmsg_add_json(msg, json);
  size_t replies = 0;
  for (auto _ : state) {
    int r = caller.invoke(bus.test_id(), method, &msg, [&](const BlobAttr &) { ++replies; }, 5000);
    if (r != 0) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(replies);
}

// A status-style call: a small message, one data reply, then the status.
void BM_UbusInvokeEcho(benchmark::State &state) {
  invoke_loop(state, "echo", R"({"msg":"hi","n":5})");
}
BENCHMARK(BM_UbusInvokeEcho)->UseRealTime();

// The daemon's own methods: no reply data.
void BM_UbusInvokeNoData(benchmark::State &state) { invoke_loop(state, "nodata", "{}"); }
BENCHMARK(BM_UbusInvokeNoData)->UseRealTime();

// One lookup and one call on a fresh connection, as each status query does.
void BM_UbusShortLivedStatusQuery(benchmark::State &state) {
  BenchBus &bus = BenchBus::get();
  if (!bus.ready()) {
    state.SkipWithError("no broker");
    return;
  }
  BlobBuilder empty;
  for (auto _ : state) {
    UbusClient c;
    uint32_t id = 0;
    if (c.connect(bus.socket()) != 0 || c.lookup_id("test", &id) != 0 ||
        c.invoke(id, "echo", &empty, nullptr, 3000) != 0) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.counters["queries/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UbusShortLivedStatusQuery)->UseRealTime();

}  // namespace
}  // namespace portelect
