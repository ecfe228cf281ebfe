// The host UCI engine behind the Config interface.
#pragma once

#include <memory>
#include <string>

#include "portelect/platform.h"

namespace portelect {

// Every configuration and save directory is taken under root (empty in
// production), so tests can run on a temporary tree.
std::unique_ptr<Config> make_uci_config(const std::string &root = "");

}  // namespace portelect
