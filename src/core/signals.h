// What the signal handler may reach. A handler cannot be handed the node, so
// these few globals are the only ones of the daemon.
#pragma once

#include <csignal>

#include "portelect/node.h"

namespace portelect {

// The terminating signal received, 0 while none.
extern volatile sig_atomic_t stop_signal;

// SIGINT/SIGTERM: record and end the loop. SIGUSR1/SIGUSR2: nothing.
// SIGSEGV: clear the dialed flags with socket/ioctl/close only, then die by
// the signal's default action.
void port_elect_signal_handler(int sig);

// Points the handler at a node for the scope's lifetime, with the stop flag
// clear at both ends; afterwards the handler reaches nothing of the node.
class SignalScope {
 public:
  explicit SignalScope(Node &node);
  ~SignalScope();
  SignalScope(const SignalScope &) = delete;
  SignalScope &operator=(const SignalScope &) = delete;
};

}  // namespace portelect
