/*
 * Models a node's network interfaces and the bridges under them, and publishes them as bus
 * objects. Configuration sections become interfaces; one that comes up claims its device, which
 * makes a bridge on the first claim, and starts a protocol once the device has link. A timer then
 * drives it all: it follows carrier, polls the protocols and writes the summary, while bus calls
 * change the same interface list between ticks. An interface's claim, protocol state, autostart
 * and held flags together decide what the next tick does. Protocols are stopped before their
 * device is released, and bridges are recorded before interfaces come up.
 */
#include "service.h"

#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "kernel.h"
#include "platform/host/ubus/blobmsg_json.h"

namespace netd {

using portelect::ubus::BlobBuilder;
using portelect::ubus::Invocation;
using portelect::ubus::ObjectMethod;
using portelect::ubus::UbusClient;

namespace {

constexpr int kTickMs = 500;

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// An empty list gives "none", so journal lines such as "removed none" stay readable.
std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &w : v) s += (s.empty() ? "" : " ") + w;
  return s.empty() ? "none" : s;
}

// Lets a unique_ptr drop its json-c reference; values added to an object belong to that object, so
// only the root needs a holder.
struct JsonPut {
  void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

void add_bool(json_object *o, const char *k, bool v) {
  json_object_object_add(o, k, json_object_new_boolean(v));
}
void add_str(json_object *o, const char *k, const std::string &v) {
  json_object_object_add(o, k, json_object_new_string(v.c_str()));
}

// netifd's interface methods; the platform's variant adds "disconnect".
const char *const kStockMethods[] = {"up",     "down",          "renew",         "restart",
                                     "status", "prepare",       "dump",          "add_device",
                                     "remove_device", "notify_proto", "remove", "set_data"};

}  // namespace

NetworkService::NetworkService(portelect::Loop &loop, Flavour flavour, std::string run_dir,
                               std::string sim_home)
    : loop_(loop), flavour_(flavour), run_(std::move(run_dir)), home_(std::move(sim_home)),
      journal_(env("PORTELECT_SIM_JOURNAL")) {
  env_.dir = run_ + "/netd";
  env_.home = home_;
  env_.journal = &journal_;
  // Looks wanv6 up at each call instead of keeping a pointer, since a reload or restart may
  // replace the interface. It captures this, as env_.journal points at a member, so the service
  // must stay where it was built.
  env_.v6_connected = [this] {
    Iface *v6 = find("wanv6");
    return v6 && v6->st == St::Up;
  };
}

// Covers the exit where main() returns early. After a normal run shut_down() has already been
// called, so kill_clients() must bear a second call.
NetworkService::~NetworkService() { shut_down(); }

// ---------------------------------------------------------------- devices

// What netifd does to each device it knows when it starts: down, a bridge
// of that name deleted, a port taken out of whatever bridge holds it.
void NetworkService::clear_state_at_start() {
  std::vector<std::string> known;
  for (const auto &d : config_.devices) {
    known.push_back(d.name);
    for (const auto &p : d.ports) known.push_back(p);
  }
  for (const auto &i : config_.interfaces) known.push_back(i.device);
  // A device can be named both as a port and as an interface's device. unique() drops only
  // neighbouring duplicates, hence the sort; each device is then handled once.
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  for (const auto &dev : known) {
    if (!dev_exists(dev)) continue;
    const DeviceSection *d = config_.device(dev);
    // start() makes the missing VLAN devices and brings them up before this runs, so without the
    // skip they would be taken down again.
    if (d && d->type == "8021q") continue;  // made by this service, below
    netd::set_up(dev, false);
    if (is_bridge(dev)) {
      journal_.line("Delete existing bridge named '" + dev + "'");
      bridge_del(dev);
      continue;
    }
    std::string br = master_of(dev);
    if (!br.empty()) {
      journal_.line("Remove device '" + dev + "' from bridge '" + br + "'");
      bridge_delif(br, dev);
    }
  }
}

