/*
 * Builds JSON text piece by piece in a caller's buffer. Each value first passes through separator,
 * which adds the comma and key, and all text ends up in put, which keeps the buffer terminated.
 * The first failure clears ok_, after which nothing more is written, so callers can check ok()
 * once at the end.
 */
#include "src/core/json_writer.h"

#include <cstdio>
#include <cstring>

namespace portelect {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(const unsigned char *s, size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first so that s[1] is not read past the end of a cut sequence.
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (!continuation(s[i])) return 0;
  return len;
}

}  // namespace

JsonWriter::JsonWriter(char *buf, size_t cap) : buf_(buf), cap_(cap), ok_(cap > 0) {
  if (ok_) buf_[0] = '\0';
}

void JsonWriter::put(char c) {
  if (!ok_) return;
  // Keeps one byte for the terminator: a cap of 4 holds three characters, and the fourth clears
  // ok_.
  if (len_ + 1 >= cap_) {
    ok_ = false;
    return;
  }
  buf_[len_++] = c;
  buf_[len_] = '\0';
}

void JsonWriter::put(const char *text) {
  while (*text) put(*text++);
}

void JsonWriter::separator(const char *key) {
  if (depth_ > 0) {
    if (!first_[depth_]) put(',');
    first_[depth_] = false;
  }
  if (key) {
    quoted(key, std::strlen(key));
    put(':');
  }
}

void JsonWriter::open(const char *key, char bracket) {
  separator(key);
  put(bracket);
  if (depth_ == kMaxDepth) {
    ok_ = false;
    return;
  }
  // Marks the new level as empty, even if an earlier container used the same depth. The parent's
  // mark was already cleared by separator, so close need not touch it.
  first_[++depth_] = true;
}

void JsonWriter::close(char bracket) {
  if (depth_ > 0) --depth_;
  put(bracket);
}

void JsonWriter::string(const char *key, const char *value, size_t max) {
  separator(key);
  quoted(value ? value : "", value ? strnlen(value, max) : 0);
}

void JsonWriter::integer(const char *key, long value) {
  separator(key);
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%ld", value);
  put(digits);
}

void JsonWriter::boolean(const char *key, bool value) {
  separator(key);
  put(value ? "true" : "false");
}

void JsonWriter::quoted(const char *text, size_t n) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  put('"');
  for (size_t i = 0; i < n && ok_;) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      put('\\');
      put(static_cast<char>(c));
    } else if (c == '\n') {
      put("\\n");
    } else if (c == '\r') {
      put("\\r");
    } else if (c == '\t') {
      put("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      put(esc);
    } else if (c >= 0x80) {
      const size_t len = utf8_sequence(s + i, n - i);
      if (len == 0) {
        // Only one byte is skipped, so reading resumes at the next one: E2 82 41 gives two
        // replacements and then A.
        put("\\ufffd");
        ++i;
        continue;
      }
      for (size_t k = 0; k < len; ++k) put(static_cast<char>(s[i + k]));
      i += len;
      continue;
    } else {
      put(static_cast<char>(c));
    }
    ++i;
  }
  put('"');
}

}  // namespace portelect
