// Bounded copies and the C-style number readings shared by the readers of
// configuration, ubus replies and state files.
#pragma once

#include <cstddef>

namespace portelect {

// Copies at most cap - 1 bytes of src into dst and zero-fills the rest, so dst
// is always terminated and keeps nothing of what it held. Nothing when cap is 0.
void copy_bounded(char *dst, size_t cap, const char *src);

// atoi as glibc has it: leading blanks and a sign allowed, conversion stops at
// the first non-digit, 0 when there is no digit; past int range, INT_MAX or
// INT_MIN on every CPU.
int atoi_like(const char *s);

// The leading decimal integer of s (leading blanks and a sign allowed). False,
// with *out untouched, when s does not begin with one.
bool leading_int(const char *s, long *out);

}  // namespace portelect
