// The host event loop on poll(2), with the semantics of uloop that the daemon
// relies on: timers fire in expiry order before the descriptors are polled,
// a callback may add, remove or re-arm anything, and end() may come from a
// signal handler or another thread.
#include "poll_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

namespace portelect {
namespace {

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class PollLoop : public Loop {
 public:
  ~PollLoop() override { done(); }

  int init() override {
    ended_.store(0);
    if (wake_read_ >= 0) return 0;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    wake_read_ = fds[0];
    wake_write_.store(fds[1]);
    return 0;
  }

  int add_fd(int fd, unsigned flags, std::function<void(int, unsigned)> cb) override {
    if (fd < 0 || !cb) return -1;
    // As uloop: a descriptor is made non-blocking unless the caller keeps it
    // blocking on purpose.
    if (!(flags & kBlocking)) {
      int fl = fcntl(fd, F_GETFL);
      if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return -1;
    }
    auto &w = watches_[fd];
    if (!w) w = std::make_shared<Watch>();
    w->flags = flags;
    w->cb = std::move(cb);
    return 0;
  }

  void remove_fd(int fd) override { watches_.erase(fd); }

  int timer_set(LoopTimer &timer, int ms) override {
    if (ms < 0) ms = 0;
    remove_timer(&timer);
    int64_t expires = now_ns() + int64_t(ms) * 1000000;
    timers_.push_back(TimerEntry{&timer, expires, ++arm_seq_});
    timer.pending = true;
    timer.expires_ms = expires / 1000000;
    timer.backend = this;
    return 0;
  }

  void timer_cancel(LoopTimer &timer) override {
    remove_timer(&timer);
    timer.pending = false;
  }

  int run() override {
    if (wake_read_ < 0 && init() != 0) return -1;
    std::vector<pollfd> pfds;
    std::vector<std::pair<int, std::shared_ptr<Watch>>> polled;
    while (!ended_.load()) {
      fire_due_timers();
      if (ended_.load()) break;

      pfds.clear();
      polled.clear();
      pfds.push_back(pollfd{wake_read_, POLLIN, 0});
      for (auto &[fd, w] : watches_) {
        short ev = 0;
        if (w->flags & kRead) ev |= POLLIN;
        if (w->flags & kWrite) ev |= POLLOUT;
        pfds.push_back(pollfd{fd, ev, 0});
        polled.emplace_back(fd, w);
      }
      int n = poll(pfds.data(), pfds.size(), next_timeout_ms());
      if (n < 0) {
        if (errno == EINTR) continue;  // a signal: look at the end request again
        return -1;
      }
      if (pfds[0].revents) drain_wake_pipe();
      for (size_t i = 1; i < pfds.size() && !ended_.load(); ++i) {
        short re = pfds[i].revents;
        if (!re) continue;
        auto &[fd, w] = polled[i - 1];
        auto it = watches_.find(fd);
        if (it == watches_.end() || it->second != w) continue;  // removed meanwhile
        if (re & POLLNVAL) {
          // Closed without being removed: it would wake us for ever.
          watches_.erase(it);
          continue;
        }
        unsigned wanted = w->flags & (kRead | kWrite);
        unsigned events = 0;
        if ((re & POLLIN) && (wanted & kRead)) events |= kRead;
        if ((re & POLLOUT) && (wanted & kWrite)) events |= kWrite;
        // Hang-up and error go to whichever side is watched: its read or
        // write then sees the end.
        if (re & (POLLHUP | POLLERR)) events |= wanted ? wanted : unsigned(kRead);
        if (!events) continue;
        auto keep = w;  // the callback may remove its own watch
        keep->cb(fd, events);
      }
    }
    return 0;
  }

  // Async-signal-safe: an atomic store and a write(2) on a non-blocking pipe.
  void end() override {
    int saved = errno;
    ended_.store(1);
    int fd = wake_write_.load();
    if (fd >= 0) {
      ssize_t r = write(fd, "x", 1);
      (void)r;  // a full pipe already wakes the poll
    }
    errno = saved;
  }

  bool ended() const override { return ended_.load() != 0; }

  void done() override {
    watches_.clear();
    for (auto &t : timers_) t.timer->pending = false;
    timers_.clear();
    if (wake_read_ >= 0) close(wake_read_);
    int w = wake_write_.exchange(-1);
    if (w >= 0) close(w);
    wake_read_ = -1;
  }

 private:
  struct Watch {
    unsigned flags = 0;
    std::function<void(int, unsigned)> cb;
  };
  struct TimerEntry {
    LoopTimer *timer;
    int64_t expires_ns;
    uint64_t seq;
  };

  void remove_timer(LoopTimer *t) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [t](const TimerEntry &e) { return e.timer == t; }),
                  timers_.end());
  }

  // Each timer due at the start fires once; one that its own or another
  // callback re-arms waits for the next pass, so a 0 ms timer cannot starve
  // the descriptors.
  void fire_due_timers() {
    int64_t now = now_ns();
    std::vector<TimerEntry> due;
    for (auto &e : timers_)
      if (e.expires_ns <= now) due.push_back(e);
    std::stable_sort(due.begin(), due.end(), [](const TimerEntry &a, const TimerEntry &b) {
      return a.expires_ns < b.expires_ns;
    });
    for (auto &d : due) {
      auto it = std::find_if(timers_.begin(), timers_.end(),
                             [&](const TimerEntry &e) { return e.timer == d.timer; });
      if (it == timers_.end() || it->seq != d.seq) continue;  // cancelled or re-armed
      timers_.erase(it);
      d.timer->pending = false;
      if (d.timer->cb) d.timer->cb(*d.timer);
      if (ended_.load()) return;
    }
  }

  int next_timeout_ms() const {
    if (timers_.empty()) return -1;
    int64_t first = timers_.front().expires_ns;
    for (auto &e : timers_) first = std::min(first, e.expires_ns);
    int64_t wait = first - now_ns();
    if (wait <= 0) return 0;
    int64_t ms = (wait + 999999) / 1000000;
    return ms > 0x7fffffff ? 0x7fffffff : int(ms);
  }

  void drain_wake_pipe() {
    char buf[64];
    while (read(wake_read_, buf, sizeof(buf)) > 0) {
    }
  }

  std::map<int, std::shared_ptr<Watch>> watches_;
  std::vector<TimerEntry> timers_;
  uint64_t arm_seq_ = 0;
  int wake_read_ = -1;
  std::atomic<int> wake_write_{-1};
  std::atomic<int> ended_{0};
};

static_assert(std::atomic<int>::is_always_lock_free, "end() must stay async-signal-safe");

}  // namespace

std::unique_ptr<Loop> make_poll_loop() { return std::make_unique<PollLoop>(); }

}  // namespace portelect
