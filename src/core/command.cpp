#include "portelect/command.h"

#include <cstdio>
#include <cstring>

#include "portelect/log.h"

namespace portelect {

namespace {

// A line in a fixed buffer: what does not fit is counted, not written, so an
// overlong line is still known by its length. Spares every command a heap
// copy of its line.
class BoundedLine {
 public:
  BoundedLine(char *buf, size_t cap) : buf_(buf), cap_(cap) {}
  void push_back(char c) {
    if (len_ < cap_) buf_[len_] = c;
    ++len_;
  }
  void append(const char *s) { append(s, std::strlen(s)); }
  // What fits is copied at once; the rest only counted.
  void append(const char *s, size_t n) {
    if (len_ < cap_) std::memcpy(buf_ + len_, s, n < cap_ - len_ ? n : cap_ - len_);
    len_ += n;
  }
  size_t size() const { return len_; }

 private:
  char *buf_;
  size_t cap_;
  size_t len_ = 0;
};

class StringLine {
 public:
  explicit StringLine(std::string &out) : out_(out) {}
  void push_back(char c) { out_.push_back(c); }
  void append(const char *s) { out_.append(s); }
  void append(const char *s, size_t n) { out_.append(s, n); }

 private:
  std::string &out_;
};

// Runs without a quote are copied whole: a command is formatted every cycle.
template <typename Out>
void append_quoted(Out &out, std::string_view value) {
  out.push_back('\'');
  for (size_t at = 0; at < value.size();) {
    const size_t quote = value.find('\'', at);
    const size_t end = quote == std::string_view::npos ? value.size() : quote;
    out.append(value.data() + at, end - at);
    if (quote == std::string_view::npos) break;
    out.append("'\\''");
    at = quote + 1;
  }
  out.push_back('\'');
}

// The digits of v in base 10 or 16, and a leading '-' for a negative v
// taken as signed: what %lld, %u and %x give, without the cost of a
// printf for each number of every command of every cycle.
template <typename Out>
void append_number(Out &out, unsigned long long v, unsigned base, bool negative) {
  char digits[24];
  size_t n = 0;
  do {
    const unsigned d = static_cast<unsigned>(v % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    v /= base;
  } while (v != 0);
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
}

template <typename Out>
bool format_to(Out &out, const char *fmt, const detail::CmdArg *args, size_t count) {
  using detail::CmdArg;
  size_t next = 0;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') {
      const size_t run = std::strcspn(p, "%");
      out.append(p, run);
      p += run - 1;
      continue;
    }
    char conv = *++p;
    if (conv == '%') {
      out.push_back('%');
      continue;
    }
    if (conv == '\0' || next >= count) return false;
    const CmdArg &a = args[next++];
    switch (conv) {
      case 's':
        if (a.kind == CmdArg::kStr)
          append_quoted(out, a.s);
        else if (a.kind == CmdArg::kRaw)
          out.append(a.s);
        else
          return false;
        break;
      case 'd':
      case 'u':
      case 'x':
        if (a.kind != CmdArg::kInt && a.kind != CmdArg::kUInt) return false;
        if (conv == 'x' || conv == 'u') {
          append_number(out, static_cast<unsigned>(a.i), conv == 'x' ? 16 : 10, false);
        } else {
          // the magnitude as unsigned, so the most negative value has one too
          const unsigned long long mag = a.i < 0 ? 0ULL - static_cast<unsigned long long>(a.i)
                                                 : static_cast<unsigned long long>(a.i);
          append_number(out, mag, 10, a.i < 0);
        }
        break;
      default:
        return false;
    }
  }
  return next == count;
}

}  // namespace

std::string shell_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  StringLine line(out);
  append_quoted(line, value);
  return out;
}

namespace detail {

bool format_command(std::string &out, const char *fmt, const CmdArg *args, size_t count) {
  out.clear();
  StringLine line(out);
  return format_to(line, fmt, args, count);
}

int format_into(Node &node, char *buf, size_t bound, const char *fmt, const CmdArg *args,
                size_t count) {
  // Clears CMD_BUF_SIZE bytes whatever bound is, so buf must be that large. BoundedLine writes no
  // terminator; the zeros left here end the line.
  std::memset(buf, 0, CMD_BUF_SIZE);
  if (bound > CMD_BUF_SIZE) bound = CMD_BUF_SIZE;
  // One byte is kept for the terminator: with a bound of 8, seven characters fit and an eighth
  // makes the line too long.
  BoundedLine line(buf, bound - 1);
  if (!format_to(line, fmt, args, count)) {
    std::memset(buf, 0, CMD_BUF_SIZE);
    LOG_E(node, "bad command format, not run: %s", fmt);
    return -1;
  }
  if (line.size() > bound - 1) {
    // Never run a cut line: its meaning could change. The head is logged.
    LOG_E(node, "command too long (%zu > %zu), not run: %.48s...", line.size(), bound - 1, buf);
    std::memset(buf, 0, CMD_BUF_SIZE);
    return -1;
  }
  return 0;
}

}  // namespace detail

int run_line(Node &node, const char *line) { return node.platform.shell.run(line); }

std::unique_ptr<CommandStream> read_line(Node &node, const char *line) {
  return node.platform.shell.read(line);
}

}  // namespace portelect