// The configured 802.1Q devices that are missing, made as the node's
// kernel makes them (vconfig names a device BASE.VID).
void NetworkService::make_vlan_devices() {
  for (const auto &d : config_.devices) {
    if (d.type != "8021q" || dev_exists(d.name)) continue;
    // With ifname eth1 and vid 20 only the name eth1.20 passes. Under any other name the device
    // that vconfig makes would not be found by the configuration.
    if (d.name != d.ifname + "." + d.vid) {
      journal_.line("device " + d.name + ": only BASE.VID names are made on this node");
      continue;
    }
    journal_.line("create device " + d.name + " (VLAN " + d.vid + " on " + d.ifname + ")");
    run({"vconfig", "add", d.ifname, d.vid});
    netd::set_up(d.name, true);
  }
}

// A bridge of the configuration is present once one of its ports exists,
// or always with bridge_empty; any other device while the kernel has it.
bool NetworkService::available(const Iface &i) const {
  // Without a device, dhcp and static can't work and count as unavailable; other protocols may do
  // without one.
  if (i.cfg.device.empty()) return i.cfg.proto != "dhcp" && i.cfg.proto != "static";
  auto b = bridges_.find(i.cfg.device);
  if (b == bridges_.end()) return dev_exists(i.cfg.device);
  if (b->second.made || b->second.cfg.bridge_empty) return true;
  for (const auto &p : b->second.cfg.ports)
    if (dev_exists(p)) return true;
  return false;
}

// Each interface counts once, guarded by claimed. Two interfaces on one bridge take claims from 0
// to 1, which makes the bridge, then to 2, which shares it; release() goes back to 1, which keeps
// it, and to 0, which deletes it.
void NetworkService::claim(Iface &i) {
  if (i.claimed) return;
  i.claimed = true;
  auto b = bridges_.find(i.cfg.device);
  if (b == bridges_.end()) {
    if (!i.cfg.device.empty()) netd::set_up(i.cfg.device, true);
    return;
  }
  if (b->second.claims++ == 0) make_bridge(b->second);
}

void NetworkService::release(Iface &i) {
  if (!i.claimed) return;
  i.claimed = false;
  auto b = bridges_.find(i.cfg.device);
  // A plain device is not counted and is left up; only bridges are undone.
  if (b == bridges_.end()) return;
  if (--b->second.claims == 0) delete_bridge(b->second);
}

void NetworkService::make_bridge(Bridge &b) {
  const std::string &br = b.cfg.name;
  // A bridge already in the kernel is taken over as it is. If making one fails, made stays false
  // while the claim still counts, and delete_bridge() later returns at once.
  if (!is_bridge(br)) {
    int r = bridge_add(br);
    if (r) {
      journal_.line("bridge " + br + ": cannot be made: " + std::strerror(r));
      return;
    }
  }
  if (!b.cfg.macaddr.empty()) set_mac(br, b.cfg.macaddr);
  netd::set_up(br, true);
  // The node's IPv6 uplinks take their address from router advertisements
  // (the DHCPv6 client alone would leave an RA-only ISP unseen).
  ipv6_conf(br, "accept_ra", "2");
  ipv6_conf(br, "accept_dad", "0");
  b.made = true;
  b.members.clear();
  std::vector<std::string> refused;
  for (const auto &p : b.cfg.ports) {
    // A port that doesn't exist is left out of both lists, so the journal line names only ports
    // that were added or refused.
    if (!dev_exists(p)) continue;
    if (add_member(b, p))
      b.members.push_back(p);
    else
      refused.push_back(p + " (in " + master_of(p) + ")");
  }
  journal_.line("bridge " + br + " made with its configured ports: " + joined(b.members) +
                (refused.empty() ? "" : "; not added, busy in another bridge: " + joined(refused)));
}

// As netifd: the port is brought up and added; one in another bridge is
// refused (EBUSY), tried once more after 100 ms, then let go, which brings
// it down.
bool NetworkService::add_member(Bridge &b, const std::string &port) {
  // The master is read afresh on each attempt, so a port freed during the 100 ms wait is added the
  // second time. A port already in this bridge counts as added, which matters when an existing
  // bridge was taken over.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt) usleep(100000);
    netd::set_up(port, true);
    std::string m = master_of(port);
    if (m == b.cfg.name) return true;
    if (m.empty() && bridge_addif(b.cfg.name, port) == 0) return true;
  }
  release_member(port);
  return false;
}

void NetworkService::release_member(const std::string &port) {
  // no other bridge of this service holds it: down, as netifd leaves it
  for (const auto &o : bridges_)
    if (o.second.made && std::count(o.second.members.begin(), o.second.members.end(), port))
      return;
  netd::set_up(port, false);
}

