/*
 * Drives the poll-based event loop through timers, descriptor watchers and the end request, one of
 * them made from a signal handler. Each test builds its own loop and calls init before anything
 * else on it. Where run is used, it returns because something called end, be it a callback, a
 * signal handler or the test itself beforehand. Callbacks capture locals by reference, so those
 * locals have to outlive run.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/loop/poll_loop.h"

namespace portelect {
namespace {

// The count includes "." and ".." and the descriptor opendir itself holds, so only the difference
// between two calls means something. -1 says the folder could not be opened.
int open_fd_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// -1 marks an end that is not open. A test that closes an end itself must set it to -1, or the
// destructor closes the same number again, which may belong to another descriptor by then.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

TEST(PollLoop, TimersFireInExpiryOrderAndCancelledOnesNever) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  std::vector<std::string> fired;
  LoopTimer a, b, c, cancelled;
  a.cb = [&](LoopTimer &) { fired.push_back("a"); };
  b.cb = [&](LoopTimer &) { fired.push_back("b"); };
  cancelled.cb = [&](LoopTimer &) { fired.push_back("cancelled"); };
  c.cb = [&](LoopTimer &) {
    fired.push_back("c");
    loop->end();
  };
  // Set in the order c, a, b but due at 30, 1 and 10 ms, so the expected a, b, c cannot come from
  // insertion order.
  loop->timer_set(c, 30);
  loop->timer_set(a, 1);
  loop->timer_set(b, 10);
  // Due at 5 ms, well before c ends the loop at 30 ms, so a cancel without effect would show up in
  // fired.
  loop->timer_set(cancelled, 5);
  loop->timer_cancel(cancelled);
  EXPECT_FALSE(cancelled.pending);
  EXPECT_TRUE(a.pending);
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(a.pending);
  loop->done();
}

// The detection timer re-arms itself before its cycle runs; a re-arm to a
// later time replaces the pending expiry rather than adding a second one.
TEST(PollLoop, TimerReArmedFromItsCallbackRunsAgainAndReArmReplaces) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  int runs = 0;
  LoopTimer t;
  t.cb = [&](LoopTimer &self) {
    if (++runs == 3) {
      loop->end();
      return;
    }
    loop->timer_set(self, 1);
    loop->timer_set(self, 2);  // replaces the 1 ms expiry
    EXPECT_TRUE(self.pending);
  };
  loop->timer_set(t, 0);
  loop->run();
  EXPECT_EQ(runs, 3);
  loop->done();
}

// The byte is in the pipe before run starts and the timer is due again each time it has run. A
// loop that served timers until none was due would never reach the descriptor, whose callback is
// the only one to call end.
TEST(PollLoop, FdCallbackMayRemoveItselfAndZeroTimerDoesNotStarveIt) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  Pipe p;
  ASSERT_EQ(write(p.w, "x", 1), 1);
  int timer_runs = 0, fd_runs = 0;
  LoopTimer busy;
  busy.cb = [&](LoopTimer &self) {
    ++timer_runs;
    loop->timer_set(self, 0);
  };
  loop->timer_set(busy, 0);
  loop->add_fd(p.r, Loop::kRead, [&](int fd, unsigned events) {
    ++fd_runs;
    EXPECT_EQ(events & Loop::kRead, unsigned(Loop::kRead));
    loop->remove_fd(fd);
    loop->end();
  });
  loop->run();
  EXPECT_EQ(fd_runs, 1);
  EXPECT_GE(timer_runs, 1);
  loop->done();
  // The timer re-armed itself on its last run, so done has to drop it; busy is also destroyed
  // before loop.
  EXPECT_FALSE(busy.pending);
}

TEST(PollLoop, HangUpReachesAReadWatcher) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  Pipe p;
  // With the write end closed and the pipe empty, Linux poll reports a hang-up without readable
  // data. The watcher must still get kRead, and nothing else, to learn of the end of file.
  close(p.w);
  p.w = -1;
  unsigned seen = 0;
  loop->add_fd(p.r, Loop::kRead | Loop::kBlocking, [&](int fd, unsigned events) {
    seen = events;
    loop->remove_fd(fd);
    loop->end();
  });
  loop->run();
  EXPECT_EQ(seen, unsigned(Loop::kRead));
  loop->done();
}

// A signal handler gets only the signal number, so the loop reaches it through a global, set
// before the handler is installed.
Loop *g_signal_loop = nullptr;
void end_loop_from_signal(int) { g_signal_loop->end(); }

// The daemon's SIGTERM handler only asks the loop to end: a loop asleep in
// poll with nothing to do must return promptly, and the request must not be
// lost when the signal comes just before the poll.
TEST(PollLoop, EndFromSignalHandlerStopsAnIdleLoop) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  g_signal_loop = loop.get();
  struct sigaction sa {
  }, old{};
  sa.sa_handler = end_loop_from_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  pthread_t self = pthread_self();
  std::thread killer([self] { pthread_kill(self, SIGUSR1); });
  EXPECT_EQ(loop->run(), 0);
  // The old action comes back only after the sending thread is joined.
  killer.join();
  EXPECT_TRUE(loop->ended());
  sigaction(SIGUSR1, &old, nullptr);
  g_signal_loop = nullptr;
  loop->done();
}

TEST(PollLoop, EndBeforeRunReturnsAtOnceAndInitClearsIt) {
  auto loop = make_poll_loop();
  ASSERT_EQ(loop->init(), 0);
  loop->end();
  EXPECT_TRUE(loop->ended());
  EXPECT_EQ(loop->run(), 0);
  // A second init, with no done in between, takes back the end request.
  EXPECT_EQ(loop->init(), 0);
  EXPECT_FALSE(loop->ended());
  loop->done();
}

// The inner scope destroys the loop before the second count, so a descriptor still open at that
// point is a leak.
TEST(PollLoop, DoneReleasesEverythingAndDropsPendingTimers) {
  int before = open_fd_count();
  {
    auto loop = make_poll_loop();
    ASSERT_EQ(loop->init(), 0);
    LoopTimer t;
    t.cb = [](LoopTimer &) {};
    loop->timer_set(t, 1000);
    loop->done();
    EXPECT_FALSE(t.pending);
  }
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
}  // namespace portelect
