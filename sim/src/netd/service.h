// The simulated node's network service, as netifd behaves (see the node's
// documentation): interfaces from the network configuration, each a bus
// object network.interface.NAME; the bridges of "device" sections owned
// (made at start, deleted when no interface holds them, made again with
// their configured ports only); the device's carrier followed; a reload
// that applies only what changed. Two flavours: stock netifd, and the
// platform's variant, which adds "state" to the status, "disconnect", the
// internet object and the IPv6 objects it always has.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients.h"
#include "config.h"
#include "platform/host/ubus/ubus_client.h"
#include "portelect/platform.h"

namespace netd {

enum class Flavour { Stock, Platform };

class NetworkService {
 public:
  NetworkService(portelect::Loop &loop, Flavour flavour, std::string run_dir, std::string sim_home);
  ~NetworkService();
  NetworkService(const NetworkService &) = delete;
  NetworkService &operator=(const NetworkService &) = delete;
  // Reads the configuration, lays the devices out and brings the
  // interfaces up. Then serve(bus) publishes them.
  void start();
  // Registers the objects on a (new) bus connection. 0 or a status code.
  int serve(portelect::ubus::UbusClient &bus);
  // The connection went: nothing is published until serve() again.
  void unserve() {
    bus_ = nullptr;
    objects_.clear();
  }
  void shut_down();

 private:
  enum class St { Down, Setup, Up };
  struct Iface {
    InterfaceSection cfg;
    St st = St::Down;
    bool autostart = true;
    bool claimed = false;  // holds its device
    bool held = false;     // the platform's disconnect: not dialled until a reload
    std::unique_ptr<Proto> proto;
    std::vector<std::string> errors;
    int64_t up_since = 0;
  };
  struct Bridge {
    DeviceSection cfg;
    int claims = 0;
    bool made = false;
    std::vector<std::string> members;  // the configured ports this service added
  };

  // devices
  void clear_state_at_start();
  void make_vlan_devices();
  bool available(const Iface &i) const;
  void claim(Iface &i);
  void release(Iface &i);
  void make_bridge(Bridge &b);
  void delete_bridge(Bridge &b);
  bool add_member(Bridge &b, const std::string &port);
  void release_member(const std::string &port);

  // interfaces
  Iface *find(const std::string &name);
  void add_interface(const InterfaceSection &cfg);
  void set_up(Iface &i, const char *why);
  void set_down(Iface &i, const char *why);
  void proto_start(Iface &i, const char *why);
  void proto_stop(Iface &i, const char *why);
  bool link_of(const Iface &i) const;
  void reload();
  void restart_all();
  void tick();

  // bus
  int interface_call(const std::string &name, const std::string &method,
                     const portelect::ubus::Invocation &inv);
  std::string status_json(const std::string &name);
  int sync_objects();
  std::vector<std::string> object_names() const;
  std::string state_text(const Iface *i) const;
  void report();

  portelect::Loop &loop_;
  Flavour flavour_;
  std::string run_, home_;
  Journal journal_;
  ProtoEnv env_;
  NetworkConfig config_;
  std::map<std::string, Bridge> bridges_;
  std::vector<std::unique_ptr<Iface>> ifaces_;
  portelect::ubus::UbusClient *bus_ = nullptr;
  std::map<std::string, uint32_t> objects_;
  portelect::LoopTimer tick_;
  bool lanv6_up_ = false;
  std::string last_report_;
  std::string last_proto_;  // the WAN protocol last written to the proto file
  unsigned ticks_ = 0;
};

}  // namespace netd
