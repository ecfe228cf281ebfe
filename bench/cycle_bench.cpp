// One detection cycle on the doubles, 4 and 8 ports: steady with the WAN up,
// steady while searching (WAN down, nothing plugged), and the cycle that sees
// a DHCP uplink come up on port 2 (DOWN to UP: selection, bridge moves,
// switch mode 1, service restarts, the status event). Counters per cycle:
// heap allocations (all, and the daemon's own without the doubles'), bytes,
// commands run.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "alloc_counter.h"
#include "bench_node.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"
#include "portelect/status_object.h"

namespace portelect::bench {
namespace {

constexpr int kUplinkPort = 2;

std::string wan_reply(const char *state) {
  return std::string(R"({"up":true,"proto":"dhcp","state":")") + state +
         R"(","route":[{"target":"0.0.0.0","mask":0,"nexthop":"192.0.2.1","source":"0.0.0.0/0"}]})";
}

// The board with link answers from plugged, started as main does it and
// through its first cycle (detecting, WAN down).
struct Board {
  explicit Board(int ports) {
    test::BoardOptions o;
    o.ports = ports;
    test::write_board(b.t, o);
    b.t.kernel.add_device("eth0");
    b.t.bus.set_status("network.interface.internet", wan_reply("disconnected"));
    b.t.shell.responder = [this](const std::string &line) -> std::optional<std::string> {
      static const std::string probe = "sh /usr/lib/portElect/port_detect.sh ";
      if (line.compare(0, probe.size(), probe) != 0) return std::nullopt;
      return std::string(
          plugged && line.substr(probe.size()) == std::to_string(kUplinkPort) ? "1\n" : "0\n");
    };
    bridge_handle_init(b.node);
    save_detect_result(b.node, STATUS_DOWN);
    service = b.t.bus.connect_service();
    status_object_register(b.node, *service);
    port_elect_handle_timeout(b.node);
    status_check_change(b.node);
  }

  void plug_uplink() {
    plugged = true;
    b.t.kernel.add_device("eth0." + std::to_string(kUplinkPort), PRIV_FLAG_DHCP);
    b.t.bus.set_status("network.interface.internet", wan_reply("connected"));
  }

  // As the timer runs it: the cycle, then the status object's change check.
  void cycle() {
    b.t.kernel.advance(5);
    port_elect_handle_timeout(b.node);
    status_check_change(b.node);
  }

  BenchNode b;
  std::unique_ptr<BusService> service;
  bool plugged = false;
};

struct Totals {
  AllocCounts allocs;
  uint64_t commands = 0;

  void add(const AllocCounts &before, const AllocCounts &after) {
    allocs.calls += after.calls - before.calls;
    allocs.bytes += after.bytes - before.bytes;
    allocs.doubles_calls += after.doubles_calls - before.doubles_calls;
  }
  void report(benchmark::State &state) const {
    using benchmark::Counter;
    if (!alloc_counting_enabled()) state.SetLabel("allocation counting off");
    const double all = static_cast<double>(allocs.calls);
    state.counters["allocs"] = Counter(all, Counter::kAvgIterations);
    state.counters["daemon_allocs"] =
        Counter(all - static_cast<double>(allocs.doubles_calls), Counter::kAvgIterations);
    state.counters["bytes"] = Counter(static_cast<double>(allocs.bytes), Counter::kAvgIterations);
    state.counters["cmds"] = Counter(static_cast<double>(commands), Counter::kAvgIterations);
  }
};

void run_steady(benchmark::State &state, bool wan_up) {
  Board board(static_cast<int>(state.range(0)));
  if (wan_up) {
    board.plug_uplink();
    board.cycle();
  }
  board.b.forget_records();
  Totals totals;
  const AllocCounts before = alloc_counts();
  for (auto _ : state) {
    board.cycle();
    totals.commands += board.b.t.shell.commands.size();
    board.b.forget_records();
  }
  totals.add(before, alloc_counts());
  const int want = wan_up ? STATUS_UP : STATUS_DOWN;
  if (board.b.node.detect.last_status != want) state.SkipWithError("unexpected WAN status");
  totals.report(state);
}

void BM_CycleSteadyWanUp(benchmark::State &state) { run_steady(state, true); }
BENCHMARK(BM_CycleSteadyWanUp)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_CycleSteadySearching(benchmark::State &state) { run_steady(state, false); }
BENCHMARK(BM_CycleSteadySearching)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Each iteration builds a fresh node outside the timing and measures only
// the cycle that sees the uplink.
void BM_CycleTransitionDownToUp(benchmark::State &state) {
  const int ports = static_cast<int>(state.range(0));
  Totals totals;
  std::unique_ptr<Board> board;
  for (auto _ : state) {
    state.PauseTiming();
    board.reset();
    board = std::make_unique<Board>(ports);
    board->plug_uplink();
    board->b.forget_records();
    const AllocCounts before = alloc_counts();
    state.ResumeTiming();

    board->cycle();

    state.PauseTiming();
    totals.add(before, alloc_counts());
    totals.commands += board->b.t.shell.commands.size();
    if (board->b.node.detect.last_status != STATUS_UP) state.SkipWithError("WAN did not come up");
    state.ResumeTiming();
  }
  totals.report(state);
}
BENCHMARK(BM_CycleTransitionDownToUp)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace portelect::bench
