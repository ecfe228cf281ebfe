// The command formatter and its quoting. Input: up to three values split at
// NUL bytes. For each value the quoted form must read back through the
// shell's word rules as exactly that value, one word, nothing expanded; a
// formatted line must either be refused whole (too long for its bound) or
// read back as the fixed words and the values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portelect/command.h"
#include "sh_words.h"
#include "test_node.h"

using portelect::test::sh_split;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_quote(const std::string &value) {
  std::string quoted = portelect::shell_quote(value);
  auto r = sh_split(quoted);
  check(r.ok && r.words.size() == 1 && r.words[0] == value);
}

// The line as it must read back, or refused when its length passes bound-1.
template <typename... A>
void check_line(portelect::Node &node, size_t bound, const std::vector<std::string> &want,
                const char *fmt, const A &...values) {
  char buf[portelect::CMD_BUF_SIZE];
  int ret = portelect::cmd_format(node, buf, bound, fmt, values...);
  size_t expected = std::strlen(fmt) - 2 * sizeof...(A);
  ((expected += portelect::shell_quote(values).size()), ...);
  if (ret != 0) {
    check(expected > bound - 1);
    for (char c : buf) check(c == '\0');
    return;
  }
  check(expected <= bound - 1 && std::strlen(buf) == expected);
  auto r = sh_split(buf);
  check(r.ok && r.words == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static portelect::test::TestNode t;
  std::vector<std::string> v;
  std::string cur;
  for (size_t i = 0; i < size && v.size() < 3; ++i) {
    if (data[i] == 0) {
      v.push_back(cur), cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (v.size() < 3) v.push_back(cur);
  while (v.size() < 3) v.emplace_back();

  for (const std::string &s : v) check_quote(s);
  check_line(t.node, portelect::CMD_BOUND, {"brctl", "addif", "br-lan", v[0]},
             "brctl addif br-lan %s", v[0]);
  check_line(t.node, portelect::CMD_BOUND_128, {"arping", "-fq", v[0], "-I", v[1], "-c", "1"},
             "arping -fq %s -I %s -c 1", v[0], v[1]);
  check_line(t.node, portelect::CMD_BOUND, {"uci", "set", v[0] + "." + v[1] + "=" + v[2]},
             "uci set %s.%s=%s", v[0], v[1], v[2]);
  t.console.clear();
  return 0;
}
