// The ubus command against the broker: output and exit codes as the real
// tool prints them (stderr not a terminal).
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emulator.h"
#include "platform/host/ubus/ubus_client.h"
#include "ubus_harness.h"

// POSIX leaves this declaration to the program. It is handed to the child, which so runs in the
// test's own environment.
extern char **environ;

namespace portelect {
namespace {

// The status stays -1 when nothing was started or a signal ended the child, a value no exit code
// can have.
struct ToolRun {
  std::string out, err;
  int status = -1;
};

// The tool as a child with both streams on pipes.
class Child {
 public:
  // If a pipe can't be made, or the tool isn't built, the descriptors and the pid keep their -1
  // and finish() returns an empty result at once. If just the spawn fails, the pipes are kept and
  // read as empty.
  explicit Child(const std::vector<std::string> &args) {
#ifdef PORTELECT_UBUS_TOOL
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
      close(out[0]), close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These actions run in the child: the write ends become its standard output and error, and the
    // read ends, which belong to the parent, are closed.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> words = test::emulator_words();
    words.push_back(PORTELECT_UBUS_TOOL);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change or go away before the spawn.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The emulator is named without a path; the tool itself always has one.
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copies of the write ends must be closed, or the pipes would not report their
    // end when the child exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
#else
    (void)args;
#endif
  }
  // finish() resets what it has closed and waited for, so running it again after an explicit call
  // does nothing.
  ~Child() { finish(); }

  // Reads standard output for up to ms; true once something came.
  bool read_out(int ms) {
    pollfd p{out_, POLLIN, 0};
    // A timeout, the end of the stream and an error all give false.
    if (out_ < 0 || poll(&p, 1, ms) != 1) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    // Kept in the same result that finish() returns, so output read early isn't lost.
    run_.out.append(buf, size_t(n));
    return true;
  }

  // Both streams to their end, then the exit status.
  ToolRun finish() {
    // Both pipes are watched together. Reading one to its end first could block the child for good
    // once the other pipe is full.
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = (out_ >= 0) + (err_ >= 0);
    while (open > 0 && poll(p, 2, 10000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // Reacts to a hang-up as well as to data, because the end of a stream shows as a read of 0
        // bytes.
        if (p[i].fd < 0 || !p[i].revents) continue;
        char buf[4096];
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? run_.out : run_.err).append(buf, size_t(n));
          continue;
        }
        // poll skips negative descriptors. The real one stays in out_ or err_ and is closed after
        // the loop.
        p[i].fd = -1;
        --open;
      }
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    out_ = err_ = -1;
    if (pid_ > 0) {
      int ws = 0;
      waitpid(pid_, &ws, 0);
      run_.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      pid_ = -1;
    }
    return run_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  ToolRun run_;
};

ToolRun run_tool(const std::vector<std::string> &args) { return Child(args).finish(); }

class UbusTool : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PORTELECT_UBUS_TOOL
    // Skipping here leaves SetUp and keeps the test body from running, so the broker and the owner
    // may stay null.
    GTEST_SKIP() << "the ubus tool is not built";
#endif
    path_ = dir_.path() + "/ubus.sock";
    broker_ = std::make_unique<test::BrokerThread>(path_);
    ASSERT_TRUE(broker_->listening());
    owner_ = std::make_unique<test::TestOwner>(path_);
    ASSERT_TRUE(owner_->ready());
  }
  ToolRun ubus(std::vector<std::string> args) {
    // The option goes in front because it has to come before the command word.
    args.insert(args.begin(), {"-s", path_});
    return run_tool(args);
  }

  // Members are destroyed in reverse order: the owner disconnects, the broker stops, and then the
  // directory with the socket goes.
  test::TempDir dir_;
  std::string path_;
  std::unique_ptr<test::BrokerThread> broker_;
  std::unique_ptr<test::TestOwner> owner_;
};

