// Heap allocations made by this process, counted by the malloc hook of the
// benchmark binary (malloc, calloc and realloc: operator new and json-c both
// land there). Allocations made while a DoublesScope is open are counted
// apart, so a benchmark can tell the daemon's own share from the doubles'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace portelect::bench {

struct AllocCounts {
  uint64_t calls = 0;  // every allocation
  uint64_t bytes = 0;
  uint64_t doubles_calls = 0;  // those made inside a DoublesScope
};

// False when the hook is not in place (sanitizer builds bring their own).
bool alloc_counting_enabled();
AllocCounts alloc_counts();

class DoublesScope {
 public:
  DoublesScope();
  ~DoublesScope();
  DoublesScope(const DoublesScope &) = delete;
  DoublesScope &operator=(const DoublesScope &) = delete;
};

// Undoes an enclosing DoublesScope, for daemon code called back from a double.
class DaemonScope {
 public:
  DaemonScope();
  ~DaemonScope();
  DaemonScope(const DaemonScope &) = delete;
  DaemonScope &operator=(const DaemonScope &) = delete;

 private:
  int saved_;
};

}  // namespace portelect::bench
