// portelect-sim-netd [stock|platform]: the simulated node's network service
// (service.h) and the sibling services the daemon talks to (tessel, roster,
// the tallowd.configure event), each request recorded in the node's
// journal. Like netifd it survives the broker: it reconnects and publishes
// its objects again, keeping its interfaces and leases.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "clients.h"
#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_bus.h"
#include "platform/host/ubus/ubus_client.h"
#include "service.h"

namespace {

using portelect::ubus::Invocation;
using portelect::ubus::UbusClient;

portelect::Loop *g_loop = nullptr;  // what the signal handler must reach

// g_loop is null until main() has connected and is about to run the loop, so the check covers a
// signal that finds no loop to end.
void on_signal(int) {
  if (g_loop) g_loop->end();
}

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Returns the first nonzero result and registers nothing after it. The handlers hold the journal
// by reference, so it must outlive the client, while svc is copied because it ends with each pass
// of the loop.
int serve_siblings(UbusClient &bus, const netd::Journal &journal) {
  uint32_t id = 0;
  for (const char *name : {"tessel", "roster"}) {
    std::string svc = name;
    int r = bus.add_object(svc, svc,
                           {{"update_eth_names", {}, [&journal, svc](const Invocation &) {
                               journal.line("call " + svc + " update_eth_names");
                               return 0;
                             }}},
                           &id);
    if (r != 0) return r;
  }
  // Added last, so id now holds the listener's id and not that of tessel or roster;
  // register_event() below ties the event to it.
  int r = bus.add_object("", "sim_listener",
                         {{"", {}, [&journal](const Invocation &inv) {
                             std::string data;
                             // An event without data leaves the string empty and is journalled as
                             // {}.
                             if (inv.data) portelect::ubus::blobmsg_format_json(inv.data, true, -1, data);
                             journal.line("event " + inv.method + " " + (data.empty() ? "{}" : data));
                             return 0;
                           }}},
                         &id);
  if (r != 0) return r;
  return bus.register_event(id, "tallowd.configure");
}

// The bus connection, made again a second after it is lost.
class Connection {
 public:
  Connection(portelect::Loop &loop, netd::NetworkService &service, const netd::Journal &journal)
      : loop_(loop), service_(service), journal_(journal) {
    // The callback is set once here, so both a failed connect() and lost() need only arm the
    // timer.
    retry_.cb = [this](portelect::LoopTimer &) { connect(); };
  }
  // The && chain stops at the first step that fails, and objects are published only on a client
  // that is connected and attached. A failure arms the retry timer, so each failed attempt leads
  // to another a second later.
  bool connect() {
    bus_.reset();
    auto bus = std::make_unique<UbusClient>();
    bool ok = bus->connect(portelect::UBUS_DEFAULT_SOCKET) == 0 &&
              bus->attach(loop_, [this] { lost(); }) == 0 && service_.serve(*bus) == 0 &&
              serve_siblings(*bus, journal_) == 0;
    if (!ok) {
      // serve() keeps a pointer to this client, so the service is told to let go before the local
      // client is destroyed on return.
      service_.unserve();
      if (bus) bus->detach();
      loop_.timer_set(retry_, 1000);
      return false;
    }
    bus_ = std::move(bus);
    // lost_ is still true only after an outage, so the first connection of a run writes no line.
    if (lost_) journal_.line("bus connection made again; the objects are published anew");
    lost_ = false;
    return true;
  }
  void close() {
    if (bus_) bus_->detach();
    bus_.reset();
  }

 private:
  // Called from inside the client: the client goes later, from the timer.
  void lost() {
    // lost_ stays true until connect() succeeds, which keeps an outage to one journal line however
    // many retries it takes.
    if (!lost_) journal_.line("bus connection lost; reconnecting");
    service_.unserve();
    lost_ = true;
    loop_.timer_set(retry_, 1000);
  }
  portelect::Loop &loop_;
  netd::NetworkService &service_;
  const netd::Journal &journal_;
  std::unique_ptr<UbusClient> bus_;
  portelect::LoopTimer retry_;
  bool lost_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  std::string run_dir = env("PORTELECT_SIM_RUN"), home = env("PORTELECT_SIM_HOME");
  if (run_dir.empty() || home.empty()) {
    std::fprintf(stderr, "portelect-sim-netd: not on the simulated node\n");
    return 2;
  }
  std::string which = argc > 1 ? argv[1] : "platform";
  if (which != "stock" && which != "platform") {
    std::fprintf(stderr, "usage: portelect-sim-netd [stock|platform]\n");
    return 2;
  }
  netd::Flavour flavour = which == "stock" ? netd::Flavour::Stock : netd::Flavour::Platform;
  mkdir((run_dir + "/netd").c_str(), 0755);
  netd::write_dhclient_conf(run_dir + "/netd/dhclient.conf");

  auto loop = portelect::make_poll_loop();
  if (loop->init() != 0) return 1;
  netd::Journal journal(env("PORTELECT_SIM_JOURNAL"));
  netd::NetworkService service(*loop, flavour, run_dir, home);
  // Runs before the first connect(), because the published object names come from the interfaces
  // that start() reads in.
  service.start();
  Connection bus(*loop, service, journal);
  // Only this first attempt is fatal; once the loop runs, a failed connect() is left to the retry
  // timer.
  if (!bus.connect()) {
    std::fprintf(stderr, "portelect-sim-netd: cannot connect to ubus or register its objects\n");
    return 1;
  }
  g_loop = loop.get();
  struct sigaction sa {};
  // Installed after g_loop is set, so SIGINT and SIGTERM end the loop and the shutdown below it
  // still runs.
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a broker that has gone then fails with an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  // Written once the objects are published, so whoever waits for this file can call them at once.
  std::ofstream(run_dir + "/netd/ready") << getpid() << "\n";
  loop->run();
  service.shut_down();
  bus.close();
  loop->done();
  return 0;
}
