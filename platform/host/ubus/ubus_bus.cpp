// Placeholder until the client lands: no connection can be made.
#include "ubus_bus.h"

namespace portelect {
namespace {
class NoBus : public Bus {
 public:
  std::unique_ptr<BusService> connect_service() override { return nullptr; }
  std::unique_ptr<BusConnection> connect(const std::string &) override { return nullptr; }
};
}  // namespace

std::unique_ptr<Bus> make_ubus_bus() { return std::make_unique<NoBus>(); }

}  // namespace portelect