TEST_F(UbusTool, PrintsWhatTheRealToolPrints) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // An exit code keeps the low eight bits of a status. A failed lookup exits with the status
  // itself, 4 for "Not found", while a failed call exits with it negated: 3 becomes 253 and 12
  // becomes 244. With -S the failing method gives a plain 2 and no text. A method that replies
  // twice prints two lines.
  const Case cases[] = {
      {{"list"}, "test\ntest.two\n", "", 0},
      {{"list", "test*"}, "test\ntest.two\n", "", 0},
      {{"list", "nosuch"}, "", "Command failed: Not found\n", 4},
      {{"call", "test", "echo", R"({"msg":"hi","n":5})"},
       "{\n\t\"msg\": \"hi\",\n\t\"n\": 5\n}\n",
       "",
       0},
      {{"call", "test", "echo"}, "{\n\t\n}\n", "", 0},
      {{"-S", "call", "test", "echo", R"({"a":1})"}, "{\"a\":1}\n", "", 0},
      {{"-S", "call", "test", "two"}, "{\"part\":\"one\"}\n{\"part\":\"two\"}\n", "", 0},
      {{"call", "test", "nodata"}, "", "", 0},
      {{"call", "test", "nosuchmethod"},
       "",
       "Command failed: ubus call test nosuchmethod (Method not found)\n",
       253},
      {{"-S", "call", "test", "fail"}, "", "", 2},
      {{"call", "nosuch", "x"}, "", "Command failed: Not found\n", 4},
      {{"call", "test", "echo", "{bad"},
       "",
       "Command failed: ubus call test echo {bad (Parsing message data failed)\n",
       244},
      {{"send", "foo.bar", R"({"wan":"eth0.2"})"}, "", "", 0},
      {{"send", "ubus.x", "{}"}, "", "Command failed: Permission denied\n", 6},
      {{"send", "foo", "[1]"}, "", "Command failed: Parsing message data failed\n", 12},
  };
  for (const Case &c : cases) {
    ToolRun r = ubus(c.args);
    std::string what = c.args[c.args.size() > 1 ? 1 : 0];
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST_F(UbusTool, VerboseListNamesTheArgumentTypes) {
  ToolRun r = ubus({"-v", "list", "test"});
  EXPECT_EQ(r.status, 0);
  char head[32];
  // The broker hands out the id at run time, so the first line is built from the owner's value,
  // padded to eight hex digits.
  snprintf(head, sizeof head, "'test' @%08x\n", owner_->test_id());
  EXPECT_EQ(r.out, std::string(head) +
                       "\t\"echo\":{\"msg\":\"String\",\"n\":\"Integer\"}\n"
                       "\t\"types\":{\"u\":\"(unknown)\",\"a\":\"Array\",\"t\":\"Table\",\"s\":"
                       "\"String\",\"i64\":\"(unknown)\",\"i32\":\"Integer\",\"i16\":\"(unknown)\","
                       "\"b\":\"Boolean\",\"d\":\"(unknown)\"}\n"
                       "\t\"fail\":{}\n\t\"nodata\":{}\n\t\"two\":{}\n");
}

TEST_F(UbusTool, FailsToConnectWithStatus255AndUsageWith254) {
  // Uses run_tool because ubus() would put the live broker's socket in front.
  ToolRun r = run_tool({"-s", dir_.path() + "/none.sock", "list"});
  EXPECT_EQ(r.err, "Failed to connect to ubus\n");
  EXPECT_EQ(r.status, 255);
  r = ubus({"call", "test", "fail"});
  EXPECT_EQ(r.status, 254);  // status 2 doubles as the usage sentinel
  // rfind from position 0 tests for a prefix, so the usage text after it isn't pinned down.
  EXPECT_EQ(r.err.rfind("Command failed: ubus call test fail (Invalid argument)\nUsage: ", 0), 0u);
  EXPECT_EQ(ubus({"bogus"}).status, 254);
}

TEST_F(UbusTool, ListenPrintsEventsUntilItsTimeRunsOut) {
  // The tool ends by itself after one second of listening, which lets finish() reach the end of
  // its output.
  Child listen({"-s", path_, "-t", "1", "listen", "foo.*"});
  ubus::UbusClient sender([](const std::string &) {});
  ASSERT_EQ(sender.connect(path_), 0);
  ubus::BlobBuilder data;
  data.msg_string("wan", "eth0.2");
  // Events sent before the listener has registered are lost: send until
  // the first one shows.
  bool seen = false;
  // At most 250 rounds of 20 ms, about five seconds, for the listener to start and register.
  for (int i = 0; i < 250 && !seen; ++i) {
    ASSERT_EQ(sender.send_event("foo.bar", &data), 0);
    seen = listen.read_out(20);
  }
  ASSERT_TRUE(seen);
  ToolRun r = listen.finish();
  EXPECT_EQ(r.status, 0);
  // Several events may have been sent before the first was seen, so just the first line is
  // compared, newline included.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "{ \"foo.bar\": {\"wan\":\"eth0.2\"} }\n");
}

}  // namespace
}  // namespace portelect
