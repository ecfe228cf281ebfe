// The daemon's frame: start-up order, the object on the bus, the timer and
// the stop paths with their exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "platform/host/host_platform.h"
#include "portelect/core.h"
#include "src/core/signals.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::FakeLoop;
using test::TestNode;
using test::TestPlatform;

std::vector<std::string> method_names(const TestPlatform &t) {
  std::vector<std::string> names;
  for (const auto &m : t.bus.registered.at(0).second) names.push_back(m.name);
  return names;
}

// The main loop as main runs it: the handler bound to the node and installed.
void run_main_loop(TestNode &t) {
  SignalScope scope(t.node);
  t.kernel.install_signals(port_elect_signal_handler);
  port_elect_ubus_main_loop(t.node);
  EXPECT_EQ(t.bus.open_connections, 0);
}

TEST(MainLoop, RegistersTheObjectAndRunsTheFirstCycleBeforeTheLoop) {
  TestNode t;
  bool cycle_ran_before_loop = false;
  t.loop.on_run = [&](FakeLoop &) {
    cycle_ran_before_loop = t.console.contains("reload network config boot[0].");
    t.kernel.signal_handler(SIGTERM);
  };
  run_main_loop(t);

  ASSERT_EQ(t.bus.registered.size(), 2u);
  EXPECT_EQ(t.bus.registered[0].first, "portElect");
  EXPECT_EQ(method_names(t),
            (std::vector<std::string>{"force_wan", "reload", "log", "vlan_conflict"}));
  // The read-only status object comes second.
  EXPECT_EQ(t.bus.registered[1].first, "portElect.status");
  ASSERT_EQ(t.bus.registered[1].second.size(), 1u);
  EXPECT_EQ(t.bus.registered[1].second[0].name, "status");
  EXPECT_TRUE(t.bus.attached);
  EXPECT_EQ(t.loop.inits, 1);
  EXPECT_EQ(t.loop.timer_sets, std::vector<int>{5000});
  EXPECT_TRUE(cycle_ran_before_loop);
  EXPECT_TRUE(t.loop.end_requested);
  // The stop path neither tears the loop down nor logs its end.
  EXPECT_EQ(t.loop.dones, 0);
  EXPECT_FALSE(t.console.contains("===== uloop_done === over"));
}

// SIGUSR1 and SIGUSR2 are caught and ignored; the loop then ends by itself.
TEST(MainLoop, UserSignalsDoNotStopTheLoop) {
  TestNode t;
  t.loop.on_run = [&](FakeLoop &) {
    t.kernel.signal_handler(SIGUSR1);
    t.kernel.signal_handler(SIGUSR2);
  };
  run_main_loop(t);
  EXPECT_FALSE(t.loop.end_requested);
  EXPECT_EQ(t.loop.dones, 1);
  EXPECT_TRUE(t.console.contains("===== uloop_done === over"));
}

TEST(MainLoop, NoBusLeavesTheLoopUntouched) {
  TestNode t;
  t.bus.service_available = false;
  run_main_loop(t);
  EXPECT_TRUE(t.console.contains("Failed to connect to ubus"));
  EXPECT_EQ(t.loop.inits, 0);
  EXPECT_EQ(t.loop.dones, 0);
  EXPECT_TRUE(t.loop.timer_sets.empty());
}

TEST(MainLoop, FailedRegistrationRunsNoCycle) {
  TestNode t;
  t.bus.add_object_result = -3;
  run_main_loop(t);
  EXPECT_EQ(t.console.matching("Failed to add object: status -3").size(), 1u);
  EXPECT_TRUE(t.console.contains("===== uloop_done === over"));
  EXPECT_TRUE(t.loop.timer_sets.empty());
  EXPECT_EQ(t.loop.runs, 0);
  EXPECT_FALSE(t.console.contains("changing role"));
}

// The registered methods reach the node: "log" switches debug lines on for
// the cycles that follow, and the timer callback re-arms before its cycle.
TEST(MainLoop, RegisteredMethodsActOnTheRunningNode) {
  TestNode t;
  t.loop.on_run = [&](FakeLoop &loop) {
    EXPECT_EQ(t.bus.call_method("portElect", "vlan_conflict", "{}"), 0);
    EXPECT_EQ(t.bus.call_method("portElect", "log", nullptr), 0);
    EXPECT_EQ(t.bus.call_method("portElect", "force_wan", "[]"), 0);
    EXPECT_EQ(t.bus.call_method("portElect", "reload", nullptr), 0);
    t.kernel.advance(5);
    loop.last_timer->cb(*loop.last_timer);
    t.kernel.signal_handler(SIGTERM);
  };
  run_main_loop(t);
  EXPECT_EQ(t.node.core.debug_logging, 1);
  EXPECT_EQ(t.kernel.sleeps, std::vector<unsigned>{2});  // the reload made 5 s before
  EXPECT_TRUE(t.console.contains("get_binding_status false and has_neigh_packets false."));
  EXPECT_EQ(t.loop.timer_sets, (std::vector<int>{5000, 5000}));
}

TEST(Main, FailedInterfaceSetUpExits255BeforeAnythingElse) {
  TestPlatform t;  // no board files: the set-up cannot read its configuration
  EXPECT_EQ(port_elect_main(t.platform), 255);
  EXPECT_TRUE(t.console.contains("[ main ] "));
  EXPECT_TRUE(t.console.contains("bridge handle init failed."));
  EXPECT_TRUE(t.shell.matching("phyLinkUp").empty());
  EXPECT_EQ(t.kernel.signal_handler, nullptr);
  EXPECT_TRUE(t.bus.registered.empty());
}