void NetworkService::delete_bridge(Bridge &b) {
  if (!b.made) return;
  // Read from the kernel before anything is removed, so the journal line also names ports that
  // something other than this service put in. Only the service's own members are taken out one by
  // one.
  std::vector<std::string> held = bridge_ports(b.cfg.name);
  std::vector<std::string> members = std::move(b.members);
  b.members.clear();
  // Cleared before the loop because release_member() looks through the bridges that are made; this
  // one would otherwise still count as a holder and its ports would stay up.
  b.made = false;
  for (const auto &p : members) {
    if (master_of(p) == b.cfg.name) bridge_delif(b.cfg.name, p);
    release_member(p);
  }
  bridge_del(b.cfg.name);
  journal_.line("bridge " + b.cfg.name + " deleted; its ports now in no bridge: " + joined(held));
}

// ---------------------------------------------------------------- interfaces

NetworkService::Iface *NetworkService::find(const std::string &name) {
  // The interfaces are held by unique_ptr, so the pointer stays good while the list grows, but not
  // past a reload that removes the interface or a restart.
  for (auto &i : ifaces_)
    if (i->cfg.name == name) return i.get();
  return nullptr;
}

void NetworkService::add_interface(const InterfaceSection &cfg) {
  auto i = std::make_unique<Iface>();
  i->cfg = cfg;
  i->autostart = cfg.autostart;
  ifaces_.push_back(std::move(i));
}

// Static and force_link interfaces ignore carrier. Any other interface needs a device, and without
// one it never has link.
bool NetworkService::link_of(const Iface &i) const {
  if (i.cfg.proto == "static" || i.cfg.option("force_link") == "1") return true;
  return !i.cfg.device.empty() && carrier(i.cfg.device);
}

// autostart is set before the early returns, so an interface that can't start now is still wanted
// and tick() tries again. With the device claimed but no link, it stays down until tick() sees
// carrier.
void NetworkService::set_up(Iface &i, const char *why) {
  i.autostart = true;
  // An interface that was disconnected still holds its claim, so "up" returns here. Its caller has
  // cleared held, and the next tick starts the protocol if there is link.
  if (i.st != St::Down || i.claimed) return;
  i.errors.clear();
  if (!available(i)) {
    // tick() retries only unclaimed interfaces that have an error recorded, so this entry is also
    // what lets a late device be noticed.
    i.errors.push_back("NO_DEVICE");
    journal_.line("interface " + i.cfg.name + " (" + why + "): no device " + i.cfg.device +
                  " (NO_DEVICE)");
    return;
  }
  claim(i);
  if (link_of(i) && !i.held) proto_start(i, why);
}

// autostart goes first so that no later tick revives the interface. The protocol is torn down
// while its device is still there, since release() may delete the bridge.
void NetworkService::set_down(Iface &i, const char *why) {
  i.autostart = false;
  proto_stop(i, why);
  release(i);
}

void NetworkService::proto_start(Iface &i, const char *why) {
  std::string l3 = i.cfg.device;
  const InterfaceSection &cfg = i.cfg;
  // The option lookup refers to i.cfg itself and not to a copy, so the protocol has to be stopped
  // before that section is replaced, as reload() does.
  i.proto = make_proto(cfg.name, cfg.proto, l3,
                       [&cfg](const char *k) { return cfg.option(k); }, env_);
  i.proto->setup();
  // Setup lasts until tick() polls the protocol and finds it up; nothing here waits for a lease.
  i.st = St::Setup;
  journal_.line("interface " + cfg.name + " (" + cfg.proto + " on " + l3 + "): setup (" + why + ")");
}

void NetworkService::proto_stop(Iface &i, const char *why) {
  // proto is set exactly while the state is Setup or Up, so stopping an interface that is already
  // down changes nothing and writes no line. The claim is left alone: after a loss of carrier the
  // bridge stays.
  if (!i.proto) return;
  i.proto->teardown();
  i.proto.reset();
  i.st = St::Down;
  journal_.line("interface " + i.cfg.name + ": down (" + why + ")");
}

