// Placeholder until the engine lands: no context can be had.
#include "uci_config.h"

namespace portelect {
namespace {
class NoConfig : public Config {
 public:
  std::unique_ptr<ConfigContext> alloc_context() override { return nullptr; }
};
}  // namespace

std::unique_ptr<Config> make_uci_config(const std::string &) { return std::make_unique<NoConfig>(); }

}  // namespace portelect
