#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "platform/host/host_platform.h"
#include "platform/host/system_backend.h"
#include "portelect/command.h"
#include "portelect/log.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

TEST(ShellQuote, QuotesEveryValue) {
  EXPECT_EQ(shell_quote("eth0.2"), "'eth0.2'");
  EXPECT_EQ(shell_quote(""), "''");
  // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
}

TEST(RunCmd, StringsAreQuotedIntegersAndRawAreNot) {
  TestNode t;
  run_cmd(t.node, "brctl addif br-lan %s", "eth0.3");
  run_cmd(t.node, "echo %d > /tmp/net/%s/carrier", 1, "eth0.1");
  run_cmd(t.node, "echo %d > %s", 0, Raw{"/tmp/net/br-wan/carrier"});
  run_cmd(t.node, "grep -w 0x%x", 10);
  run_cmd(t.node, "echo %s%%", "it's 'a'");
  ASSERT_EQ(t.shell.commands.size(), 5u);
  EXPECT_EQ(t.shell.commands[0], "brctl addif br-lan 'eth0.3'");
  EXPECT_EQ(t.shell.commands[1], "echo 1 > /tmp/net/'eth0.1'/carrier");
  EXPECT_EQ(t.shell.commands[2], "echo 0 > /tmp/net/br-wan/carrier");
  EXPECT_EQ(t.shell.commands[3], "grep -w 0xa");
  EXPECT_EQ(t.shell.commands[4], R"(echo 'it'\''s '\''a'\'''%)");
}

// Integers come out as printf gives them, at the ends of their ranges too.
TEST(RunCmd, IntegersAreWrittenAsPrintfWritesThem) {
  TestNode t;
  char want[64];
  for (long v : {0L, 7L, -1L, 4094L, long(INT_MIN), LONG_MAX, LONG_MIN}) {
    run_cmd(t.node, "echo %d", v);
    std::snprintf(want, sizeof(want), "echo %ld", v);
    EXPECT_EQ(t.shell.commands.back(), want);
  }
  for (unsigned v : {0u, 10u, 0xdeadbeefu, UINT_MAX}) {
    run_cmd(t.node, "echo %u 0x%x", v, v);
    std::snprintf(want, sizeof(want), "echo %u 0x%x", v, v);
    EXPECT_EQ(t.shell.commands.back(), want);
  }
  // a negative int under %u or %x: its unsigned value, as printf gives it
  run_cmd(t.node, "echo %u %x", -2, -2);
  std::snprintf(want, sizeof(want), "echo %u %x", static_cast<unsigned>(-2), static_cast<unsigned>(-2));
  EXPECT_EQ(t.shell.commands.back(), want);
}

// The longest line accepted is 126 characters for CMD_BOUND and 127 for CMD_BOUND_128. One
// character more and the line is refused as a whole, not cut, because a shortened command could do
// something else.
TEST(RunCmd, BoundsAreKeptAndLongLinesAreRefused) {
  struct Case {
    size_t bound;
    size_t length;
    bool runs;
  } cases[] = {{CMD_BOUND, 126, true},
               {CMD_BOUND, 127, false},
               {CMD_BOUND_128, 127, true},
               {CMD_BOUND_128, 128, false}};
  for (const auto &c : cases) {
    TestNode t;
    std::string line(c.length, 'x');
    // The line serves as the format itself; it holds no percent sign, so it comes through
    // unchanged.
    int r = run_cmd_bound(t.node, c.bound, line.c_str());
    EXPECT_EQ(t.shell.commands.size(), c.runs ? 1u : 0u) << c.length;
    if (c.runs) {
      EXPECT_EQ(t.shell.commands[0], line);
      EXPECT_TRUE(t.console.lines.empty());
    } else {
      EXPECT_EQ(r, -1);
      ASSERT_EQ(t.console.lines.size(), 1u);
      EXPECT_EQ(t.console.lines[0].rfind("\033[1m", 0), 0u);  // level 0
      EXPECT_NE(t.console.lines[0].find("xxxxxxxx"), std::string::npos);
      // The reading variant keeps the same bound and answers with null where the running one
      // returns -1.
      EXPECT_EQ(read_cmd_bound(t.node, c.bound, line.c_str()), nullptr);
      EXPECT_EQ(t.shell.commands.size(), 0u);
    }
  }
}

// Quoting lengthens a value: the bound applies to the quoted line.
TEST(RunCmd, QuotedValueThatOverflowsIsRefused) {
  TestNode t;
  std::string value(119, 'v');  // "echo " + 119 + 2 quotes = 126: fits
  EXPECT_EQ(run_cmd(t.node, "echo %s", value), 0);
  // One character more gives 5 + 120 + 2 = 127, which is over the bound although the value itself
  // did not need escaping.
  value.push_back('v');
  EXPECT_EQ(run_cmd(t.node, "echo %s", value), -1);
  EXPECT_EQ(t.shell.commands.size(), 1u);
}

TEST(RunCmd, MismatchedConversionIsRefused) {
  TestNode t;
  // A string for %d and a missing second argument both end in -1 before the shell is reached.
  EXPECT_EQ(run_cmd(t.node, "echo %d", "text"), -1);
  EXPECT_EQ(run_cmd(t.node, "echo %s %s", "one"), -1);
  EXPECT_TRUE(t.shell.commands.empty());
}