// The order matters: VLAN devices come first because they may be ports or uplinks, old bridges are
// cleared before new ones are made, and bridges_ is filled before set_up(), which looks each
// device up there to tell a bridge from a plain device.
void NetworkService::start() {
  config_ = read_network_config();
  make_vlan_devices();
  clear_state_at_start();
  for (const auto &d : config_.devices)
    if (d.type == "bridge") bridges_[d.name].cfg = d;
  for (const auto &c : config_.interfaces) add_interface(c);
  journal_.line(std::string("start (") + (flavour_ == Flavour::Stock ? "stock" : "platform") +
                "): interfaces " + [this] {
                  std::vector<std::string> n;
                  for (const auto &i : ifaces_) n.push_back(i->cfg.name + ":" + i->cfg.proto);
                  return joined(n);
                }());
  for (auto &i : ifaces_)
    if (i->autostart) set_up(*i, "boot");
  tick_.cb = [this](portelect::LoopTimer &) { tick(); };
  loop_.timer_set(tick_, kTickMs);
  report();
}

// Only what changed: an interface whose section, or whose bridge's section,
// is new or changed is brought down and up again (its bridge re-made when it
// was the bridge's only holder); the others keep what they have.
void NetworkService::reload() {
  NetworkConfig next = read_network_config();
  std::vector<std::string> changed_bridges;
  for (const auto &d : next.devices) {
    if (d.type != "bridge") continue;
    auto it = bridges_.find(d.name);
    // A new bridge is only recorded; it is made when an interface claims it. A changed one keeps
    // its old section for now, because its holders must first release it under that section.
    if (it == bridges_.end()) {
      bridges_[d.name].cfg = d;
      continue;
    }
    if (it->second.cfg.signature != d.signature) changed_bridges.push_back(d.name);
  }
  config_ = next;
  make_vlan_devices();
  std::vector<std::string> restarted, added, removed;
  for (auto it = ifaces_.begin(); it != ifaces_.end();) {
    Iface &i = **it;
    const InterfaceSection *c = next.interface(i.cfg.name);
    if (!c) {
      // Stopped and released before the erase, which destroys the interface; the name is copied
      // out in between.
      set_down(i, "removed from the configuration");
      removed.push_back(i.cfg.name);
      it = ifaces_.erase(it);
      continue;
    }
    // Both the new and the old device are checked, so an interface is restarted whether it is
    // moving onto a changed bridge or off it.
    bool changed = c->signature != i.cfg.signature ||
                   std::count(changed_bridges.begin(), changed_bridges.end(), c->device) ||
                   std::count(changed_bridges.begin(), changed_bridges.end(), i.cfg.device);
    if (changed) {
      restarted.push_back(i.cfg.name);
      // Not set_down(), which would clear autostart; the new section decides that here. The old
      // section is still in place for release(), which finds the bridge by its device name.
      proto_stop(i, "configuration changed");
      release(i);
      i.cfg = *c;
      i.autostart = c->autostart;
    }
    ++it;
  }
  // a changed bridge section takes effect once no interface holds it
  for (const auto &name : changed_bridges) {
    // The holders of this bridge were released above, so the new section can be stored now, and
    // set_up() below then makes the bridge with its new ports.
    Bridge &b = bridges_[name];
    if (b.claims == 0 && b.made) delete_bridge(b);
    b.cfg = *next.bridge(name);
  }
  for (const auto &c : next.interfaces)
    if (!find(c.name)) {
      add_interface(c);
      added.push_back(c.name);
    }
  for (auto &i : ifaces_) {
    // held is cleared before anything starts, since set_up() starts no protocol while it is set.
    // An interface that was disconnected but not restarted keeps its bridge and is only dialled
    // again.
    bool redial = flavour_ == Flavour::Platform && i->held;
    i->held = false;
    if (std::count(restarted.begin(), restarted.end(), i->cfg.name) ||
        std::count(added.begin(), added.end(), i->cfg.name)) {
      if (i->autostart) set_up(*i, "reload");
    } else if (redial && i->claimed && i->st == St::Down && link_of(*i)) {
      proto_start(*i, "reload after disconnect");
    }
  }
  journal_.line("reload: restarted " + joined(restarted) + ", added " + joined(added) +
                ", removed " + joined(removed));
  // bus_ is unset while there is no connection; serve() publishes the current names when it is
  // back.
  if (bus_) sync_objects();
  report();
}

