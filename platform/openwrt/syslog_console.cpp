// Console lines with their copy in the system log, through libubox's ulog.
#include "openwrt_platform.h"

// libubox's headers declare C functions without saying so.
extern "C" {
#include <libubox/ulog.h>
}

namespace portelect {
namespace {

constexpr char ESC = '\033';
// ulog keeps the pointer, so the ident must live as long as the process.
constexpr const char *SYSLOG_IDENT = "portElect";

bool is_line_end(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

std::string syslog_text(const char *data, size_t len) {
  // The line end first: a code cut off by the length limit sits before it.
  while (len > 0 && is_line_end(data[len - 1])) --len;
  std::string text;
  text.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    if (data[i] == ESC && i + 1 < len && data[i + 1] == '[') {
      // A colour code: ESC [ digits and semicolons, then m.
      size_t end = i + 2;
      while (end < len && ((data[end] >= '0' && data[end] <= '9') || data[end] == ';')) ++end;
      if (end == len) break;  // cut off
      if (data[end] == 'm') {
        i = end;
        continue;
      }
    }
    text += data[i];
  }
  while (!text.empty() && is_line_end(text.back())) text.pop_back();
  return text;
}

SyslogConsole::SyslogConsole(std::string device) : HostConsole(std::move(device)) {
  ulog_open(ULOG_SYSLOG, LOG_DAEMON, SYSLOG_IDENT);
}

SyslogConsole::~SyslogConsole() { ulog_close(); }

void SyslogConsole::write_log(int level, const char *data, size_t len) {
  // The console device first and unchanged, whatever becomes of the copy.
  write_line(data, len);
  std::string text = syslog_text(data, len);
  if (text.empty()) return;
  ulog(level == 0 ? LOG_ERR : LOG_DEBUG, "%s", text.c_str());
  // ulog opens the log socket again on the next line.
  ulog_close();
}

void SyslogConsole::write_stderr(const std::string &text) { log_lines(LOG_ERR, text); }

void SyslogConsole::write_stdout(const std::string &text) { log_lines(LOG_INFO, text); }

void SyslogConsole::log_lines(int priority, const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) ulog(priority, "%.*s", static_cast<int>(end - start), text.data() + start);
    start = end + 1;
  }
  ulog_close();
}

}  // namespace portelect
