#!/bin/sh
# Whole-process figures of the unmodified portElect binary on the simulated
# node (sim/, scenario "measure"), in the steady state of a DHCP uplink on
# port 2, and the resident size of the real core over 1,000 cycles on the
# test doubles (bench/node_rss_bench.cpp). Prints each figure, where it
# comes from, its target and pass/fail; exits 1 when a target is missed.
# The daemon's own CPU per cycle is set against two floors, measured cycle
# by cycle, interleaved with the daemon's own cycles: a bare program
# (bench/cycle_floor.c) that does the work a steady cycle must do (the
# commands of one traced cycle, run the same way, the configuration reads
# and the two bus status queries on the libraries of the daemon's backend,
# the layout check's sysfs links and flag requests, the ARP table's read)
# and nothing else, and the same program running the commands alone.
#
#   bench/measure-node.sh [--build DIR] [--seconds N] [--windows N]
#                         [--trace-seconds N] [--daemon-build DIR]
#
#   --seconds        each untraced window on the node (default 180, 36
#                    cycles): CPU times per cycle of the daemon and the floors
#                    (/proc/PID/task/*/schedstat), VmRSS every 5 s
#   --windows        untraced windows, one after the other (default 3): the
#                    ratios are given per window, with their spread
#   --trace-seconds  strace -f window before them (default 30): spawns, execs,
#                    the event loop's waits, file opens, bus connections
#   --daemon-build   the daemon and the floor program of that build: a cross
#                    build such as build-mips under the emulator it names, or
#                    a build on the OpenWrt libraries (build-openwrt)
#   --keep FILE      keeps the raw figures there (the floor's records per period)
#
# The daemon has no knob for its 5-second cycle, so 1,000 cycles on the node
# would take 83 minutes: the node's RSS growth is measured over the cycles
# of the windows and extrapolated to 1,000, and the same 1,000 cycles are run
# in full on the doubles. Needs root (or user namespaces), strace and a
# build with -DPORTELECT_BENCH=ON (made here when missing).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
seconds=180
windows=3
trace_seconds=30
daemon_build=""
keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --trace-seconds) trace_seconds=$2; shift 2 ;;
    --daemon-build) daemon_build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "measure-node.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v strace >/dev/null || { echo "measure-node.sh: strace is missing (scripts/setup.sh installs it)" >&2; exit 2; }

if [ ! -x "$build/bench/portelect_bench" ] || [ ! -x "$build/portElect" ]; then
  cmake -S "$top" -B "$build" -DPORTELECT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target portElect sim uci ubus ubusd portelect_bench >/dev/null
if [ -n "$daemon_build" ]; then
  daemon_build=$(cd "$daemon_build" && pwd)
  cmake --build "$daemon_build" -j2 --target portElect sim >/dev/null
fi

out=$(mktemp "${TMPDIR:-/tmp}/portelect-measure.XXXXXX")
log=$(mktemp "${TMPDIR:-/tmp}/portelect-measure.XXXXXX")
json=$(mktemp "${TMPDIR:-/tmp}/portelect-measure.XXXXXX")
trace=$(mktemp "${TMPDIR:-/tmp}/portelect-measure.XXXXXX")
trap 'rm -f "$out" "$log" "$json" "$trace"' EXIT

untraced=$((seconds * windows))
echo "measure-node: simulated node, $windows x ${seconds}s untraced + ${trace_seconds}s traced (about $(((untraced + trace_seconds + 90) / 60)) minutes)"
if ! MEASURE_SECONDS=$seconds MEASURE_WINDOWS=$windows MEASURE_TRACE_SECONDS=$trace_seconds \
  MEASURE_OUT=$out MEASURE_TRACE=$trace \
  MEASURE_AWK=$top/bench/trace-cycles.awk \
  "$top/sim/run.sh" --build "$build" ${daemon_build:+--daemon-build "$daemon_build"} \
    --timeout $((untraced + trace_seconds + 240)) measure >"$log" 2>&1; then
  cat "$log"
  echo "measure-node: the node run failed" >&2
  exit 1
fi
[ -z "$keep" ] || cp "$out" "$keep"
echo "measure-node: 1,000 cycles of the core on the doubles"
"$build/bench/portelect_bench" --benchmark_filter='BM_RssOver1000' --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

# counter NAME BENCHMARK: a counter of one benchmark from the JSON report.
counter() {
  awk -v want="$2" -v key="\"$1\":" '
    /"name":/ { inb = index($0, "\"" want "\"") > 0 }
    inb && index($0, key) { v = $0; sub(/.*: */, "", v); sub(/,.*/, "", v); printf "%d\n", v + 0; exit }
  ' "$json"
}

