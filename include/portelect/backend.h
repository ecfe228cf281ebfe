// The backend chosen at build time hands the daemon its platform.
#pragma once

#include <memory>

#include "portelect/platform.h"

namespace portelect {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Platform &platform() = 0;
};

std::unique_ptr<Backend> create_backend();

}  // namespace portelect
