// The host UCI engine behind the Config interface.
#pragma once

#include <memory>
#include <string>

#include "portelect/platform.h"

namespace portelect {

// Every configuration and save directory is taken under root (empty in
// production), so tests can run on a temporary tree. Error reports of
// ConfigContext::perror go to err's standard error stream, or to the
// process's stderr when err is null.
std::unique_ptr<Config> make_uci_config(const std::string &root = "", Console *err = nullptr);

}  // namespace portelect