size_t index_of(const std::vector<std::string> &commands, const std::string &line) {
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i] == line) return i;
  return commands.size();
}

// A respawned daemon finds the last life's "0": it is "1" before any port
// moves, also when the set-up then fails.
TEST(Main, NotConnectedIsWrittenBeforeTheFirstLayout) {
  for (bool board : {true, false}) {
    TestPlatform t;
    if (board) test::write_board(t);
    t.root.write("/tmp/portElection", "0");
    std::string result_at_first_move;
    t.shell.responder = [&](const std::string &line) -> std::optional<std::string> {
      if (result_at_first_move.empty() && line.rfind("brctl ", 0) == 0)
        result_at_first_move = t.root.read("/tmp/portElection");
      return std::nullopt;
    };
    t.loop.on_run = [&](FakeLoop &) { t.kernel.signal_handler(SIGTERM); };
    port_elect_main(t.platform);
    EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
    if (board) {
      EXPECT_EQ(result_at_first_move, "1");
    }
  }
}

TEST(Main, StartsInOrderAndExitsZeroOnSigtermAfterClearingTheDialedFlags) {
  TestPlatform t;
  test::write_board(t);
  size_t link_free_before_stop = 0;
  t.loop.on_run = [&](FakeLoop &) {
    // The result file says "not connected" before the loop runs.
    EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
    EXPECT_NE(t.kernel.signal_handler, nullptr);
    t.kernel.add_device("eth0.2", 0x02000005);  // the module marked an answer meanwhile
    link_free_before_stop = t.console.matching("[wan_keeping] set link free").size();
    t.kernel.signal_handler(SIGTERM);
  };
  EXPECT_EQ(port_elect_main(t.platform), 0);

  const auto &cmds = t.shell.commands;
  size_t setup = index_of(cmds, "mkdir -p /tmp/net/br-wan");
  size_t script = index_of(cmds, "sh /usr/lib/portElect/phyLinkUp.sh");
  ASSERT_LT(setup, cmds.size());
  ASSERT_LT(script, cmds.size());
  EXPECT_LT(setup, script);
  EXPECT_EQ(t.kernel.flags("eth0.2"), 0x00000005u);
  EXPECT_EQ(t.console.matching("[wan_keeping] set link free").size(), link_free_before_stop + 1);
  EXPECT_FALSE(t.console.contains("===== uloop_done === over"));
}

TEST(Main, ALoopEndingByItselfExits255AndKeepsTheFlags) {
  TestPlatform t;
  test::write_board(t);
  t.loop.on_run = [&](FakeLoop &) { t.kernel.add_device("eth0.2", 0x02000000); };
  EXPECT_EQ(port_elect_main(t.platform), 255);
  EXPECT_EQ(t.kernel.flags("eth0.2"), 0x02000000u);
  EXPECT_TRUE(t.console.contains("===== uloop_done === over"));
}

// A stop during the first cycle, before the loop exists: the loop is never
// entered.
TEST(Main, AStopDuringTheFirstCycleSkipsTheLoop) {
  TestPlatform t;
  test::BoardOptions o;
  o.isp_vlan = true;
  test::write_board(t, o);
  t.shell.responder = [&](const std::string &line) -> std::optional<std::string> {
    if (line.find("isp_vid") != std::string::npos) t.kernel.signal_handler(SIGINT);
    return std::nullopt;
  };
  EXPECT_EQ(port_elect_main(t.platform), 0);
  EXPECT_EQ(t.loop.runs, 0);
  EXPECT_EQ(t.loop.timer_sets, std::vector<int>{5000});
}

// A kernel that really installs the handler and really dies by the signal,
// and reports every flag write through a pipe to the parent.
class SegvKernel : public test::FakeKernel {
 public:
  int install_signals(void (*handler)(int)) override { return host_.install_signals(handler); }
  void reraise_default(int sig) override { host_.reraise_default(sig); }
  int priv_flags_set(int fd, const char *ifname, uint32_t flags) override {
    int err = FakeKernel::priv_flags_set(fd, ifname, flags);
    char line[64];
    int n = std::snprintf(line, sizeof(line), "%s=%08x\n", ifname, flags);
    if (err == 0 && n > 0 && ::write(report_fd, line, static_cast<size_t>(n)) < 0) _exit(4);
    return err;
  }
  int report_fd = -1;

 private:
  HostKernel host_;
};

void fault_on_purpose() {
  void *page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(5);
  *static_cast<volatile int *>(page) = 1;
}

TEST(Lifecycle, SegfaultClearsTheDialedFlagsAndDiesBySignal) {
  TestPlatform t;
  SegvKernel kernel;
  Platform platform{t.console, t.shell, *t.files, *t.config, t.bus, t.loop, kernel};
  Node node(platform);
  const char *names[] = {"eth0.1", "eth0.2", "eth0.3"};
  for (int i = 0; i < 3; ++i) std::strcpy(node.ports.if_array[i].name, names[i]);
  node.ports.if_array_num = 4;  // the walk ends at the empty fourth entry
  kernel.add_device("eth0.1", 0x01000003);
  kernel.add_device("eth0.2", 0x06000000);
  kernel.add_device("eth0.3", 0x00000010);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // A handler that returned into the fault would spin: SIGALRM ends that.
    ::alarm(10);
    kernel.report_fd = fds[1];
    SignalScope scope(node);
    if (kernel.install_signals(port_elect_signal_handler) != 0) _exit(2);
    fault_on_purpose();
    _exit(3);
  }
  ::close(fds[1]);
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(report, "eth0.1=00000003\neth0.2=00000000\neth0.3=00000010\n");
}

}  // namespace
}  // namespace portelect
