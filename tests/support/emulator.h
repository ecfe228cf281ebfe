// The words that start a program built for the target. In a cross build
// the tests run under the emulator (CMAKE_CROSSCOMPILING_EMULATOR), and so
// must every target program they start; natively there are none.
#pragma once

#include <string>
#include <vector>

namespace portelect {
namespace test {

inline std::vector<std::string> emulator_words() {
#ifdef PORTELECT_TOOL_EMULATOR
  return {PORTELECT_TOOL_EMULATOR};
#else
  return {};
#endif
}

}  // namespace test
}  // namespace portelect
