// The in-memory package of the host UCI engine and the edits libuci makes
// on it (set, delete, rename, reorder, list add/remove, anonymous sections).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "portelect/platform.h"

namespace portelect::uci {

// libuci's error numbers; the command-line tool uses some as exit codes.
enum Error {
  kOk = 0,
  kErrMem,
  kErrInval,
  kErrNotFound,
  kErrIo,
  kErrParse,
  kErrDuplicate,
  kErrUnknown,
};

// The text uci_perror prints for an error number.
const char *error_string(int err);

enum class DeltaCmd { Add, Remove, Change, Rename, Reorder, ListAdd, ListDel };

// One change, as recorded in memory and written to a save file.
struct Delta {
  DeltaCmd cmd = DeltaCmd::Change;
  std::string section;
  std::string option;  // empty: the change is about the section
  bool has_value = false;
  std::string value;
};

struct Package {
  ConfigPackage data;
  std::string path;                // the file it was read from
  bool uses_conf2 = false;         // read from the override directory
  unsigned n_section = 0;          // sections created so far (anonymous names)
  std::vector<Delta> delta;        // changes not yet saved
  std::vector<Delta> saved_delta;  // lines read from the save files

  // Section index by name (first one wins) and by type; rebuilt lazily after
  // edits that move or rename sections, kept up to date on appends.
  long find_section(const std::string &name);
  const std::vector<size_t> &sections_of_type(const std::string &type);
  void invalidate() { index_valid_ = false; }
  void note_appended(size_t idx);

 private:
  void rebuild();
  bool index_valid_ = true;
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<std::string, std::vector<size_t>> by_type_;
};

// Name rules: section and option names [A-Za-z0-9_]; package names add '-'
// and any printable character; types any printable character.
bool validate_str(const char *s, bool name, bool package);
inline bool validate_name(const std::string &s) { return validate_str(s.c_str(), true, false); }
inline bool validate_type(const std::string &s) { return validate_str(s.c_str(), false, false); }
inline bool validate_package(const std::string &s) { return validate_str(s.c_str(), false, true); }
// Values given on the command line: no control characters but TAB, LF, CR.
bool validate_text(const std::string &s);

// A parsed and resolved "package.section.option=value" reference (uci_ptr).
struct Ptr {
  std::string package, section, option, value;
  bool has_section = false, has_option = false, has_value = false;
  bool extended = false;  // the section is not a plain name
  Package *p = nullptr;
  long s = -1;  // section index in p
  long o = -1;  // option index in the section
  bool done = false;
  bool complete = false;

  ConfigSection *sec() const { return s >= 0 ? &p->data.sections[size_t(s)] : nullptr; }
  ConfigOption *opt() const { return o >= 0 ? &sec()->options[size_t(o)] : nullptr; }
};

// Splits a tuple; kErrParse when malformed.
Error parse_ptr(const std::string &tuple, Ptr &ptr);

// Resolves the section and option of ptr in ptr.p (already set). kErrInval
// for bad extended syntax; a missing element leaves complete false.
Error resolve_in_package(Ptr &ptr);

// Edits. record: append a delta to the package (false while loading).
Error op_set(Ptr &ptr, bool record);
Error op_delete(Ptr &ptr, bool record);
Error op_add_list(Ptr &ptr, bool record);
Error op_del_list(Ptr &ptr, bool record);
Error op_rename(Ptr &ptr, bool record);
Error op_reorder(Package &p, size_t section, int pos, bool record);
// An anonymous section of type, named cfgNNHHHH; returns its index.
size_t op_add_section(Package &p, const std::string &type, bool record);

// A named section appended at the end (or inserted at idx); returns its index.
size_t alloc_section(Package &p, const std::string &type, const std::string &name);

}  // namespace portelect::uci
