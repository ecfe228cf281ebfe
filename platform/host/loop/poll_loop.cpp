// Placeholder until the loop lands: run() returns at once.
#include "poll_loop.h"

namespace portelect {
namespace {
class NoLoop : public Loop {
 public:
  int init() override { return 0; }
  int add_fd(int, unsigned, std::function<void(int, unsigned)>) override { return 0; }
  void remove_fd(int) override {}
  int timer_set(LoopTimer &, int) override { return 0; }
  void timer_cancel(LoopTimer &) override {}
  int run() override { return 0; }
  void end() override { ended_ = true; }
  bool ended() const override { return ended_; }
  void done() override {}

 private:
  volatile bool ended_ = false;
};
}  // namespace

std::unique_ptr<Loop> make_poll_loop() { return std::make_unique<NoLoop>(); }

}  // namespace portelect