emulated=0
[ -n "$daemon_build" ] && [ -f "$daemon_build/sim/emulator" ] && emulated=1
awk -v emulated=$emulated -v steady_growth="$(counter rss_growth_kib BM_RssOver1000SteadyCycles/iterations:1)" \
    -v steady_up="$(counter up_cycles BM_RssOver1000SteadyCycles/iterations:1)" \
    -v flap_growth="$(counter rss_growth_kib BM_RssOver1000FlappingCycles/iterations:1)" \
    -v flap_up="$(counter up_cycles BM_RssOver1000FlappingCycles/iterations:1)" '
  BEGIN { FS = "=" }
  { v[$1] = substr($0, length($1) + 2) }
  function row(src, what, fig, target, ok) {
    printf "  %-9s %-46s %-22s %-18s %s\n", src, what, fig, target, ok ? "PASS" : "FAIL"
    if (!ok) failed++
  }
  function median(a, k, i, j, t) {
    for (i = 2; i <= k; i++)
      for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k == 0 ? 0 : k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  function info(src, what, fig) { printf "  %-9s %-46s %s\n", src, what, fig }
  # Under an emulator the absolute CPU and memory figures are the emulator'"'"'s:
  # shown against their targets, not counted.
  function absolute(src, what, fig, target, ok) {
    if (!emulated) { row(src, what, fig, target, ok); return }
    printf "  %-9s %-46s %-22s %-18s %s\n", src, what, fig, target, "(emulated)"
  }
  END {
    n = v["cycles"] + 0
    split(v["ticks_start"], a, " "); split(v["ticks_end"], b, " ")
    own_ticks = (b[1] + b[2]) - (a[1] + a[2])
    child_ticks = (b[3] + b[4]) - (a[3] + a[4])
    own_ms = v["runtime_ms_end"] - v["runtime_ms_start"]
    # The floor'"'"'s records, one per period: the daemon'"'"'s cycle, the whole
    # floor'"'"'s and the commands-only floor'"'"'s, own CPU in ns; and the record
    # count at each window'"'"'s edges.
    nr = split(v["floor_records"], rec, ",")
    nw = split(v["window_marks"], mark, " ") - 1
    for (w = 1; w <= nw; w++) {
      n3 = 0
      for (i = mark[w] + 1; i <= mark[w + 1] && i <= nr; i++) {
        split(rec[i], r, " ")
        if (r[2] < 0 || r[3] <= 0 || r[4] <= 0) continue
        n3++; d3[n3] = r[2]; f3[n3] = r[3]; c3[n3] = r[4]
        ka++; su += r[5]; sfi += r[6]; sst += r[7]
      }
      for (j = 1; j <= n3; j++) { t1[j] = d3[j]; t2[j] = f3[j]; t3[j] = c3[j] }
      md = median(t1, n3); mfl = median(t2, n3); mcm = median(t3, n3)
      # All periods, and the verdict'"'"'s: without the periods in which one of
      # the three cycles took more than twice its median (one disturbed
      # alone, by a burst of the machine'"'"'s other work, moves a window'"'"'s sum
      # by a fifth; one that hits all three moves no ratio and stays).
      ad = af = ac = sd[w] = sf[w] = sc[w] = k[w] = 0
      for (j = 1; j <= n3; j++) {
        ad += d3[j]; af += f3[j]; ac += c3[j]
        if (d3[j] > 2 * md || f3[j] > 2 * mfl || c3[j] > 2 * mcm) continue
        k[w]++; sd[w] += d3[j]; sf[w] += f3[j]; sc[w] += c3[j]
      }
      all[w] = n3
      af_r[w] = af > 0 ? ad / af : 0; ac_r[w] = ac > 0 ? ad / ac : 0
      wf[w] = sf[w] > 0 ? sd[w] / sf[w] : 0
      wc[w] = sc[w] > 0 ? sd[w] / sc[w] : 0
      if (w == 1 || wf[w] < wf_lo) wf_lo = wf[w]; if (w == 1 || wf[w] > wf_hi) wf_hi = wf[w]
      if (w == 1 || wc[w] < wc_lo) wc_lo = wc[w]; if (w == 1 || wc[w] > wc_hi) wc_hi = wc[w]
      if (w == 1 || af_r[w] < af_lo) af_lo = af_r[w]; if (w == 1 || af_r[w] > af_hi) af_hi = af_r[w]
      if (w == 1 || ac_r[w] < ac_lo) ac_lo = ac_r[w]; if (w == 1 || ac_r[w] > ac_hi) ac_hi = ac_r[w]
    }
    child_ms = child_ticks * 10
    ports = v["ports"] + 0
    # The commands a steady cycle must run: per port its link query, the
    # folder and the carrier file; and lanv6 held down while IPv6 is off.
    must = 3 * ports + 1
    nc = split(v["cycle_commands"], cmd, / \| /)
    bad = ""; np = 0; nm = 0; ne = 0; nl = 0
    for (i = 1; i <= nc; i++) {
      c = cmd[i]
      if (c ~ /^sh \/usr\/lib\/portElect\/port_detect\.sh [0-9]+$/) np++
      else if (c ~ /^mkdir -p \/tmp\/net\/[^ ]+$/) nm++
      else if (c ~ /^echo [01] > \/tmp\/net\/[^ ]+\/carrier$/) ne++
      else if (c == "ubus call network.interface.lanv6 down") nl++
      else bad = bad " [" c "]"
    }
    cmds_ok = bad == "" && np == ports && nm == ports && ne == ports && nl == 1
    split(v["rss_series"], s, ",")
    ns = 0
    for (i = 1; (i in s) && s[i] != ""; i++) { split(s[i], p, " "); cyc[++ns] = p[1]; rss[ns] = p[2] }
    grow = ns > 1 ? rss[ns] - rss[1] : 0
    span = ns > 1 ? cyc[ns] - cyc[1] : 0
    # The rate to extrapolate is that of the second half: a page first touched
    # once (a code path taken for the first time) is not a growth rate.
    h = int((ns + 1) / 2)
    grow2 = ns > 2 ? rss[ns] - rss[h] : grow
    span2 = ns > 2 ? cyc[ns] - cyc[h] : span
    per1000 = span2 > 0 ? grow2 * 1000 / span2 : 0
    whole1000 = span > 0 ? grow * 1000 / span : 0

    print ""
    print "Sources: [node] the unmodified daemon on the simulated node, untraced windows (/proc/PID/stat,"
    print "         /proc/PID/sched, /proc/PID/status); [floor] bench/cycle_floor.c interleaved with it, cycle"
    print "         by cycle: the work a steady cycle must do (the traced cycle'"'"'s commands run the same way, the"
    print "         configuration reads, the two bus status queries, the layout check'"'"'s links and flags, the"
    print "         ARP table), and the commands alone, own CPU per cycle"
    print "         of each and of the daemon from schedstat; [strace] the same daemon under strace -f before;"
    print "         [doubles] the real core in-process on the test doubles (bench/node_rss_bench.cpp)."
    print ""
    printf "  %-9s %-46s %-22s %-18s %s\n", "source", "figure", "value", "target", "result"
    info("[node]", "steady cycles in the untraced window", n)
    info("[node]", "daemon own CPU per cycle (sched runtime)", sprintf("%.2f ms", n ? own_ms / n : 0))
    info("[node]", "daemon own CPU per cycle (utime+stime)", sprintf("%.2f ms", n ? own_ticks * 10 / n : 0))
    info("[node]", "  of which user, system (utime, stime)", sprintf("%.2f ms, %.2f ms", n ? (b[1] - a[1]) * 10 / n : 0, n ? (b[2] - a[2]) * 10 / n : 0))
    info("[node]", "commands CPU per cycle (cutime+cstime)", sprintf("%.2f ms", n ? child_ms / n : 0))
    share = own_ms + child_ms > 0 ? 100 * own_ms / (own_ms + child_ms) : 100
    absolute("[node]", "daemon share of a steady cycle CPU", sprintf("%.2f %%", share), "<= 5 %", n > 0 && share <= 5)
    for (w = 1; w <= nw; w++) {
      info("[floor]", sprintf("window %d: periods; daemon, floor, commands", w),
           sprintf("%d of %d; %.2f, %.2f, %.2f ms", k[w], all[w], k[w] ? sd[w] / k[w] / 1e6 : 0,
                   k[w] ? sf[w] / k[w] / 1e6 : 0, k[w] ? sc[w] / k[w] / 1e6 : 0))
      row("[floor]", sprintf("window %d: daemon over the floor", w), sprintf("%.3f", wf[w]), "<= 1.10",
          k[w] > 0 && wf[w] <= 1.10)
      row("[floor]", sprintf("window %d: daemon over the commands alone", w), sprintf("%.3f", wc[w]),
          "<= 1.25", k[w] > 0 && wc[w] <= 1.25)
      info("[floor]", "  all periods: over floor, commands", sprintf("%.3f, %.3f", af_r[w], ac_r[w]))
    }
    info("[floor]", "spread over the windows: floor, commands", sprintf("%.3f, %.3f (all periods %.3f, %.3f)",
         wf_hi - wf_lo, wc_hi - wc_lo, af_hi - af_lo, ac_hi - ac_lo))
    info("[floor]", "the floor'"'"'s reads per cycle: getters, files, bus",
         sprintf("%.0f, %.0f, %.0f us", ka ? su / ka / 1e3 : 0, ka ? sfi / ka / 1e3 : 0, ka ? sst / ka / 1e3 : 0))
    info("[strace]", "complete cycles traced", v["trace_cycles"])
    info("[strace]", "commands a steady cycle must run", must " (3 x " ports " ports + 1)")
    info("[strace]", "shell commands run per cycle (min..max)", v["shell_commands_per_cycle_min"] ".." v["shell_commands_per_cycle_max"])
    row("[strace]", "processes spawned per cycle (min..max)", v["spawns_per_cycle_min"] ".." v["spawns_per_cycle_max"], "= " must ", no more",
        v["trace_cycles"] > 0 && v["spawns_per_cycle_min"] == must && v["spawns_per_cycle_max"] == must)
    row("[strace]", "spawns that are not /bin/sh -c", v["non_shell_spawns"] v["non_shell_spawn_list"], "0", v["non_shell_spawns"] == 0)
    row("[strace]", "commands are the ones the cycle must run", cmds_ok ? "yes" : "no" bad, "yes", cmds_ok)
    row("[strace]", "event-loop wake-ups per idle gap (min..max)", v["loop_waits_per_cycle_min"] ".." v["loop_waits_per_cycle_max"], "1",
        v["trace_cycles"] > 0 && v["loop_waits_per_cycle_min"] == 1 && v["loop_waits_per_cycle_max"] == 1)
    row("[strace]", "other sleeps or waits outside the loop", v["other_waits_total"], "0", v["other_waits_total"] == 0)
    info("[strace]", "bus status polls inside the cycles (total)", v["client_polls_total"])
    info("[strace]", "bus connections per cycle (min..max)", v["bus_connections_per_cycle_min"] ".." v["bus_connections_per_cycle_max"])
    info("[strace]", "files opened to read per cycle (min..max)", v["file_reads_per_cycle_min"] ".." v["file_reads_per_cycle_max"])
    info("[strace]", "files opened to write per cycle (min..max)", v["file_writes_per_cycle_min"] ".." v["file_writes_per_cycle_max"])
    row("[strace]", "files read more than once in a cycle", v["file_reads_repeated"] == "" ? "none" : v["file_reads_repeated"], "none",
        v["trace_cycles"] > 0 && v["file_reads_repeated"] == "")
    info("[node]", "steady RSS (first, last sample)", rss[1] " KiB, " rss[ns] " KiB")
    row("[node]", "RSS growth over the whole window", grow " KiB over " span " cycles", "<= 64 KiB", ns > 1 && span > 0 && grow <= 64)
    info("[node]", "  the same rate over 1,000 cycles", sprintf("%.0f KiB", whole1000))
    info("[node]", "RSS growth over the second half of the window", grow2 " KiB over " span2 " cycles")
    if (span2 >= 50) {
      row("[node]", "rate of the second half over 1,000 cycles", sprintf("%.0f KiB", per1000), "<= 64 KiB", per1000 <= 64)
    } else {
      # one 4 KiB page in a few cycles says nothing about a rate
      printf "  %-9s %-46s %-22s %-18s %s\n", "[node]", "rate of the second half over 1,000 cycles", sprintf("%.0f KiB", per1000), "<= 64 KiB", "SHORT"
      short = 1
    }
    absolute("[node]", "peak RSS (VmHWM)", v["vmhwm_kib"] " KiB", "<= 4096 KiB", v["vmhwm_kib"] + 0 > 0 && v["vmhwm_kib"] + 0 <= 4096)
    row("[node]", "open descriptors between cycles, start, end", v["fds_start"] ", " v["fds_end"], "no growth", v["fds_end"] + 0 <= v["fds_start"] + 0)
    row("[doubles]", "RSS growth, 1,000 steady UP cycles", steady_growth " KiB (" steady_up " UP)", "<= 64 KiB", steady_up == 1000 && steady_growth <= 64)
    row("[doubles]", "RSS growth, 1,000 cycles, flap every 10", flap_growth " KiB (" flap_up " UP)", "<= 64 KiB", flap_up > 0 && flap_growth <= 64)
    print ""
    print "One cycle'"'"'s commands: " v["cycle_commands"]
    print "One cycle'"'"'s files read: " v["file_reads_list"]
    print "One cycle'"'"'s files written: " v["file_writes_list"]
    print "The floor program'"'"'s steps: " v["floor_steps"]
    if (failed) { print "RESULT: " failed " target(s) missed"; exit 1 }
    if (short) { print "RESULT: every target met that the window can tell; the RSS rate needs 100 cycles or more (windows of 500 s in all)"; exit 0 }
    print "RESULT: every target met"
  }
' "$out"