// "network restart": every interface down, then the configuration read
// anew and every interface up (every bridge made again).
void NetworkService::restart_all() {
  // Interfaces are released while bridges_ still has its entries, because the last release is what
  // deletes a bridge from the kernel. Clearing the map first would leave the bridges standing.
  for (auto &i : ifaces_) {
    proto_stop(*i, "network restart");
    release(*i);
  }
  ifaces_.clear();
  bridges_.clear();
  config_ = read_network_config();
  make_vlan_devices();
  for (const auto &d : config_.devices)
    if (d.type == "bridge") bridges_[d.name].cfg = d;
  for (const auto &c : config_.interfaces) add_interface(c);
  for (auto &i : ifaces_)
    if (i->autostart) set_up(*i, "network restart");
  if (bus_) sync_objects();
  report();
}

void NetworkService::tick() {
  for (auto &ip : ifaces_) {
    Iface &i = *ip;
    if (!i.claimed) {
      // a device that appeared after the start (netifd follows the kernel's)
      if (i.autostart && !i.held && available(i) && !i.errors.empty()) set_up(i, "device appeared");
      continue;
    }
    bool link = link_of(i);
    // Only the protocol stops here. The device stays claimed, so the next line can start it again
    // on a later tick when carrier returns.
    if (i.st != St::Down && !link) proto_stop(i, ("no carrier on " + i.cfg.device).c_str());
    if (i.st == St::Down && i.autostart && !i.held && link) proto_start(i, "carrier on its device");
    if (i.st == St::Down || !i.proto) continue;
    bool up = i.proto->poll() == Proto::State::Up;
    // Taken only on the change to up, so uptime counts from there; a fall back to Setup starts it
    // anew.
    if (up && i.st != St::Up) i.up_since = now_ms();
    i.st = up ? St::Up : St::Setup;
  }
  Iface *wan = find("wan");
  // The counter moves only on ticks with wan up, because && stops before it otherwise. One such
  // tick in ten passes, about every 5 s at 500 ms a tick.
  if (wan && wan->st == St::Up && ++ticks_ % 10 == 1) touch_gateway(wan->proto->lease().gateway);
  report();
  // Armed again after the work, so a slow tick delays the next one and ticks don't overlap.
  loop_.timer_set(tick_, kTickMs);
}

// As netifd at its end: the protocol clients are killed; bridges, ports
// and addresses stay as they are.
void NetworkService::shut_down() {
  for (auto &i : ifaces_)
    if (i->proto) i->proto->kill_clients();
}

// ---------------------------------------------------------------- bus

std::vector<std::string> NetworkService::object_names() const {
  std::vector<std::string> n;
  for (const auto &i : ifaces_) n.push_back(i->cfg.name);
  // The platform's extra objects are added only when no interface has that name, so a configured
  // wanv6 is listed once.
  if (flavour_ == Flavour::Platform)
    for (const char *extra : {"internet", "wanv6", "lanv6"})
      if (!std::count(n.begin(), n.end(), extra)) n.push_back(extra);
  return n;
}

int NetworkService::serve(UbusClient &bus) {
  bus_ = &bus;
  // The ids belong to the previous connection. With the map empty, sync_objects() publishes every
  // object on the new one.
  objects_.clear();
  auto call = [this](const char *what, std::function<void()> act) {
    return ObjectMethod{what, {}, [this, what, act](const Invocation &) {
                          journal_.line(std::string("call network ") + what);
                          act();
                          return 0;
                        }};
  };
  std::vector<ObjectMethod> methods = {call("reload", [this] { reload(); }),
                                       call("restart", [this] { restart_all(); })};
  // These calls are journalled and answered with success but change nothing.
  for (const char *other : {"add_host_route", "get_proto_handlers", "add_dynamic", "netns_updown"})
    methods.push_back(call(other, [] {}));
  uint32_t id = 0;
  int r = bus.add_object("network", "netifd", methods, &id);
  if (r != 0) return r;
  return sync_objects();
}

