#include "portelect/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace portelect {

void log_console(Node &node, int level, const char *format, ...) {
  if (level != 0 && node.core.debug_logging == 0) return;

  // Room for the message (at most 511 characters) and the " \r\n" ending, so
  // the line reaches the console in one write.
  char line[LOG_MESSAGE_SIZE + 3];
  std::memset(line, 0, sizeof(line));
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, LOG_MESSAGE_SIZE, format, ap);
  va_end(ap);
  if (n < 0) return;
  // An over-long message is cut to its first 511 characters.
  size_t len = static_cast<size_t>(n) < LOG_MESSAGE_SIZE ? static_cast<size_t>(n)
                                                          : LOG_MESSAGE_SIZE - 1;
  std::memcpy(line + len, " \r\n", 3);
  node.platform.console.write_log(level, line, len + 3);
}

}  // namespace portelect
