// Host stand-in of the ubus command: list, call, send, listen and wait_for,
// with the real tool's output and exit codes.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/loop/poll_loop.h"
#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_bus.h"
#include "platform/host/ubus/ubus_client.h"

namespace {

using namespace portelect::ubus;

// Both timeouts are set by the one option -t; they are apart because their defaults differ.
struct Options {
  int timeout = 30;        // seconds, for call and wait_for
  int listen_timeout = 0;  // seconds, 0: listen for ever
  bool simple = false;
  // Counted for each -v, but list only asks whether it is zero.
  int verbose = 0;
};

// Returns 1 so that option errors in main can print the text and leave in one statement.
int usage(const char *prog) {
  fprintf(stderr,
          "Usage: %s [<options>] <command> [arguments...]\n"
          "Options:\n"
          " -s <socket>:\t\tSet the unix domain socket to connect to\n"
          " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
          " -S:\t\t\tUse simplified output (for scripts)\n"
          " -v:\t\t\tMore verbose output\n"
          " -m <type>:\t\t(for monitor): include a specific message type\n"
          "\t\t\t(can be used more than once)\n"
          " -M <r|t>\t\t(for monitor): only capture received or transmitted traffic\n"
          "\n"
          "Commands:\n"
          " - list [<path>]\t\t\tList objects\n"
          " - call <path> <method> [<message>]\tCall an object method\n"
          " - subscribe <path> [<path>...]\tSubscribe to object(s) notifications\n"
          " - listen [<path>...]\t\t\tListen for events\n"
          " - send <type> [<message>]\t\tSend an event\n"
          " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
          " - monitor\t\t\t\tMonitor ubus traffic\n"
          "\n",
          prog);
  return 1;
}

// The signature's argument types, as -v list names them.
const char *type_name(const BlobAttr &attr) {
  // Only int32 values carry an argument type; for anything else no name is given.
  if (attr.id() != BLOBMSG_TYPE_INT32) return nullptr;
  // The value is itself a blobmsg type number in big-endian order. The names include their quotes
  // because they are put into the JSON text as they are.
  switch (get_be32(attr.msg_data())) {
    case BLOBMSG_TYPE_INT8:
      return "\"Boolean\"";
    case BLOBMSG_TYPE_INT32:
      return "\"Integer\"";
    case BLOBMSG_TYPE_STRING:
      return "\"String\"";
    case BLOBMSG_TYPE_ARRAY:
      return "\"Array\"";
    case BLOBMSG_TYPE_TABLE:
      return "\"Table\"";
    default:
      return "\"(unknown)\"";
  }
}

// A failed call, worded by whether stderr is a terminal.
int cli_error(const Options &o, const char *cmd, int argc, char **argv, int err) {
  // Run from a script, the error repeats the whole command line. The negated code keeps main from
  // wording it a second time: 7 becomes -7, which a shell sees as 249. Otherwise the positive code
  // goes back and main prints the short form.
  if (!o.simple && !isatty(fileno(stderr))) {
    fprintf(stderr, "Command failed: ubus %s ", cmd);
    for (int i = 0; i < argc; ++i) fprintf(stderr, "%s ", argv[i]);
    fprintf(stderr, "(%s)\n", ubus_strerror(err).c_str());
    return -err;
  }
  return err;
}

int cmd_list(UbusClient &c, const Options &o, int argc, char **argv) {
  // For every command, -2 means wrong arguments and makes main print the usage text.
  if (argc > 1) return -2;
  std::string path = argc == 1 ? argv[0] : "";
  return c.lookup(path, [&](const MsgAttrs &a) {
    const char *p = a[UBUS_ATTR_OBJPATH].str();
    // -S wins over -v: one bare path per line.
    if (o.simple || !o.verbose) {
      printf("%s\n", p);
      return;
    }
    printf("'%s' @%08x\n", p, a[UBUS_ATTR_OBJID].u32());
    if (!a[UBUS_ATTR_SIGNATURE]) return;
    // The signature is a run of attributes, one per method, each printed on a line of its own with
    // type_name turning the type numbers into words.
    BlobIter it(a[UBUS_ATTR_SIGNATURE].data(), a[UBUS_ATTR_SIGNATURE].len());
    BlobAttr m;
    while (it.next(m)) {
      std::string s;
      blobmsg_format_json_with_cb(m.p, m.raw_len(), false, type_name, -1, s);
      printf("\t%s\n", s.c_str());
    }
  });
}

int cmd_call(UbusClient &c, const Options &o, int argc, char **argv) {
  if (argc < 2 || argc > 3) return -2;
  BlobBuilder msg;
  // The message is parsed before the lookup, so bad JSON is reported without asking the bus for
  // the object.
  if (argc == 3 && !blobmsg_add_json(msg, argv[2]))
    return cli_error(o, "call", argc, argv, UBUS_STATUS_PARSE_ERROR);
  uint32_t id = 0;
  int r = c.lookup_id(argv[0], &id);
  // A failed lookup goes back as it is and gets main's short wording; only parse and call failures
  // use cli_error.
  if (r) return r;
  r = c.invoke(
      id, argv[1], &msg,
      [&](const BlobAttr &data) {
        std::string s;
        // An indent of -1 keeps the reply on one line, 0 starts an indented layout.
        blobmsg_format_json(data, true, o.simple ? -1 : 0, s);
        printf("%s\n", s.c_str());
      },
      o.timeout * 1000);
  if (r) return cli_error(o, "call", argc, argv, r);
  return 0;
}

// Without a message argument the event is sent with an empty one.
int cmd_send(UbusClient &c, int argc, char **argv) {
  if (argc < 1 || argc > 2) return -2;
  BlobBuilder msg;
  if (argc == 2 && !blobmsg_add_json(msg, argv[1])) return UBUS_STATUS_PARSE_ERROR;
  return c.send_event(argv[0], &msg);
}

// Runs the loop with the client attached until the time runs out or the
// connection goes.
void run_loop(UbusClient &c, int seconds, portelect::Loop &loop) {
  loop.init();
  c.attach(loop, [&loop] { loop.end(); });
  portelect::LoopTimer timer;
  timer.cb = [&loop](portelect::LoopTimer &) { loop.end(); };
  // With 0 seconds no timer is armed, and the loop runs until the connection goes or a callback
  // ends it.
  if (seconds) loop.timer_set(timer, seconds * 1000);
  // Messages already taken off the socket during earlier requests would not wake the poll, so they
  // are handled before the loop first sleeps.
  if (c.has_pending()) c.process_pending();
  loop.run();
  // The timer is a local and must be out of the loop before it goes; likewise the client is
  // detached before the loop is torn down.
  loop.timer_cancel(timer);
  c.detach();
  loop.done();
}

int cmd_listen(UbusClient &c, const Options &o, int argc, char **argv) {
  std::vector<std::string> patterns;
  for (int i = 0; i < argc; ++i) patterns.push_back(argv[i]);
  if (patterns.empty()) patterns.push_back("*");
  // For an event, the method of the invocation is the event's type. The flush is needed because
  // output into a pipe is buffered and a listener may run for ever.
  ObjectMethod print{"", {}, [](const Invocation &inv) {
                       std::string s;
                       if (inv.data) blobmsg_format_json(inv.data, true, -1, s);
                       printf("{ \"%s\": %s }\n", inv.method.c_str(), s.c_str());
                       fflush(stdout);
                       return 0;
                     }};
  uint32_t id = 0;
  // The object has no name; it exists only as the receiver the patterns are registered for.
  int r = c.add_object("", "", {print}, &id);
  // Names the first pattern in case adding the object already fails and the registration loop
  // never runs.
  std::string failed = patterns[0];
  for (size_t i = 0; r == 0 && i < patterns.size(); ++i) {
    failed = patterns[i];
    r = c.register_event(id, patterns[i]);
  }
  if (r) {
    if (!o.simple)
      fprintf(stderr, "Error while registering for event '%s': %s\n", failed.c_str(),
              ubus_strerror(r).c_str());
    // The error has been worded here, so the result is not positive and main adds nothing.
    return -1;
  }
  auto loop = portelect::make_poll_loop();
  run_loop(c, o.listen_timeout, *loop);
  return 0;
}

int cmd_wait_for(UbusClient &c, const Options &o, int argc, char **argv) {
  if (argc < 1) return -2;
  std::vector<std::string> pending(argv, argv + argc);
  auto loop = portelect::make_poll_loop();
  auto seen = [&](const std::string &path) {
    // Removes every equal entry, so a path given twice needs to appear only once. A path not
    // waited for, or seen before, changes nothing.
    for (auto it = pending.begin(); it != pending.end();)
      it = *it == path ? pending.erase(it) : it + 1;
    if (pending.empty()) loop->end();
  };
  ObjectMethod added{"", {}, [&](const Invocation &inv) {
                       if (inv.method != "ubus.object.add" || !inv.data) return 0;
                       BlobAttr p = blobmsg_find(inv.data.data(), inv.data.len(), "path",
                                                 BLOBMSG_TYPE_STRING);
                       if (p) seen(reinterpret_cast<const char *>(p.msg_data()));
                       return 0;
                     }};
  uint32_t id = 0;
  int r = c.add_object("", "", {added}, &id);
  // Registered before the lookup below: an object that appears between the two steps is then
  // reported by its event. The other way round it could be missed.
  if (r == 0) r = c.register_event(id, "ubus.object.add");
  if (r) return r;
  r = c.lookup("", [&](const MsgAttrs &a) { seen(a[UBUS_ATTR_OBJPATH].str()); });
  // If the lookup found everything, there is nothing to wait for and the loop is never run.
  if (r || pending.empty()) return r;
  run_loop(c, o.timeout, *loop);
  // The loop ends on success, on time-out or when the connection goes; what is still pending
  // decides the result.
  return pending.empty() ? 0 : UBUS_STATUS_TIMEOUT;
}

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argv[0];
  const char *socket = portelect::UBUS_DEFAULT_SOCKET;
  Options o;
  int ch;
  while ((ch = getopt(argc, argv, "m:M:vs:t:S")) != -1) {
    switch (ch) {
      case 's':
        socket = optarg;
        break;
      case 't':
        // atoi gives 0 for text that is no number, which for listen and wait_for means no time
        // limit.
        o.timeout = o.listen_timeout = atoi(optarg);
        break;
      case 'S':
        o.simple = true;
        break;
      case 'v':
        ++o.verbose;
        break;
      case 'm':
        break;  // monitor options: accepted, monitor is not offered
      case 'M':
        if (optarg[0] != 'r' && optarg[0] != 't') return usage(prog);
        break;
      default:
        return usage(prog);
    }
  }
  argc -= optind;
  argv += optind;
  if (argc < 1) return usage(prog);
  const char *cmd = argv[0];

  UbusClient client([](const std::string &) {});
  if (client.connect(socket) != 0) {
    if (!o.simple) fprintf(stderr, "Failed to connect to ubus\n");
    return -1;
  }
  // Drops the command name, so that each handler finds its own arguments from argv[0] on.
  ++argv;
  --argc;

  // A command without a branch below keeps -2 and ends in the usage text.
  int r = -2;
  if (!strcmp(cmd, "list"))
    r = cmd_list(client, o, argc, argv);
  else if (!strcmp(cmd, "call"))
    r = cmd_call(client, o, argc, argv);
  else if (!strcmp(cmd, "send"))
    r = cmd_send(client, argc, argv);
  else if (!strcmp(cmd, "listen"))
    r = cmd_listen(client, o, argc, argv);
  else if (!strcmp(cmd, "wait_for"))
    r = cmd_wait_for(client, o, argc, argv);

  // Positive results are ubus status codes that still need a message. Negative ones other than -2
  // were reported where they arose.
  if (r > 0 && !o.simple)
    fprintf(stderr, "Command failed: %s\n", ubus_strerror(r).c_str());
  else if (r == -2)
    usage(prog);
  fflush(stdout);
  return r;
}
