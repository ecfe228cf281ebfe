// The host event loop (uloop semantics) behind the Loop interface.
#pragma once

#include <memory>

#include "portelect/platform.h"

namespace portelect {

std::unique_ptr<Loop> make_poll_loop();

}  // namespace portelect