// Through the real /bin/sh: a hostile value stays one unchanged argument and
// nothing inside it runs.
class RealShell : public ::testing::Test {
 protected:
  // Relative paths keep the hostile lines short: run inside the temp root.
  void SetUp() override {
    dir_ = t_.root.path();
    // The working directory belongs to the whole process, so TearDown has to restore it or later
    // tests would start in this test's directory.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }
  std::filesystem::path old_cwd_;
  TestNode t_;
  HostShell shell_;
  std::string dir_;
};

TEST_F(RealShell, HostileValueIsOneUnchangedArgument) {
  // The doubles of t_ are kept except for the shell, which is the real one here.
  Platform p{t_.console, shell_, *t_.files, *t_.config, t_.bus, t_.loop, t_.kernel};
  Node node(p);
  // Holds a space, both kinds of quote, both forms of command substitution, a backslash, a newline
  // and command separators. If a substitution ran, c1 or c2 would appear in the current directory.
  std::string value = "a b'c\"d$(touch c1)`touch c2`\\e\nf;g|h&";

  // The doubled percent sign leaves a %s for the shell's printf, while the last %s takes the
  // value. The shell's printf repeats its format for each argument, so a value split into pieces
  // would show more than one pair of brackets.
  auto out = read_cmd(node, "printf '[%%s]' %s", value);
  ASSERT_NE(out, nullptr);
  std::string got;
  char buf[64];
  size_t n;
  while ((n = out->read(buf, sizeof(buf))) > 0) got.append(buf, n);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(got, "[" + value + "]");

  // The redirection works because it is part of the format; just the value is quoted. The relative
  // name lands in the temp root, where it is read back as /out.
  EXPECT_EQ(run_cmd(node, "printf '[%%s]' %s > out", value), 0);
  EXPECT_EQ(t_.root.read("/out"), "[" + value + "]");
  EXPECT_FALSE(std::filesystem::exists("c1"));
  EXPECT_FALSE(std::filesystem::exists("c2"));
}

TEST_F(RealShell, RunReturnsTheWaitStatus) {
  Platform p{t_.console, shell_, *t_.files, *t_.config, t_.bus, t_.loop, t_.kernel};
  Node node(p);
  // The result is the raw wait status, which holds the exit code in its second byte: exit 3 gives
  // 768, not 3.
  EXPECT_EQ(run_cmd(node, "exit 3"), 3 << 8);
  EXPECT_EQ(run_cmd(node, "true"), 0);
}

// What the daemon wrote to its standard output and still holds buffered
// comes before the output of the command it then runs.
TEST_F(RealShell, OwnBufferedOutputComesBeforeTheCommands) {
  Platform p{t_.console, shell_, *t_.files, *t_.config, t_.bus, t_.loop, t_.kernel};
  Node node(p);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int file = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  std::fputs("ours 1\n", stdout);  // buffered: stdout is a file now
  run_cmd(node, "echo child 1");
  std::fputs("ours 2\n", stdout);
  auto out = read_cmd(node, "echo child 2");
  ASSERT_NE(out, nullptr);
  char line[32] = {};
  EXPECT_TRUE(out->read_line(line, sizeof(line)));
  EXPECT_STREQ(line, "child 2\n");
  EXPECT_EQ(out->close(), 0);
  std::fputs("ours 3\n", stdout);
  run_cmd(node, "echo child 3");
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(t_.root.read("/stdout.txt"), "ours 1\nchild 1\nours 2\nours 3\nchild 3\n");
}

// The iterator's own descriptor is counted as well, but it is in both counts and so cancels out in
// the comparison.
int open_descriptors() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(e);
    ++n;
  }
  return n;
}

TEST_F(RealShell, NoDescriptorIsLeftOpen) {
  Platform p{t_.console, shell_, *t_.files, *t_.config, t_.bus, t_.loop, t_.kernel};
  Node node(p);
  int before = open_descriptors();
  // Repeating the success, failure, read, dropped and refused paths makes a descriptor left open
  // on one of them add up to a clear difference.
  for (int i = 0; i < 20; ++i) {
    run_cmd(node, "true");
    run_cmd(node, "exit 1");
    auto s = read_cmd(node, "echo %d", i);
    char line[128];
    ASSERT_TRUE(s->read_line(line, sizeof(line)));
    s->close();
    auto unread = read_cmd(node, "seq 1 1000");  // dropped unread: the destructor closes it
    run_cmd(node, "echo %s", std::string(200, 'z'));  // refused
  }
  t_.root.write("/console", "");
  HostConsole console(dir_ + "/console");
  for (int i = 0; i < 20; ++i) console.write_line("x", 1);
  HostConsole missing(dir_ + "/no/such/console");
  missing.write_line("x", 1);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(t_.root.read("/console"), std::string(20, 'x'));
}

// PORTELECT_CONSOLE names a file to watch the console lines in: a missing
// one is created rather than losing every line unseen, and one that cannot
// be is said once on the standard error.
TEST(ConsoleFile, AMissingFileIsCreatedAndOneThatCannotBeIsReported) {
  TestNode t;
  const std::string file = t.root.path() + "/console.log";
  const std::string unreachable = t.root.path() + "/no/such/dir/console.log";
  ::setenv("PORTELECT_CONSOLE", file.c_str(), 1);
  create_console_file(t.console);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(t.console.err, "");
  HostConsole(console_device()).write_line("x", 1);
  EXPECT_EQ(t.root.read("/console.log"), "x");
  create_console_file(t.console);  // an existing file is kept as it is
  EXPECT_EQ(t.root.read("/console.log"), "x");

  ::setenv("PORTELECT_CONSOLE", unreachable.c_str(), 1);
  create_console_file(t.console);
  EXPECT_EQ(t.console.err, "portElect: the console file " + unreachable +
                               " (PORTELECT_CONSOLE) cannot be opened or created: No such file "
                               "or directory; console lines are dropped\n");
  ::unsetenv("PORTELECT_CONSOLE");
  t.console.err.clear();
  create_console_file(t.console);  // the console device is never created
  EXPECT_EQ(t.console.err, "");
}

}  // namespace
}  // namespace portelect
