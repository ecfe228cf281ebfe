// The per-call cost of formatting a command line and of a debug log line
// while debug logging is off (both run many times per detection cycle).
#include <benchmark/benchmark.h>

#include "portelect/command.h"
#include "portelect/log.h"
#include "test_node.h"

namespace portelect {
namespace {

void BM_FormatCommand(benchmark::State &state) {
  test::TestNode t;
  char buf[CMD_BUF_SIZE];
  for (auto _ : state) {
    int r = cmd_format(t.node, buf, CMD_BOUND, "echo %d > /tmp/net/%s/carrier", 1, "eth0.1");
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FormatCommand);

void BM_DebugLineWhileOff(benchmark::State &state) {
  test::TestNode t;
  for (auto _ : state) LOG_D(t.node, "init if_array[%d].name = %s", 1, "eth0.1");
}
BENCHMARK(BM_DebugLineWhileOff);

}  // namespace
}  // namespace portelect
