// Writers of the UCI formats: the export/commit layout and save-file lines.
#pragma once

#include <string>

#include "uci_model.h"

namespace portelect::uci {

// 'value' with each ' written as '\''.
void append_quoted(std::string &out, const std::string &value);

// The package as "uci export" writes it (header: the "package" line) and as
// commit writes the file (no header). name_anonymous: write cfgNNHHHH names.
std::string export_package(const Package &p, bool header, bool name_anonymous);

// One save-file line for d in package, with its LF.
std::string format_delta_line(const std::string &package, const Delta &d);

// "uci show" and "uci get" output. A list's items are joined by delimiter;
// quote: every value single-quoted (show), otherwise only items holding
// blanks (get). Each ends with a line feed.
std::string show_value(const ConfigOption &o, bool quote, const std::string &delimiter);
std::string show_option(const std::string &package, const std::string &section_ref,
                        const ConfigOption &o, const std::string &delimiter);
std::string show_section(const std::string &package, const std::string &section_ref,
                         const ConfigSection &s, const std::string &delimiter);
// extended: anonymous sections as @type[i] instead of their cfgNNHHHH name.
std::string show_package(const Package &p, bool extended, const std::string &delimiter);

}  // namespace portelect::uci
