#include "portelect/command.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "portelect/log.h"

namespace portelect {

std::string shell_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

namespace detail {

bool format_command(std::string &out, const char *fmt, const CmdArg *args, size_t count) {
  out.clear();
  size_t next = 0;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    char conv = *++p;
    if (conv == '%') {
      out.push_back('%');
      continue;
    }
    if (conv == '\0' || next >= count) return false;
    const CmdArg &a = args[next++];
    char num[32];
    switch (conv) {
      case 's':
        if (a.kind == CmdArg::kStr)
          out.append(shell_quote(a.s));
        else if (a.kind == CmdArg::kRaw)
          out.append(a.s);
        else
          return false;
        break;
      case 'd':
      case 'u':
      case 'x':
        if (a.kind != CmdArg::kInt && a.kind != CmdArg::kUInt) return false;
        if (conv == 'x')
          std::snprintf(num, sizeof(num), "%x", static_cast<unsigned>(a.i));
        else if (conv == 'u')
          std::snprintf(num, sizeof(num), "%u", static_cast<unsigned>(a.i));
        else
          std::snprintf(num, sizeof(num), "%lld", a.i);
        out.append(num);
        break;
      default:
        return false;
    }
  }
  return next == count;
}

int format_into(Node &node, char *buf, size_t bound, const char *fmt, const CmdArg *args,
                size_t count) {
  std::memset(buf, 0, CMD_BUF_SIZE);
  if (bound > CMD_BUF_SIZE) bound = CMD_BUF_SIZE;
  std::string line;
  if (!format_command(line, fmt, args, count)) {
    LOG_E(node, "bad command format, not run: %s", fmt);
    return -1;
  }
  if (line.size() > bound - 1) {
    // Never run a cut line: its meaning could change.
    LOG_E(node, "command too long (%zu > %zu), not run: %.48s...", line.size(), bound - 1,
          line.c_str());
    return -1;
  }
  std::memcpy(buf, line.data(), line.size());
  return 0;
}

}  // namespace detail

int run_line(Node &node, const char *line) { return node.platform.shell.run(line); }

std::unique_ptr<CommandStream> read_line(Node &node, const char *line) {
  return node.platform.shell.read(line);
}

}  // namespace portelect
