// Shell command runners. Commands are formatted into a cleared 128-byte
// buffer. String arguments are values from outside the daemon and are always
// shell-quoted; the daemon's own fixed strings belong in the format itself or
// are wrapped in Raw. Integers are inserted as they are. A line that does not
// fit its bound is never run cut: it is refused with a level-0 line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "portelect/node.h"

namespace portelect {

constexpr size_t CMD_BUF_SIZE = 128;
constexpr size_t CMD_BOUND = 127;      // at most 126 characters
constexpr size_t CMD_BOUND_128 = 128;  // at most 127 characters

// One of the daemon's own fixed strings, inserted without quoting.
struct Raw {
  const char *text;
};

// Single-quotes value for /bin/sh: ' becomes '\''.
std::string shell_quote(std::string_view value);

namespace detail {
struct CmdArg {
  enum Kind { kInt, kUInt, kStr, kRaw } kind;
  long long i;
  const char *s;
};
inline CmdArg cmd_arg(int v) { return {CmdArg::kInt, v, nullptr}; }
inline CmdArg cmd_arg(long v) { return {CmdArg::kInt, v, nullptr}; }
inline CmdArg cmd_arg(unsigned v) { return {CmdArg::kUInt, static_cast<long long>(v), nullptr}; }
inline CmdArg cmd_arg(const char *v) { return {CmdArg::kStr, 0, v ? v : ""}; }
inline CmdArg cmd_arg(const std::string &v) { return {CmdArg::kStr, 0, v.c_str()}; }
inline CmdArg cmd_arg(Raw v) { return {CmdArg::kRaw, 0, v.text ? v.text : ""}; }

// Formats into out. Conversions: %s (quoted string or Raw), %d, %u, %x, %%.
// Returns false on a conversion that does not match its argument.
bool format_command(std::string &out, const char *fmt, const CmdArg *args, size_t count);

// Formats into buf (CMD_BUF_SIZE bytes, cleared first) under bound. 0, or -1
// when the line does not fit (logged, buf left empty).
int format_into(Node &node, char *buf, size_t bound, const char *fmt, const CmdArg *args,
                size_t count);
}  // namespace detail

// Runs an already formatted line: the wait status, -1 when the shell could not
// be started.
int run_line(Node &node, const char *line);
// Starts an already formatted line for reading; null when it cannot start.
std::unique_ptr<CommandStream> read_line(Node &node, const char *line);

// Formats into the caller's 128-byte buffer: 0, or -1 when refused.
template <typename... A>
int cmd_format(Node &node, char *buf, size_t bound, const char *fmt, const A &...a) {
  const detail::CmdArg args[] = {detail::cmd_arg(a)..., detail::CmdArg{detail::CmdArg::kRaw, 0, ""}};
  return detail::format_into(node, buf, bound, fmt, args, sizeof...(A));
}

template <typename... A>
int run_cmd_bound(Node &node, size_t bound, const char *fmt, const A &...a) {
  char buf[CMD_BUF_SIZE];
  if (cmd_format(node, buf, bound, fmt, a...) != 0) return -1;
  return run_line(node, buf);
}

template <typename... A>
std::unique_ptr<CommandStream> read_cmd_bound(Node &node, size_t bound, const char *fmt,
                                              const A &...a) {
  char buf[CMD_BUF_SIZE];
  if (cmd_format(node, buf, bound, fmt, a...) != 0) return nullptr;
  return read_line(node, buf);
}

template <typename... A>
int run_cmd(Node &node, const char *fmt, const A &...a) {
  return run_cmd_bound(node, CMD_BOUND, fmt, a...);
}

template <typename... A>
std::unique_ptr<CommandStream> read_cmd(Node &node, const char *fmt, const A &...a) {
  return read_cmd_bound(node, CMD_BOUND, fmt, a...);
}

}  // namespace portelect
