// The Loop interface on uloop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>

#include "openwrt_platform.h"

extern "C" {
#include <libubox/uloop.h>
}

namespace portelect {
namespace {

class UloopLoop;

// uloop hands back the pointer to the first member, so these stay plain.
struct FdWatch {
  uloop_fd ufd;
  UloopLoop *loop;
};

struct TimerEntry {
  uloop_timeout timeout;
  LoopTimer *owner;
};

class UloopLoop : public Loop {
 public:
  UloopLoop() {
    // The daemon reaps its own children (system, popen); a SIGCHLD handler
    // without SA_RESTART would only cut its reads and sleeps short. Set
    // before anything calls uloop_init(): ubus_connect() does too.
    uloop_handle_sigchld = false;
  }
  ~UloopLoop() override {
    if (initialised_) done();
  }

  int init() override {
    int ret;
    {
      StopSignalsKept kept;
      ret = uloop_init();
    }
    if (ret < 0) return -1;
    initialised_ = true;
    if (open_wake_pipe() < 0) {
      done();
      return -1;
    }
    return 0;
  }

  int add_fd(int fd, unsigned flags, std::function<void(int, unsigned)> cb) override {
    auto &w = watches_[fd];
    if (!w.watch) {
      w.watch = std::make_unique<FdWatch>();
      w.watch->ufd.fd = fd;
      w.watch->ufd.cb = on_fd_event;
      w.watch->loop = this;
    }
    w.cb = std::move(cb);
    unsigned uflags = 0;
    if (flags & kRead) uflags |= ULOOP_READ;
    if (flags & kWrite) uflags |= ULOOP_WRITE;
    if (flags & kBlocking) uflags |= ULOOP_BLOCKING;
    if (uloop_fd_add(&w.watch->ufd, uflags) < 0) {
      uloop_fd_delete(&w.watch->ufd);
      watches_.erase(fd);
      return -1;
    }
    return 0;
  }

  void remove_fd(int fd) override {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    uloop_fd_delete(&it->second.watch->ufd);
    watches_.erase(it);
  }

  int timer_set(LoopTimer &timer, int ms) override {
    auto &entry = timers_[&timer];
    if (!entry) {
      entry = std::make_unique<TimerEntry>();
      entry->timeout.cb = on_timeout;
      entry->owner = &timer;
    }
    timer.backend = entry.get();
    if (uloop_timeout_set(&entry->timeout, ms) < 0) return -1;
    timer.pending = true;
    return 0;
  }

  void timer_cancel(LoopTimer &timer) override {
    auto it = timers_.find(&timer);
    if (it != timers_.end()) {
      uloop_timeout_cancel(&it->second->timeout);
      timers_.erase(it);
    }
    timer.pending = false;
    timer.backend = nullptr;
  }

  int run() override {
    // An end request that came before the loop was entered still counts.
    if (!end_requested_) uloop_run();
    return 0;
  }

  void end() override {
    // Called from signal handlers: a flag, uloop's own flag and one write.
    int saved_errno = errno;
    end_requested_ = 1;
    uloop_end();
    if (wake_write_ >= 0) {
      ssize_t r = ::write(wake_write_, "x", 1);
      (void)r;
    }
    errno = saved_errno;
  }

  bool ended() const override { return end_requested_ || uloop_cancelled; }

  void done() override {
    // The owners of timers still armed may be gone already: only the
    // loop's own entries are touched.
    for (auto &t : timers_) uloop_timeout_cancel(&t.second->timeout);
    timers_.clear();
    for (auto &w : watches_) uloop_fd_delete(&w.second.watch->ufd);
    watches_.clear();
    close_wake_pipe();
    if (initialised_) uloop_done();
    initialised_ = false;
  }

  void dispatch_fd(int fd, unsigned uevents) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    // A copy: the callback may remove its own watch.
    auto cb = it->second.cb;
    unsigned events = 0;
    if (uevents & ULOOP_READ) events |= kRead;
    if (uevents & ULOOP_WRITE) events |= kWrite;
    if (cb) cb(fd, events);
  }

 private:
  struct Watch {
    std::unique_ptr<FdWatch> watch;
    std::function<void(int, unsigned)> cb;
  };

  static void on_fd_event(uloop_fd *u, unsigned int events) {
    reinterpret_cast<FdWatch *>(u)->loop->dispatch_fd(u->fd, events);
  }

  static void on_timeout(uloop_timeout *t) {
    LoopTimer *timer = reinterpret_cast<TimerEntry *>(t)->owner;
    timer->pending = false;
    if (timer->cb) timer->cb(*timer);
  }

  // uloop_end() alone neither wakes a sleeping loop nor survives the reset
  // at the start of uloop_run(); the pipe does both.
  int open_wake_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) return -1;
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    return add_fd(wake_read_, kRead, [this](int fd, unsigned) {
      char buf[16];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      if (end_requested_) uloop_end();
    });
  }

  void close_wake_pipe() {
    int w = wake_write_;
    wake_write_ = -1;
    if (w >= 0) ::close(w);
    if (wake_read_ >= 0) ::close(wake_read_);
    wake_read_ = -1;
  }

  bool initialised_ = false;
  volatile sig_atomic_t end_requested_ = 0;
  volatile int wake_write_ = -1;
  int wake_read_ = -1;
  std::map<int, Watch> watches_;
  std::map<LoopTimer *, std::unique_ptr<TimerEntry>> timers_;
};

}  // namespace

StopSignalsKept::StopSignalsKept() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &old_mask_);
  sigaction(SIGINT, nullptr, &old_int_);
  sigaction(SIGTERM, nullptr, &old_term_);
}

StopSignalsKept::~StopSignalsKept() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::unique_ptr<Loop> make_uloop_loop() { return std::make_unique<UloopLoop>(); }

bool is_uloop_loop(const Loop &loop) { return dynamic_cast<const UloopLoop *>(&loop) != nullptr; }

}  // namespace portelect
