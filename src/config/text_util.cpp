#include "src/config/text_util.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace portelect {

void copy_bounded(char *dst, size_t cap, const char *src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, cap - n);
}

// Read as long long and clamped to int, so a number past int range gives the
// same value on every CPU (with a 32-bit long, glibc's atoi clamps; with a
// 64-bit one it would keep the low 32 bits: 4294967298 became 2).
int atoi_like(const char *s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool leading_int(const char *s, long *out) {
  char *end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s) return false;
  *out = v;
  return true;
}

}  // namespace portelect
