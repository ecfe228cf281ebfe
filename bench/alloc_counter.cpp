// The malloc hook of the benchmark binary. glibc's allocator is reached
// through its __libc_ entry points, so the definitions here interpose on
// every caller in the process (libstdc++'s operator new, json-c, ...).
#include "alloc_counter.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define PORTELECT_ALLOC_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define PORTELECT_ALLOC_HOOK 0
#endif
#endif
#ifndef PORTELECT_ALLOC_HOOK
#define PORTELECT_ALLOC_HOOK 1
#endif

namespace portelect::bench {
namespace {
// The benchmarks run on one thread; plain counters keep the hook cheap.
AllocCounts counts;
int doubles_depth = 0;

inline void count(size_t bytes) {
  ++counts.calls;
  counts.bytes += bytes;
  if (doubles_depth > 0) ++counts.doubles_calls;
}
}  // namespace

bool alloc_counting_enabled() { return PORTELECT_ALLOC_HOOK != 0; }
AllocCounts alloc_counts() { return counts; }

DoublesScope::DoublesScope() { ++doubles_depth; }
DoublesScope::~DoublesScope() { --doubles_depth; }
DaemonScope::DaemonScope() : saved_(doubles_depth) { doubles_depth = 0; }
DaemonScope::~DaemonScope() { doubles_depth = saved_; }

}  // namespace portelect::bench

#if PORTELECT_ALLOC_HOOK
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t size) {
  portelect::bench::count(size);
  return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) {
  portelect::bench::count(n * size);
  return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size) {
  portelect::bench::count(size);
  return __libc_realloc(p, size);
}
}
#endif
