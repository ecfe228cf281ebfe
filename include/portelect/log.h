// Console logging: every line goes to the console device through the
// platform, opened, written and closed per line.
#pragma once

#include "portelect/node.h"

namespace portelect {

constexpr int LOG_MESSAGE_SIZE = 512;

// printf-style; the format starts with the "[ %s ] %03d: " prefix, so the
// first two arguments are the caller's function name and source line. A
// non-zero level is written only while debug logging is on; a message longer
// than 511 characters is cut to its first 511.
void log_console(Node &node, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace portelect

#define PE_LOG_E_PREFIX "\033[1m[ %s ] %03d: "
#define PE_LOG_D_PREFIX "\033[4m[ %s ] %03d: "
#define PE_LOG_SUFFIX "\r\n\033[0m"

// Level 0 (always written) and level 1 (debug) lines under the caller's name.
#define LOG_E(node, msg, ...) \
  ::portelect::log_console((node), 0, PE_LOG_E_PREFIX msg PE_LOG_SUFFIX, __func__, __LINE__, ##__VA_ARGS__)
#define LOG_D(node, msg, ...)                                                                   \
  do {                                                                                          \
    if ((node).core.debug_logging)                                                              \
      ::portelect::log_console((node), 1, PE_LOG_D_PREFIX msg PE_LOG_SUFFIX, __func__, __LINE__, \
                               ##__VA_ARGS__);                                                  \
  } while (0)

// The same under a given function name (steps that log under their own name).
#define LOG_E_AS(node, fn, msg, ...) \
  ::portelect::log_console((node), 0, PE_LOG_E_PREFIX msg PE_LOG_SUFFIX, fn, __LINE__, ##__VA_ARGS__)
#define LOG_D_AS(node, fn, msg, ...)                                                       \
  do {                                                                                     \
    if ((node).core.debug_logging)                                                         \
      ::portelect::log_console((node), 1, PE_LOG_D_PREFIX msg PE_LOG_SUFFIX, fn, __LINE__, \
                               ##__VA_ARGS__);                                             \
  } while (0)
