// The one-byte result file other components read to learn whether the WAN
// connection is up.
#include <string>

#include "portelect/detect.h"
#include "portelect/log.h"

namespace portelect {

namespace {
constexpr const char *RESULT_FILE = "/tmp/portElection";
}

void save_detect_result(Node &node, int value) {
  DetectState &d = node.detect;
  if (value == d.saved_result) return;
  if (static_cast<unsigned>(value) > 1) return;

  // Readers must never find the file empty (an empty file reads as 0,
  // "connected"), so it is replaced, never truncated. A failure leaves the
  // old value in the file and does not count as saved: the next call tries
  // again.
  std::string data(1, static_cast<char>('0' + value));
  if (node.platform.files.replace_file(RESULT_FILE, data) != 0) {
    LOG_E(node, "open file to save result failed.");
    return;
  }
  d.saved_result = value;
}

}  // namespace portelect
