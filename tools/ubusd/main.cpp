// Host stand-in of ubusd: serves the ubus protocol on a Unix socket until
// SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/ubus_broker.h"
#include "platform/host/ubus/ubus_bus.h"

namespace {

portelect::Loop *g_loop = nullptr;  // what the signal handler must reach

// Does nothing while g_loop is null, so a signal outside the run of the loop is harmless.
void on_signal(int) {
  if (g_loop) g_loop->end();
}

int usage(const char *prog) {
  fprintf(stderr,
          "Usage: %s [<options>]\nOptions:\n  -s <socket>:\t\tSet the unix domain socket to listen "
          "on\n\n",
          prog);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = portelect::UBUS_DEFAULT_SOCKET;
  int ch;
  while ((ch = getopt(argc, argv, "s:")) != -1) {
    switch (ch) {
      case 's':
        // optarg points into argv, so path stays valid without a copy; if -s is repeated, the last
        // one wins.
        path = optarg;
        break;
      default:
        return usage(argv[0]);
    }
  }

  auto loop = portelect::make_poll_loop();
  if (loop->init() != 0) {
    perror("ubusd: loop");
    return 1;
  }
  portelect::ubus::Broker broker(
      *loop, [](const std::string &line) { fprintf(stderr, "ubusd: %s\n", line.c_str()); });
  int r = broker.listen(path);
  if (r != 0) {
    // A failed listen gives a negated errno, so -13 becomes strerror(13), "Permission denied" on
    // Linux.
    fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path, strerror(-r));
    return 1;
  }

  // Set before the handlers go in, so the first signal they catch already finds the loop.
  g_loop = loop.get();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a client that has hung up now fails with EPIPE instead of killing the daemon.
  signal(SIGPIPE, SIG_IGN);

  loop->run();
  // The handlers stay installed, so clearing this keeps a late signal from touching the loop
  // during teardown.
  g_loop = nullptr;
  broker.shutdown();
  loop->done();
  return 0;
}
