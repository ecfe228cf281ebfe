// Readers of the UCI config file format and of save (delta) files, with the
// lexical rules of the real parser (quoting, continuation, comments, ';').
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uci_model.h"

namespace portelect::uci {

struct ParseError {
  std::string reason;
  int line = 0;     // 1-based
  size_t byte = 0;  // 0-based position in the line buffer
};

// Parses a config file into p (p.data.name set by the caller). In strict
// mode the first error stops the parse and fills err; otherwise each faulty
// line is reported through on_soft_error and skipped.
bool parse_config_text(std::string_view text, Package &p, bool strict, ParseError &err,
                       const std::function<void(const ParseError &)> &on_soft_error = nullptr);

// Applies the lines of a save file to p; lines that do not parse or do not
// apply are skipped. Returns the number of lines applied. Lines that parse
// are also kept in p.saved_delta.
int apply_delta_text(std::string_view text, Package &p);

// The lines of a save file as changes, without applying them. False when a
// line does not parse (libuci then leaves the file alone on revert).
bool read_delta_lines(std::string_view text, std::vector<Delta> &out);

}  // namespace portelect::uci