// One object per configured interface (and the platform's own).
int NetworkService::sync_objects() {
  UbusClient &bus = *bus_;
  std::vector<std::string> want = object_names();
  // Objects whose name is still wanted keep their id, so callers that looked it up earlier can go
  // on using it. On a failed add the function returns at once, with the objects added so far kept
  // in the map.
  for (auto it = objects_.begin(); it != objects_.end();) {
    if (std::count(want.begin(), want.end(), it->first)) {
      ++it;
      continue;
    }
    bus.remove_object(it->second);
    it = objects_.erase(it);
  }
  for (const auto &name : want) {
    if (objects_.count(name)) continue;
    std::vector<ObjectMethod> methods;
    std::vector<std::string> names(std::begin(kStockMethods), std::end(kStockMethods));
    if (flavour_ == Flavour::Platform) names.push_back("disconnect");
    for (const auto &meth : names)
      methods.push_back({meth, {}, [this, name, meth](const Invocation &inv) {
                           return interface_call(name, meth, inv);
                         }});
    uint32_t id = 0;
    int r = bus.add_object("network.interface." + name, "netifd_iface", methods, &id);
    if (r != 0) return r;
    objects_[name] = id;
  }
  return 0;
}

int NetworkService::interface_call(const std::string &name, const std::string &method,
                                   const Invocation &inv) {
  if (method == "status" || method == "dump") {
    BlobBuilder b;
    // A scenario can put a reply of its own in place (netd/status.NAME.json).
    std::string json = read_file(env_.dir + "/status." + name + ".json");
    if (json.empty()) json = status_json(name);
    portelect::ubus::blobmsg_add_json(b, json.c_str());
    inv.reply(b);
    return 0;
  }
  // the platform's internet object is its view of the wan interface
  Iface *i = find(name == "internet" && flavour_ == Flavour::Platform ? "wan" : name);
  if (!i) {
    // the platform's IPv6 objects without a configured interface
    if (name == "lanv6") {
      // the daemon holds lanv6 down on every cycle while IPv6 is off: one line per change
      bool up = method == "up";
      if (lanv6_up_ != up) journal_.line("call network.interface.lanv6 " + method);
      lanv6_up_ = up;
    } else {
      journal_.line("call network.interface." + name + " " + method + " (nothing configured)");
    }
    return 0;
  }
  if (method != "up" && method != "down" && method != "restart" && method != "renew" &&
      method != "disconnect") {
    journal_.line("call network.interface." + name + " " + method + " (not modelled)");
    return 0;
  }
  journal_.line("call network.interface." + name + " " + method);
  if (method == "up") {
    i->held = false;
    set_up(*i, "ubus up");
  } else if (method == "down") {
    set_down(*i, "ubus down");
  } else if (method == "restart") {
    // set_down() turns autostart off and set_up() turns it on again. held is cleared in between,
    // or the device would be claimed without a dial.
    set_down(*i, "ubus restart");
    i->held = false;
    set_up(*i, "ubus restart");
  } else if (method == "renew") {
    if (i->proto) i->proto->renew();
  } else {  // the platform's disconnect: the dial goes, the device stays
    proto_stop(*i, "ubus disconnect");
    // Keeps tick() from dialling again on the next carrier check; "up", "restart" or a reload
    // clears it. autostart and the claim are untouched, so the bridge stays.
    i->held = true;
  }
  report();
  return 0;
}

std::string NetworkService::state_text(const Iface *i) const {
  if (!i) return "disconnected";
  switch (i->st) {
    case St::Up: return "connected";
    case St::Setup: return "connecting";
    case St::Down: return "disconnected";
  }
  return "disconnected";
}

