/*
 * Backs the tests' configuration with the host's UCI implementation under root.
 */
#include "platform/host/uci/uci_config.h"
#include "test_node.h"

namespace portelect::test {

std::unique_ptr<Config> make_test_config(const std::string &root, Console *err) {
  return make_uci_config(root, err);
}

}  // namespace portelect::test
