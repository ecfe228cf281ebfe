#include "src/config/text_util.h"

#include <cstdlib>
#include <cstring>

namespace portelect {

void copy_bounded(char *dst, size_t cap, const char *src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, cap - n);
}

int atoi_like(const char *s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

bool leading_int(const char *s, long *out) {
  char *end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s) return false;
  *out = v;
  return true;
}

}  // namespace portelect
