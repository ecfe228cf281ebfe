// The UCI config-file and save-file readers on arbitrary bytes: no crash,
// no hang, a package that was read writes out to a file that reads back
// the same, and each save-file line writes back to the same change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/uci/uci_model.h"
#include "platform/host/uci/uci_parser.h"
#include "platform/host/uci/uci_writer.h"

namespace {

using portelect::uci::Package;

// Types written bare by export read back only when they hold no quoting,
// comment or separator characters; empty lists are not written at all, and
// names made equal by renames merge when read again. A named section called
// like an anonymous one (cfgNNHHHH) can meet the name that reading back
// gives an anonymous section (libuci alike).
bool round_trips(const Package &p) {
  std::set<std::string> sections;
  for (const auto &s : p.data.sections) {
    if (!sections.insert(s.name).second) return false;
    if (!s.anonymous && s.name.size() >= 9 && s.name.compare(0, 3, "cfg") == 0 &&
        s.name.find_first_not_of("0123456789abcdef", 3) == std::string::npos)
      return false;
    std::set<std::string> options;
    for (const auto &o : s.options)
      if (!options.insert(o.name).second) return false;
    for (char c : s.type)
      if (c == '\'' || c == '"' || c == '\\' || c == '#' || c == ';') return false;
    for (const auto &o : s.options)
      if (o.is_list && o.values.empty()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode, the rest splits into a config file and
  // a save file at the first 0xff byte.
  const bool strict = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t cut = rest.find('\xff');
  std::string_view file = rest.substr(0, cut);
  std::string_view delta =
      cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  // A change written to a save file reads back as the same change.
  std::vector<portelect::uci::Delta> changes;
  portelect::uci::read_delta_lines(delta, changes);
  for (const auto &d : changes) {
    std::vector<portelect::uci::Delta> again;
    if (!portelect::uci::read_delta_lines(portelect::uci::format_delta_line("q", d), again) ||
        again.size() != 1 || again[0].cmd != d.cmd || again[0].section != d.section ||
        again[0].option != d.option || again[0].has_value != d.has_value ||
        again[0].value != d.value)
      std::abort();
  }

  Package p;
  p.data.name = "q";
  portelect::uci::ParseError err;
  if (!portelect::uci::parse_config_text(file, p, strict, err)) return 0;
  portelect::uci::apply_delta_text(delta, p);
  if (!round_trips(p)) return 0;

  const std::string written = portelect::uci::export_package(p, false, false);
  Package back;
  back.data.name = "q";
  if (!portelect::uci::parse_config_text(written, back, true, err)) std::abort();
  if (portelect::uci::show_package(back, true, " ") != portelect::uci::show_package(p, true, " "))
    std::abort();
  return 0;
}
