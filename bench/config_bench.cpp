// The configuration getters on the standard 4-port board: each call reads
// its value afresh through a UCI context of its own. Counters per call: heap
// allocations and bytes.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "bench_node.h"
#include "portelect/config.h"
#include "portelect/ports.h"

namespace portelect::bench {
namespace {

using Getter = void (*)(Node &);

// Registered once per getter. The board and the extra config files are set up before the loop, so
// neither the timing nor the counters include them. The two snapshots of alloc_counts() bracket
// the loop alone, and their difference is divided by the iteration count.
void BM_Getter(benchmark::State &state, Getter getter) {
  BenchNode b;
  test::BoardOptions o;
  o.isp_vlan = true;  // network.vlan.* present, so the number getters find values
  test::write_board(b.t, o);
  b.t.root.write("/etc/config/network_sync",
                 "config interface 'wan'\n\toption wan_type 'dhcp'\n\n"
                 "config interface 'wanv6'\n\toption wan_type 'dhcpv6'\n");
  b.t.root.write("/etc/config/protocol", "config proto 'wanv6'\n\toption enable 'on'\n");
  // The interface table caps at the board's port count, which comes first.
  b.node.ports.interface_profile.eth_port_num = 4;
  // Taken after the last setup write; an earlier snapshot would charge building the board to the
  // getter.
  const AllocCounts before = alloc_counts();
  for (auto _ : state) {
    getter(b.node);
    // Runs inside the loop, so its time is part of each figure.
    b.forget_records();
  }
  // Read before the label and counters are set, since the strings and map entries these create may
  // allocate as well.
  const AllocCounts after = alloc_counts();
  using benchmark::Counter;
  if (!alloc_counting_enabled()) state.SetLabel("allocation counting off");
  // kAvgIterations divides by the iterations run: 3000 calls over 1000 iterations show as 3. The
  // doubles' calls are not subtracted here.
  state.counters["allocs"] =
      Counter(static_cast<double>(after.calls - before.calls), Counter::kAvgIterations);
  state.counters["bytes"] =
      Counter(static_cast<double>(after.bytes - before.bytes), Counter::kAvgIterations);
}

// These wrappers give getters of differing signatures the one Getter shape that BM_Getter takes.
// Each supplies fresh zeroed output storage on every call, so no result carries over to the next
// iteration, and DoNotOptimize keeps the returned value alive.
void wan_type(Node &n) {
  char buf[16] = {};
  benchmark::DoNotOptimize(uci_get_wan_type(n, buf));
}
void wanv6_type(Node &n) {
  char buf[32] = {};
  benchmark::DoNotOptimize(uci_get_wanv6_type(n, buf));
}
void wanv6_enable(Node &n) {
  char buf[16] = {};
  benchmark::DoNotOptimize(uci_get_wanv6_enable(n, buf));
}
// Passes the buffer's size along, which wan_type and its like do not.
void detect_mode(Node &n) {
  char buf[16] = {};
  benchmark::DoNotOptimize(uci_get_detect_mode(n, buf, sizeof(buf)));
}
void wan_name(Node &n) {
  char buf[16] = {};
  benchmark::DoNotOptimize(uci_get_wan_name(n, buf));
}
void vlan_enable(Node &n) { benchmark::DoNotOptimize(uci_get_vlan_enable(n)); }
void vlan_id(Node &n) { benchmark::DoNotOptimize(uci_get_vlan_id(n)); }
void vlan_priority(Node &n) { benchmark::DoNotOptimize(uci_get_vlan_priority(n)); }
void guest_enable(Node &n) { benchmark::DoNotOptimize(uci_get_guest_enable(n)); }
// Clearing all IF_ARRAY_MAX entries happens on each call and is timed with the getter.
void detect_ifs(Node &n) {
  if_info table[IF_ARRAY_MAX] = {};
  int count = 0;
  benchmark::DoNotOptimize(uci_get_detect_ifs(n, table, &count));
}
void detect_path(Node &n) {
  char buf[128] = {};
  // The cast makes the last argument a const char * null pointer; a bare nullptr has a type of its
  // own.
  benchmark::DoNotOptimize(
      uci_get_detect_path(n, "detect_mod", buf, 128, static_cast<const char *>(nullptr)));
}
void wanname_and_lanname(Node &n) {
  char wan[16] = {}, lan[16] = {};
  benchmark::DoNotOptimize(uci_get_wanname_and_lanname(n, wan, lan));
}
void cpu_ports(Node &n) {
  int wan = 0, lan = 0;
  benchmark::DoNotOptimize(uci_get_cpu_ports(n, &wan, &lan));
}
// Both arrays hold IF_ARRAY_MAX entries and the same constant is passed as the last argument, so
// the three must change together.
void profile_ports(Node &n) {
  char names[IF_ARRAY_MAX][IFNAME_SIZE] = {};
  int ids[IF_ARRAY_MAX] = {};
  int count = 0;
  benchmark::DoNotOptimize(
      uci_get_profile_ethname_and_ports_and_num(n, names, ids, &count, IF_ARRAY_MAX));
}
void eth_has_neigh(Node &n) { benchmark::DoNotOptimize(uciGetEthHasNeigh(n)); }

// The second argument only names the case, reported as BM_Getter/uci_get_wan_type; the third is
// the wrapper that runs.
BENCHMARK_CAPTURE(BM_Getter, uci_get_wan_type, wan_type);
BENCHMARK_CAPTURE(BM_Getter, uci_get_wanv6_type, wanv6_type);
BENCHMARK_CAPTURE(BM_Getter, uci_get_wanv6_enable, wanv6_enable);
BENCHMARK_CAPTURE(BM_Getter, uci_get_detect_mode, detect_mode);
BENCHMARK_CAPTURE(BM_Getter, uci_get_wan_name, wan_name);
BENCHMARK_CAPTURE(BM_Getter, uci_get_vlan_enable, vlan_enable);
BENCHMARK_CAPTURE(BM_Getter, uci_get_vlan_id, vlan_id);
BENCHMARK_CAPTURE(BM_Getter, uci_get_vlan_priority, vlan_priority);
BENCHMARK_CAPTURE(BM_Getter, uci_get_guest_enable_absent, guest_enable);
BENCHMARK_CAPTURE(BM_Getter, uci_get_detect_ifs, detect_ifs);
BENCHMARK_CAPTURE(BM_Getter, uci_get_detect_path, detect_path);
BENCHMARK_CAPTURE(BM_Getter, uci_get_wanname_and_lanname, wanname_and_lanname);
BENCHMARK_CAPTURE(BM_Getter, uci_get_cpu_ports, cpu_ports);
BENCHMARK_CAPTURE(BM_Getter, uci_get_profile_ethname_and_ports_and_num, profile_ports);
BENCHMARK_CAPTURE(BM_Getter, uciGetEthHasNeigh_absent, eth_has_neigh);

}  // namespace
}  // namespace portelect::bench
