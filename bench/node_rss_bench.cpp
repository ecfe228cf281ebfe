// Resident memory of the real core over 1,000 detection cycles on the
// doubles: a leak of a few bytes per cycle shows here long before it shows
// on a router. The recorders of the doubles are emptied after every cycle,
// so what grows is the core's own. bench/measure-node.sh runs these.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "board.h"
#include "portelect/core.h"
#include "portelect/ports.h"

namespace portelect {
namespace {

// VmRSS of this process in KiB, 0 when unreadable.
long rss_kib() {
  FILE *f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof(line), f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

std::string wan_reply(const char *state) {
  return std::string(R"({"up":true,"proto":"dhcp","state":")") + state +
         R"(","route":[{"target":"0.0.0.0","mask":0,"nexthop":"192.0.2.1"}]})";
}

// A stand-alone router with a DHCP uplink on port 2.
struct UplinkNode {
  test::TestNode t;
  bool plugged = false;

  UplinkNode() {
    test::write_board(t);
    t.kernel.add_device("eth0");
    t.kernel.add_device("eth1");
    t.bus.set_status("network.interface.wanv6", R"({"state":"disconnected"})");
    t.shell.answer("port_detect\\.sh", "0\n");
    t.shell.responder = [this](const std::string &line) -> std::optional<std::string> {
      if (line.find("port_detect.sh 2") == std::string::npos) return std::nullopt;
      return std::string(plugged ? "1\n" : "0\n");
    };
    bridge_handle_init(t.node);
    plug(true);
  }

  void plug(bool on) {
    plugged = on;
    t.bus.set_status("network.interface.internet", wan_reply(on ? "connected" : "disconnected"));
  }

  void cycle() {
    // While the search runs the module sees the DHCP replies on the port.
    if (plugged && t.node.detect.last_status == STATUS_DOWN)
      t.kernel.add_device("eth0.2", t.kernel.flags("eth0.2") | PRIV_FLAG_DHCP);
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
    // What the doubles recorded is theirs, not the core's.
    t.shell.clear();
    t.console.clear();
    t.bus.calls.clear();
    t.kernel.flag_writes.clear();
    t.kernel.sleeps.clear();
    t.kernel.usleeps.clear();
  }
};

// 1,000 cycles in one timed run, the resident size read just before and
// just after them; flap_every > 0 plugs or unplugs the uplink every that
// many cycles, so the transition paths run too.
void run_cycles(benchmark::State &state, int flap_every) {
  constexpr long CYCLES = 1000;
  UplinkNode n;
  for (int i = 0; i < 50; ++i) n.cycle();  // warm-up: layout done, buffers sized
  long before = 0, after = 0, up = 0;
  for (auto _ : state) {
    // The reader's own first call touches pages of the C library (stdio,
    // scanf) that would otherwise count as growth.
    rss_kib();
    before = rss_kib();
    for (long c = 0; c < CYCLES; ++c) {
      if (flap_every > 0 && c % flap_every == flap_every - 1) n.plug(!n.plugged);
      n.cycle();
      if (n.t.node.detect.last_status == STATUS_UP) ++up;
    }
    after = rss_kib();
  }
  state.counters["cycles"] = static_cast<double>(CYCLES);
  state.counters["up_cycles"] = static_cast<double>(up);
  state.counters["rss_start_kib"] = static_cast<double>(before);
  state.counters["rss_end_kib"] = static_cast<double>(after);
  state.counters["rss_growth_kib"] = static_cast<double>(after - before);
}

void BM_RssOver1000SteadyCycles(benchmark::State &state) { run_cycles(state, 0); }
BENCHMARK(BM_RssOver1000SteadyCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RssOver1000FlappingCycles(benchmark::State &state) { run_cycles(state, 10); }
BENCHMARK(BM_RssOver1000FlappingCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace portelect
