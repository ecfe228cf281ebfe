// One option read through a context of its own, the way every getter does it.
#pragma once

#include <string>

#include "portelect/node.h"

namespace portelect {

enum class OptionStatus {
  NoContext,  // no context could be had
  Error,      // the lookup failed (reported with the label)
  Absent,     // the package was read, the section or option is not there
  Found,
};

struct OptionRead {
  OptionStatus status = OptionStatus::NoContext;
  std::string value;
};

struct OptionSource {
  const char *confdir = nullptr;  // null: the library's default
  const char *savedir = nullptr;
  // Write the library's report with the label for an absent option too.
  bool report_absent = false;
  // Write the library's report of a failed lookup (on by default); off for
  // a package that may well not exist.
  bool report_error = true;
};

// Looks path up (extended syntax) in a fresh context and frees it again. A
// lookup error is reported with label on the standard error stream. A list
// has no single value and reads as absent.
OptionRead read_uci_option(Node &node, const char *path, const char *label,
                           const OptionSource &source = {});

// The same on a context the caller holds (confdir and savedir already set).
OptionRead lookup_uci_option(ConfigContext &ctx, const char *path, const char *label,
                             bool report_absent, bool report_error = true);

}  // namespace portelect
