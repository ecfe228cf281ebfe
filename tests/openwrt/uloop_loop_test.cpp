/*
 * Runs the uloop-backed loop through its timers, descriptor watches and ways of ending. Each test
 * arms a five-second guard, starts the loop and expects its own callback or signal to end it. A
 * guard that fired therefore means that the expected event never came.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "platform/openwrt/openwrt_platform.h"

namespace portelect {
namespace {

class UloopLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(loop->init(), 0); }
  void TearDown() override { loop->done(); }

  // Ends a run that would otherwise hang the test binary.
  void arm_guard() {
    guard.cb = [this](LoopTimer &) {
      guard_fired = true;
      loop->end();
    };
    loop->timer_set(guard, 5000);
  }

  std::unique_ptr<Loop> loop = make_uloop_loop();
  LoopTimer guard;
  bool guard_fired = false;
};

TEST_F(UloopLoopTest, TimerFiresAndCanBeRearmedFromItsCallback) {
  arm_guard();
  LoopTimer timer;
  int fired = 0;
  timer.cb = [&](LoopTimer &self) {
    EXPECT_FALSE(self.pending);
    // The timer is no longer pending inside its callback, so it can be set again there: the first
    // and second firing rearm it, the third ends the loop.
    if (++fired < 3)
      loop->timer_set(self, 1);
    else
      loop->end();
  };
  ASSERT_EQ(loop->timer_set(timer, 1), 0);
  EXPECT_TRUE(timer.pending);
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(loop->ended());
  EXPECT_FALSE(guard_fired);
}

TEST_F(UloopLoopTest, CancelledTimerDoesNotFire) {
  arm_guard();
  LoopTimer cancelled, last;
  bool cancelled_fired = false;
  cancelled.cb = [&](LoopTimer &) { cancelled_fired = true; };
  last.cb = [&](LoopTimer &) { loop->end(); };
  loop->timer_set(cancelled, 1);
  // Due well after the cancelled timer's 1 ms, so the loop runs long enough for that one to fire
  // if cancelling had failed.
  loop->timer_set(last, 20);
  loop->timer_cancel(cancelled);
  EXPECT_FALSE(cancelled.pending);
  loop->run();
  EXPECT_FALSE(cancelled_fired);
  EXPECT_FALSE(guard_fired);
}

TEST_F(UloopLoopTest, ReadableFdCallsBackAndMayRemoveItsOwnWatch) {
  arm_guard();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  unsigned seen = 0;
  int calls = 0;
  ASSERT_EQ(loop->add_fd(fds[0], Loop::kRead,
                         [&](int fd, unsigned events) {
                           ++calls;
                           seen = events;
                           char c;
                           EXPECT_EQ(::read(fd, &c, 1), 1);
                           loop->remove_fd(fd);
                           loop->end();
                         }),
            0);
  // The byte is in the pipe before the loop starts, so the first wait already finds the descriptor
  // readable.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  loop->run();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, unsigned(Loop::kRead));
  EXPECT_FALSE(guard_fired);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(UloopLoopTest, EndBeforeRunIsNotLost) {
  arm_guard();
  // An end requested before run must still count; if run forgot it, only the guard would stop the
  // loop.
  loop->end();
  EXPECT_TRUE(loop->ended());
  loop->run();
  EXPECT_FALSE(guard_fired);
}

// A signal handler gets only the signal number, so the loop has to reach it through a global, set
// before the handler is installed.
Loop *signalled_loop = nullptr;
void end_on_signal(int) { signalled_loop->end(); }

TEST_F(UloopLoopTest, EndFromSignalHandlerStopsAWaitingLoop) {
  arm_guard();
  signalled_loop = loop.get();
  struct sigaction sa = {}, old = {};
  sa.sa_handler = end_on_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval in_20ms = {};
  // it_interval stays zero, so SIGALRM comes once, about 20 ms later, when the loop should be
  // waiting.
  in_20ms.it_value.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &in_20ms, nullptr), 0);
  loop->run();
  // Puts the old action back, so later tests do not run a handler that points at a destroyed loop.
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_TRUE(loop->ended());
  EXPECT_FALSE(guard_fired);
}

}  // namespace
}  // namespace portelect