// netifd's status: the address, route and uptime keys only while up; the
// platform's variant adds its "state".
std::string NetworkService::status_json(const std::string &name) {
  Iface *i = find(name == "internet" && flavour_ == Flavour::Platform ? "wan" : name);
  JsonPtr o(json_object_new_object());
  bool up = i && i->st == St::Up;
  // Without a configured interface lanv6 reports the last call made on it: up after "up", down
  // after any other.
  if (!i && name == "lanv6") up = lanv6_up_;
  add_bool(o.get(), "up", up);
  add_bool(o.get(), "pending", i && i->st == St::Setup);
  add_bool(o.get(), "available", i ? available(*i) : true);
  add_bool(o.get(), "autostart", i ? i->autostart : true);
  add_bool(o.get(), "dynamic", false);
  // up alone is not enough, since lanv6 can be up with no interface behind it.
  if (up && i) {
    add_str(o.get(), "l3_device", i->cfg.device);
    // Whole seconds, rounded down: 12700 ms since the interface came up gives 12.
    json_object_object_add(o.get(), "uptime",
                           json_object_new_int64((now_ms() - i->up_since) / 1000));
  }
  std::string proto = i ? i->cfg.proto : (name == "wanv6" || name == "lanv6" ? "dhcpv6" : "none");
  add_str(o.get(), "proto", proto);
  if (i && !i->cfg.device.empty()) add_str(o.get(), "device", i->cfg.device);
  if (up && i) {
    json_object *addrs = json_object_new_array(), *routes = json_object_new_array();
    Lease l = i->proto ? i->proto->lease() : Lease{};
    if (!l.ip.empty()) {
      json_object *a = json_object_new_object();
      add_str(a, "address", l.ip);
      json_object_object_add(a, "mask", json_object_new_int(l.prefix));
      json_object_array_add(addrs, a);
    }
    if (!l.gateway.empty()) {
      json_object *r = json_object_new_object();
      add_str(r, "target", "0.0.0.0");
      json_object_object_add(r, "mask", json_object_new_int(0));
      add_str(r, "nexthop", l.gateway);
      // A static route has the any-address source; otherwise the leased address alone is given, as
      // a /32.
      add_str(r, "source", i->cfg.proto == "static" ? "0.0.0.0/0" : l.ip + "/32");
      json_object_array_add(routes, r);
    }
    bool v6 = i->cfg.proto == "dhcpv6";
    json_object_object_add(o.get(), "ipv4-address", v6 ? json_object_new_array() : addrs);
    json_object_object_add(o.get(), "ipv6-address", json_object_new_array());
    json_object_object_add(o.get(), "route", routes);
    json_object_object_add(o.get(), "dns-server", json_object_new_array());
    json_object_object_add(o.get(), "inactive", json_object_new_object());
    // For dhcpv6 a fresh empty array was added instead of addrs, which then has no owner and must
    // be dropped here. In the other case the reply owns it, and a drop would free it twice.
    if (v6) json_object_put(addrs);
  }
  json_object_object_add(o.get(), "data", json_object_new_object());
  if (i && !i->errors.empty()) {
    json_object *errs = json_object_new_array();
    for (const auto &code : i->errors) {
      json_object *e = json_object_new_object();
      add_str(e, "subsystem", "interface");
      add_str(e, "code", code);
      json_object_array_add(errs, e);
    }
    json_object_object_add(o.get(), "errors", errs);
  }
  if (flavour_ == Flavour::Platform) add_str(o.get(), "state", state_text(i));
  // The text belongs to the JSON object; it is copied into the returned string before the holder
  // lets the object go.
  return json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN);
}

// The one line the harness's pictures and the watch read, and a journal
// line on change.
void NetworkService::report() {
  // Called on every tick and after each change, so it compares with what it wrote last. A dhcp
  // interface in setup without IPv6 reads "wan dhcp connecting, wanv6 off"; a wanv6 with autostart
  // off also reads off.
  Iface *wan = find("wan");
  Iface *v6 = find("wanv6");
  std::string line = "wan ";
  line += wan ? wan->cfg.proto + " " + state_text(wan) : std::string("none disconnected");
  if (wan && wan->st == St::Up && wan->proto) line += wan->proto->detail();
  line += ", wanv6 " + (v6 && v6->autostart ? state_text(v6) : std::string("off"));
  // The WAN's configured protocol, rewritten only when it changes: its file
  // time tells the watch since when an uplink of that protocol counts.
  const std::string proto = wan ? wan->cfg.proto : std::string("none");
  if (proto != last_proto_) {
    last_proto_ = proto;
    std::string ptmp = env_.dir + "/proto.new";
    // The unnamed stream closes at the end of this statement, so the text is complete before the
    // rename, and a reader sees either the old file or the new one.
    std::ofstream(ptmp) << proto << "\n";
    rename(ptmp.c_str(), (env_.dir + "/proto").c_str());
  }
  // Comes after the protocol check, which keeps its own last value, so the two files change
  // independently.
  if (line == last_report_) return;
  last_report_ = line;
  journal_.line(line);
  std::string tmp = env_.dir + "/summary.new";
  std::ofstream(tmp) << line << "\n";
  rename(tmp.c_str(), (env_.dir + "/summary").c_str());
}

}  // namespace netd
