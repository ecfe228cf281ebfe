// A libuci-style context of the host engine: configuration, override and
// save directories, the delta search list, loaded packages and the last
// error. Every directory is taken under the root given at construction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uci_model.h"
#include "uci_parser.h"

namespace portelect::uci {

class UciContext {
 public:
  explicit UciContext(std::string root = "");

  // Directories as the caller names them (without the root).
  void set_confdir(const std::string &dir) { confdir_ = dir; }
  void set_conf2dir(const std::string &dir) { conf2dir_ = dir; }  // empty: none
  // The save directory moves to the end of the delta search list.
  void set_savedir(const std::string &dir);
  // A delta directory read before the save directory; kErrDuplicate when
  // it is listed already.
  Error add_delta_path(const std::string &dir);
  void set_strict(bool on) { strict_ = on; }
  void set_export_names(bool on) { export_names_ = on; }
  // Non-strict mode: where the reports of skipped faulty lines go.
  void set_parse_report(std::function<void(const std::string &)> sink) {
    report_ = std::move(sink);
  }
  const std::string &confdir() const { return confdir_; }
  const std::string &savedir() const { return savedir_; }

  // Loads a package (file, then deltas); kErrDuplicate when loaded already.
  Error load(const std::string &name, Package **out);
  Package *loaded(const std::string &name);
  void unload(const std::string &name);

  // uci_lookup_ptr with extended syntax: parses the tuple, loads the
  // package on demand and resolves what exists (ptr.complete).
  Error lookup(const std::string &tuple, Ptr &ptr);
  // The same for a ptr whose fields are already filled in.
  Error lookup(Ptr &ptr);

  // Edits on a looked-up ptr, recorded as changes of the package.
  Error set(Ptr &ptr);
  Error del(Ptr &ptr);
  Error add_list(Ptr &ptr);
  Error del_list(Ptr &ptr);
  Error rename(Ptr &ptr);
  Error reorder(Ptr &ptr, int pos);
  Error add_section(Package &p, const std::string &type, size_t *index);

  // Appends the package's unsaved changes to SAVEDIR/package.
  Error save(Package &p);
  // Saves, re-reads the file with every delta applied and, when anything
  // changed, replaces the file atomically and empties the save file.
  Error commit(Package &p);
  // Drops the saved changes of the ptr's package, section or option.
  Error revert(Ptr &ptr);
  // The package names in the configuration directory, sorted.
  Error list_configs(std::vector<std::string> &out);

  std::string export_text(const Package &p, bool header) const;

  int error() const { return err_; }
  // Records e as the outcome of the last operation (checks done by callers).
  Error set_error(Error e) {
    begin();
    return fail(e);
  }
  // What uci_perror prints: "prefix: " (none for null), the error text,
  // the parse details for a parse error, and a line feed.
  std::string error_report(const char *prefix) const;
  // The last parse error of a file and that file's path.
  const ParseError *parse_error() const { return has_parse_error_ ? &parse_error_ : nullptr; }
  const std::string &parse_error_file() const { return parse_error_file_; }

 private:
  std::string path_of(const std::string &dir) const;
  void begin();
  Error fail(Error e) { return Error(err_ = e); }
  Error load_package(const std::string &name, Package **out);
  Error resolve(Ptr &ptr);
  Error read_package(const std::string &name, const std::string &text, Package &p);
  int apply_deltas(Package &p);
  Error save_package(Package &p);
  Error commit_package(Package &p);

  std::string root_;
  std::string confdir_ = "/etc/config";
  std::string conf2dir_ = "/var/run/uci";
  std::string savedir_ = "/tmp/.uci";
  std::vector<std::string> delta_paths_{"/tmp/.uci"};
  bool strict_ = true;
  bool export_names_ = false;
  std::function<void(const std::string &)> report_;

  std::map<std::string, std::unique_ptr<Package>> packages_;

  int err_ = kOk;
  bool has_parse_error_ = false;
  ParseError parse_error_;
  std::string parse_error_file_;
};

}  // namespace portelect::uci
