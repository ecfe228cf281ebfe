// The console lines' copy in the system log. A child process takes a private
// mount namespace with a fresh /dev, where it binds its own /dev/log socket:
// it logs there through the production console and reads back what a
// syslog daemon (logd on the router) would have been sent.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/openwrt/openwrt_platform.h"
#include "portelect/log.h"
#include "test_node.h"

namespace portelect {
namespace {

constexpr int CHILD_SKIPPED = 77;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string read_file(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

int open_fds() {
  int count = 0;
  DIR *d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = ::readdir(d))
    if (e->d_name[0] != '.') ++count;
  ::closedir(d);
  return count;
}

std::string line_no(int line) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%03d", line);
  return buf;
}

// The same log calls for each console: an error, a debug line while debug
// logging is off (written nowhere) and on, and a message whose value holds
// quotes, a command, a backslash and a percent sign.
std::vector<int> log_sample(Node &node) {
  std::vector<int> lines;
  lines.push_back(__LINE__ + 1);
  LOG_E(node, "bridge handle init failed.");
  LOG_D(node, "not while debug logging is off");
  node.core.debug_logging = 1;
  lines.push_back(__LINE__ + 1);
  LOG_D(node, "value %s", "'a\" $(b) `c` \\d 100%'");
  node.core.debug_logging = 0;
  return lines;
}

// The daemon's own reports on its standard streams: libuci's error report
// (two lines in one write) and the one report on stdout.
void stream_sample(Console &console) {
  console.write_stderr("vlan id: Entry not found\nguest vlan id: Entry not found\n");
  console.write_stdout("ntp failed: uci_alloc_context failed.\n");
}

Platform with_console(test::TestPlatform &t, Console &console) {
  return Platform{console, t.shell, *t.files, *t.config, t.bus, t.loop, t.kernel};
}

// In the child: the system log socket, the lines, then the datagrams it got
// (each ended by a NUL) and the open descriptors before and after, to out.
[[noreturn]] void child_logs(int out, test::TestPlatform &t, const std::string &console_file) {
  int status = 0;
  {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
      std::string why = std::string("no private /dev: ") + std::strerror(errno);
      ssize_t r = ::write(out, why.data(), why.size());
      (void)r;
      ::_exit(CHILD_SKIPPED);
    }
    int log_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (log_socket < 0 ||
        ::bind(log_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
      ::_exit(1);

    std::string report;
    {
      SyslogConsole console(console_file);
      Platform p = with_console(t, console);
      Node node(p);
      int before = open_fds();
      log_sample(node);
      stream_sample(console);
      report = std::to_string(before) + " " + std::to_string(open_fds()) + '\0';
    }
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(log_socket, buf, sizeof(buf), 0)) > 0) {
      report.append(buf, static_cast<size_t>(n));
      report += '\0';
    }
    ::close(log_socket);
    if (::write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
      status = 1;
  }
  ::_exit(status);
}

std::vector<std::string> split_nul(const std::string &s) {
  std::vector<std::string> parts;
  size_t start = 0, end;
  while ((end = s.find('\0', start)) != std::string::npos) {
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SyslogConsole, EveryConsoleLineAndStreamReportGoesToTheSystemLogAndTheConsoleStaysAsItWas) {
  test::TestPlatform t;
  const std::string syslog_console = t.root.path() + "/console.syslog";
  const std::string plain_console = t.root.path() + "/console.plain";
  // Like the console device, the files must exist: the console opens, never creates.
  t.root.write("/console.syslog", "");
  t.root.write("/console.plain", "");

  // What the console device gets without the copy.
  HostConsole plain(plain_console);
  Platform p = with_console(t, plain);
  Node node(p);
  const std::vector<int> lines = log_sample(node);

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    child_logs(pipe_fds[1], t, syslog_console);
  }
  ::close(pipe_fds[1]);
  const std::string report = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == CHILD_SKIPPED) GTEST_SKIP() << report;
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string console = read_file(syslog_console);
  EXPECT_FALSE(console.empty());
  EXPECT_EQ(console, read_file(plain_console));

  const std::vector<std::string> parts = split_nul(report);
  ASSERT_EQ(parts.size(), 6u) << report;
  int before = -1, after = -1;
  ASSERT_EQ(std::sscanf(parts[0].c_str(), "%d %d", &before, &after), 2);
  EXPECT_EQ(before, after) << "a descriptor is held after the lines";

  // Facility daemon (3) with error (3) and debug (7), the ident, the text
  // without its colour codes and line ends.
  struct Expected {
    const char *priority;
    std::string text;
  };
  // The streams' lines: a line each, stderr as an error, stdout as info (6),
  // under the same ident, and never on the console device.
  const Expected expected[] = {
      {"<27>", "[ log_sample ] " + line_no(lines[0]) + ": bridge handle init failed."},
      {"<31>", "[ log_sample ] " + line_no(lines[1]) + ": value 'a\" $(b) `c` \\d 100%'"},
      {"<27>", "vlan id: Entry not found"},
      {"<27>", "guest vlan id: Entry not found"},
      {"<30>", "ntp failed: uci_alloc_context failed."},
  };
  for (size_t i = 0; i < 5; ++i) {
    const std::string &got = parts[i + 1];
    EXPECT_EQ(got.rfind(expected[i].priority, 0), 0u) << got;
    EXPECT_TRUE(ends_with(got, " portElect: " + expected[i].text)) << got;
  }
}

TEST(SyslogConsole, TextLosesColourCodesAndLineEndsOnly) {
  const struct {
    std::string line;
    std::string text;
  } cases[] = {
      {"\033[1m[ main ] 231: bridge handle init failed.\r\n\033[0m \r\n",
       "[ main ] 231: bridge handle init failed."},
      {"\033[4m[ f ] 007: a\tb \033 [x\033[12;3mc\r\n\033[0m \r\n", "[ f ] 007: a\tb \033 [xc"},
      // An over-long line cut inside its closing code.
      {"\033[4m[ f ] 007: long\r\n\033[0 \r\n", "[ f ] 007: long"},
      {"\033[0m \r\n", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(syslog_text(c.line.data(), c.line.size()), c.text);
}

}  // namespace
}  // namespace portelect
