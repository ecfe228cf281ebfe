#include "src/core/signals.h"

#include "portelect/core.h"

namespace portelect {

volatile sig_atomic_t stop_signal = 0;

namespace {

// Set before the dispositions are installed, cleared when the node goes.
Loop *volatile signal_loop = nullptr;
Kernel *volatile signal_kernel = nullptr;
const if_info *volatile signal_if_array = nullptr;
const int *volatile signal_if_array_num = nullptr;

// clear_dialed_flag without its logging and bookkeeping: only the socket and
// the two flag requests, which are safe in a handler.
void clear_dialed_flags_in_handler(Kernel &kernel) {
  const if_info *table = signal_if_array;
  const int *num = signal_if_array_num;
  if (!table || !num) return;
  for (int i = 0; i < IF_ARRAY_MAX && i < *num && table[i].name[0] != '\0'; ++i) {
    // The table may be damaged by the fault: never read past one name.
    char name[IFNAME_SIZE];
    for (int k = 0; k < IFNAME_SIZE; ++k) name[k] = table[i].name[k];
    name[IFNAME_SIZE - 1] = '\0';
    int fd = kernel.socket_open();
    if (fd < 0) continue;
    uint32_t flags = 0;
    if (kernel.priv_flags_get(fd, name, &flags) == 0)
      kernel.priv_flags_set(fd, name, flags & ~PRIV_FLAG_DETECT_MASK);
    kernel.socket_close(fd);
  }
}

}  // namespace

void port_elect_signal_handler(int sig) {
  switch (sig) {
    case SIGINT:
    case SIGTERM:
      stop_signal = sig;
      if (Loop *loop = signal_loop) loop->end();
      break;
    case SIGSEGV:
      // The faulting code cannot be resumed. Release the kept WAN, then end
      // by the signal itself so the supervisor sees a crash, not success.
      if (Kernel *kernel = signal_kernel) {
        clear_dialed_flags_in_handler(*kernel);
        kernel->reraise_default(SIGSEGV);
      } else {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
      }
      break;
    default:
      // SIGUSR1 and SIGUSR2 are caught only so that they do not kill.
      break;
  }
}

SignalScope::SignalScope(Node &node) {
  stop_signal = 0;
  signal_if_array = node.ports.if_array;
  signal_if_array_num = &node.ports.if_array_num;
  signal_kernel = &node.platform.kernel;
  signal_loop = &node.platform.loop;
}

SignalScope::~SignalScope() {
  stop_signal = 0;
  signal_loop = nullptr;
  signal_kernel = nullptr;
  signal_if_array_num = nullptr;
  signal_if_array = nullptr;
}

int stop_requested() { return stop_signal != 0 ? 1 : 0; }

}  // namespace portelect
