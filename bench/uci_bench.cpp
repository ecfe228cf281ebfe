// The host UCI engine on a large package: parsing 2,000 sections and
// 10,000 lookups by name and by type index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/uci/uci_config.h"
#include "platform/host/uci/uci_context.h"

namespace portelect {
namespace {

// 1500 + 500 gives the 2,000 sections, and lookup_paths() reduces its indices modulo these two, so
// each path it builds exists. The benchmark names repeat the totals and must be kept in step by
// hand.
constexpr int kNamed = 1500;
constexpr int kAnonymous = 500;
constexpr int kLookups = 10000;

// 1,500 named interfaces and 500 anonymous routes, as a big network file.
std::string big_package() {
  std::string text;
  for (int i = 0; i < kNamed; ++i) {
    text += "config interface 'if" + std::to_string(i) + "'\n";
    text += "\toption ifname 'eth0." + std::to_string(i) + "'\n";
    text += "\toption proto 'static'\n";
    // The index is spread over two octets to keep each address distinct and in range: 1499 gives
    // 10.5.219.1.
    text +=
        "\toption ipaddr '10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1'\n";
    text += "\tlist dns '8.8.8.8'\n\tlist dns '1.1.1.1'\n\n";
  }
  for (int i = 0; i < kAnonymous; ++i) {
    // With no section name, a route can only be reached by its position, as in @route[14].
    text += "config route\n";
    text += "\toption target '172.16." + std::to_string(i % 256) + ".0'\n";
    text += "\toption gateway \"10.0.0." + std::to_string(i % 250 + 1) + "\"\n\n";
  }
  return text;
}

// Two lookups of three by section name, one by type index.
std::vector<std::string> lookup_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < kLookups; ++i) {
    // Strides of 7 and 13 scatter the accesses instead of walking the file in order: i = 2 asks
    // for @route[14], i = 100 for if1300, and i = 200 wraps from 1400 to @route[400].
    if (i % 3 == 2)
      paths.push_back("network.@route[" + std::to_string((i * 7) % kAnonymous) + "].target");
    else
      paths.push_back("network.if" + std::to_string((i * 13) % kNamed) + ".ipaddr");
  }
  return paths;
}

class BigRoot {
 public:
  BigRoot() {
    // mkdtemp replaces the X's in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "uci-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    std::filesystem::create_directories(path_ + "/etc/config");
    // The temporary stream is flushed and closed at the end of this statement, before a benchmark
    // opens the file.
    std::ofstream(path_ + "/etc/config/network") << big_package();
  }
  ~BigRoot() {
    // With an error code, a failed removal is not thrown as a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

void BM_UciParse2000Sections(benchmark::State &state) {
  BigRoot root;
  for (auto _ : state) {
    // A new context each time starts with no package loaded, so each iteration parses the file;
    // creating and destroying the context is timed too.
    uci::UciContext ctx(root.path());
    uci::Package *p = nullptr;
    if (ctx.load("network", &p) != uci::kOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_UciParse2000Sections)->Unit(benchmark::kMillisecond);

void BM_UciLookup10000(benchmark::State &state) {
  BigRoot root;
  // Paths and context are made before the loop, which keeps string building out of the timing.
  const std::vector<std::string> paths = lookup_paths();
  uci::UciContext ctx(root.path());
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string &path : paths) {
      uci::Ptr ptr;
      if (ctx.lookup(path, ptr) == uci::kOk && ptr.complete) found++;
    }
    // Every path names an existing option, so a lower count means that failed lookups were being
    // timed.
    if (found != paths.size()) state.SkipWithError("lookup missed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UciLookup10000)->Unit(benchmark::kMillisecond);

// The same lookups through the Config interface, as the daemon's getters
// make them (the value is copied out).
void BM_UciConfigLookup10000(benchmark::State &state) {
  BigRoot root;
  const std::vector<std::string> paths = lookup_paths();
  auto config = make_uci_config(root.path());
  // Declared after config, so it is destroyed first.
  auto ctx = config->alloc_context();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string &path : paths)
      if (ctx->lookup(path).status == LookupStatus::Found) found++;
    if (found != paths.size()) state.SkipWithError("lookup missed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UciConfigLookup10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace portelect
