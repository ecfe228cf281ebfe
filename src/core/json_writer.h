// JSON text written into a fixed buffer, without allocating. Strings that
// come from outside (configuration, bus replies) always come out as valid
// JSON: quotes, backslashes and control bytes are escaped, and bytes that do
// not form UTF-8 are replaced by U+FFFD.
#pragma once

#include <cstddef>

namespace portelect {

class JsonWriter {
 public:
  JsonWriter(char *buf, size_t cap);

  // Containers; key is null for the top level and inside arrays.
  void begin_object(const char *key = nullptr) { open(key, '{'); }
  void end_object() { close('}'); }
  void begin_array(const char *key) { open(key, '['); }
  void end_array() { close(']'); }

  // value holds at most max bytes, terminated or not (fixed-size fields).
  void string(const char *key, const char *value, size_t max);
  void integer(const char *key, long value);
  void boolean(const char *key, bool value);

  // False once the text did not fit: the buffer then holds no usable JSON.
  bool ok() const { return ok_; }
  size_t size() const { return len_; }

 private:
  static constexpr int kMaxDepth = 8;
  void open(const char *key, char bracket);
  void close(char bracket);
  void separator(const char *key);
  void quoted(const char *text, size_t max);
  void put(char c);
  void put(const char *text);

  char *buf_;
  size_t cap_;
  size_t len_ = 0;
  bool ok_;
  int depth_ = 0;
  bool first_[kMaxDepth + 1] = {};
};

}  // namespace portelect
