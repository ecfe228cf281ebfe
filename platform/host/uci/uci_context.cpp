/*
 * Carries a package from disk through edits and back. Loading reads the config file or its
 * override and applies the deltas of each listed directory; edits change the loaded package and
 * queue deltas, save appends those to the save file, and commit folds the pending deltas into a
 * new config file. Public operations that can fail first call begin to clear the last error, while
 * helpers such as load_package and save_package do not, so they can be chained inside one
 * operation. Failures go through fail, which is where error_report finds them.
 */
#include "uci_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "uci_files.h"
#include "uci_writer.h"

namespace portelect::uci {

UciContext::UciContext(std::string root) : root_(std::move(root)) {}

// With root /tmp/t, both /etc/config and etc/config become /tmp/t/etc/config; the slash is added
// only when dir lacks one.
std::string UciContext::path_of(const std::string &dir) const {
  if (root_.empty()) return dir;
  return root_ + (!dir.empty() && dir[0] == '/' ? "" : "/") + dir;
}

// parse_error_ keeps its old contents; has_parse_error_ tells whether they belong to the current
// error.
void UciContext::begin() {
  err_ = kOk;
  has_parse_error_ = false;
}

// Keeps the rule that savedir_ is listed once and last. The former save directory stays in the
// list: after setting /x the default list is /tmp/.uci, /x, so deltas in both are still applied.
void UciContext::set_savedir(const std::string &dir) {
  delta_paths_.erase(std::remove(delta_paths_.begin(), delta_paths_.end(), dir),
                     delta_paths_.end());
  delta_paths_.push_back(dir);
  savedir_ = dir;
}

Error UciContext::add_delta_path(const std::string &dir) {
  begin();
  if (std::find(delta_paths_.begin(), delta_paths_.end(), dir) != delta_paths_.end())
    return fail(kErrDuplicate);
  // The list always holds at least the save directory, so end() - 1 is valid, and inserting there
  // keeps that directory last.
  delta_paths_.insert(delta_paths_.end() - 1, dir);
  return kOk;
}

std::string UciContext::error_report(const char *prefix) const {
  std::string out;
  if (prefix) {
    out += prefix;
    out += ": ";
  }
  out += error_string(err_);
  // A tuple that does not parse also gives kErrParse but has no position in a file, hence the
  // second condition.
  if (err_ == kErrParse && has_parse_error_) {
    out += " (" + parse_error_.reason + ") at line " + std::to_string(parse_error_.line) +
           ", byte " + std::to_string(parse_error_.byte);
  }
  out += '\n';
  return out;
}

// ---------------------------------------------------------------- loading

Package *UciContext::loaded(const std::string &name) {
  auto it = packages_.find(name);
  return it == packages_.end() ? nullptr : it->second.get();
}

// Edits that were not saved are lost with the package. An unknown name is ignored.
void UciContext::unload(const std::string &name) { packages_.erase(name); }

Error UciContext::load(const std::string &name, Package **out) {
  begin();
  return load_package(name, out);
}

// In strict mode a syntax error fails the read. p may then be partly filled, and both callers
// discard it.
Error UciContext::read_package(const std::string &name, const std::string &text, Package &p) {
  p.data.name = name;
  ParseError perr;
  auto soft = [this](const ParseError &e) {
    if (!report_) return;
    report_(std::string(error_string(kErrParse)) + " (" + e.reason + ") at line " +
            std::to_string(e.line) + ", byte " + std::to_string(e.byte) + "\n");
  };
  if (!parse_config_text(text, p, strict_, perr, soft)) {
    has_parse_error_ = true;
    parse_error_ = perr;
    parse_error_file_ = p.path;
    return fail(kErrParse);
  }
  return kOk;
}

// Applies the directories in list order, so the save directory comes last. The count returned
// tells commit whether there is anything to write.
int UciContext::apply_deltas(Package &p) {
  int changes = 0;
  for (const std::string &dir : delta_paths_) {
    std::string text;
    if (read_locked(path_of(dir) + "/" + p.data.name, text) == kOk)
      changes += apply_delta_text(text, p);
  }
  return changes;
}

Error UciContext::load_package(const std::string &name, Package **out) {
  if (out) *out = nullptr;
  // No direct file paths: a package is a file of the configuration
  // directory and nothing else.
  if (name.find('/') != std::string::npos) return fail(kErrNotFound);
  if (!validate_package(name)) return fail(kErrInval);
  // Replacing the entry would destroy a Package to which callers may still hold pointers.
  if (packages_.count(name)) return fail(kErrDuplicate);

  auto p = std::make_unique<Package>();
  p->path = path_of(confdir_) + "/" + name;
  // An existing override file is read instead of the config file; the two are not merged.
  if (!conf2dir_.empty()) {
    std::string over = path_of(conf2dir_) + "/" + name;
    if (path_exists(over)) {
      p->path = over;
      p->uses_conf2 = true;
    }
  }
  std::string text;
  Error e = read_locked(p->path, text);
  if (e != kOk) return fail(e);
  e = read_package(name, text, *p);
  if (e != kOk) return e;
  apply_deltas(*p);
  Package *raw = p.get();
  // Registered only after reading and parsing succeeded, so a failed load leaves no entry behind.
  packages_[name] = std::move(p);
  if (out) *out = raw;
  return kOk;
}

// ---------------------------------------------------------------- lookup

Error UciContext::lookup(const std::string &tuple, Ptr &ptr) {
  begin();
  Error e = parse_ptr(tuple, ptr);
  if (e != kOk) return fail(e);
  return resolve(ptr);
}

Error UciContext::lookup(Ptr &ptr) {
  begin();
  return resolve(ptr);
}

// A package in memory is used as it is, including unsaved edits; load_package would reject it as a
// duplicate.
Error UciContext::resolve(Ptr &ptr) {
  if (!validate_package(ptr.package)) return fail(kErrParse);
  ptr.p = loaded(ptr.package);
  if (!ptr.p) {
    Error e = load_package(ptr.package, &ptr.p);
    if (e != kOk) return e;
  }
  Error e = resolve_in_package(ptr);
  return e == kOk ? kOk : fail(e);
}

// ---------------------------------------------------------------- edits

Error UciContext::set(Ptr &ptr) {
  // The edit methods share this shape: a null ptr.p means that no lookup was done, and the op
  // function's plain Error is recorded through fail.
  begin();
  if (!ptr.p) return fail(kErrInval);
  Error e = op_set(ptr, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::del(Ptr &ptr) {
  begin();
  if (!ptr.p) return fail(kErrInval);
  Error e = op_delete(ptr, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::add_list(Ptr &ptr) {
  begin();
  if (!ptr.p) return fail(kErrInval);
  Error e = op_add_list(ptr, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::del_list(Ptr &ptr) {
  begin();
  if (!ptr.p) return fail(kErrInval);
  Error e = op_del_list(ptr, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::rename(Ptr &ptr) {
  begin();
  if (!ptr.p) return fail(kErrInval);
  Error e = op_rename(ptr, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::reorder(Ptr &ptr, int pos) {
  begin();
  // A negative index must stop here, as the cast to size_t below would turn it into a huge one.
  if (!ptr.p || ptr.s < 0) return fail(kErrNotFound);
  Error e = op_reorder(*ptr.p, size_t(ptr.s), pos, true);
  return e == kOk ? kOk : fail(e);
}

Error UciContext::add_section(Package &p, const std::string &type, size_t *index) {
  begin();
  size_t idx = op_add_section(p, type, true);
  if (index) *index = idx;
  return kOk;
}

// ---------------------------------------------------------------- save

Error UciContext::save(Package &p) {
  begin();
  return save_package(p);
}

Error UciContext::save_package(Package &p) {
  // Without pending edits the disk is not touched, and no save directory or file is created.
  if (p.delta.empty()) return kOk;
  std::string dir = path_of(savedir_);
  struct stat st;
  // A missing directory is created with the mode of the config directory, or 0700. The result of
  // mkdir is not needed, since a failure shows up when the file is opened.
  if (::stat(dir.c_str(), &st) < 0) {
    ::mkdir(dir.c_str(), file_mode_or(path_of(confdir_), 0700));
  } else if (!S_ISDIR(st.st_mode)) {
    return fail(kErrIo);
  }
  std::string file = dir + "/" + p.data.name;
  // Takes the config file's mode, or 0600, so deltas are not more widely readable than the config
  // they change.
  mode_t mode = file_mode_or(path_of(confdir_) + "/" + p.data.name, 0600);
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (!fd.ok() || !lock_fd(fd.get(), true)) return fail(kErrIo);
  std::string lines;
  for (const Delta &d : p.delta) lines += format_delta_line(p.data.name, d);
  if (!write_all(fd.get(), lines) || !fd.close()) return fail(kErrIo);
  // Cleared only after a complete write and close, so a failed save keeps the edits in memory.
  p.delta.clear();
  return kOk;
}

// ---------------------------------------------------------------- commit

Error UciContext::commit(Package &p) {
  begin();
  return commit_package(p);
}

Error UciContext::commit_package(Package &p) {
  const std::string &name = p.data.name;
  std::string dir = path_of(p.uses_conf2 ? conf2dir_ : confdir_);
  mode_t mode = file_mode_or(path_of(confdir_) + "/" + name, 0600);

  // Held for the whole commit: other writers wait, readers of libuci take
  // the shared lock.
  Fd config(::open(p.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!config.ok() || !lock_fd(config.get(), true)) return fail(kErrIo);

  // Puts this context's edits into the save file first, so that apply_deltas below picks them up
  // together with those of others.
  Error e = save_package(p);
  if (e != kOk) return e;

  // Others may have changed the file or the deltas: start from what is on
  // disk now.
  std::string text;
  // Reads through the locked descriptor. read_locked would open the file again, and its shared
  // lock would wait forever for the exclusive one held here.
  if (!read_all(config.get(), text)) return fail(kErrIo);
  Package fresh;
  fresh.path = p.path;
  fresh.uses_conf2 = p.uses_conf2;
  e = read_package(name, text, fresh);
  if (e != kOk) return e;
  int changes = apply_deltas(fresh);
  if (changes == 0) {
    // Nothing to write: hand formatting and comments stay.
    p = std::move(fresh);
    return kOk;
  }

  // The temporary file sits beside the config so that rename normally stays within one filesystem,
  // and its leading dot hides it from list_configs.
  e = replace_file(dir + "/." + name + ".uci-XXXXXX", p.path,
                   export_package(fresh, false, export_names_));
  if (e != kOk) return fail(e);

  // Emptied only once the new file is in place, so a failed write leaves
  // the changes pending instead of losing them.
  std::string save_file = path_of(savedir_) + "/" + name;
  // Opened without O_CREAT, as a missing save file needs no emptying. Delta files in the other
  // listed directories are not changed.
  Fd saved(::open(save_file.c_str(), O_RDWR | O_CLOEXEC));
  if (saved.ok()) {
    if (!lock_fd(saved.get(), true) || ::ftruncate(saved.get(), 0) != 0) {
      // The config file is already replaced at this point, so memory follows it even though the
      // call fails.
      p = std::move(fresh);
      return fail(kErrIo);
    }
  }
  p = std::move(fresh);
  return kOk;
}

// ---------------------------------------------------------------- revert

Error UciContext::revert(Ptr &ptr) {
  begin();
  if (!ptr.p) return fail(kErrInval);
  // Unsaved edits go to the save file too, so the filter below sees every pending change of this
  // context.
  Error e = save_package(*ptr.p);
  if (e != kOk) return e;
  std::string name = ptr.package;
  std::string section = ptr.has_section ? ptr.section : "";
  std::string option = ptr.has_option ? ptr.option : "";
  bool by_section = ptr.has_section, by_option = ptr.has_option;
  // The loaded copy has the reverted changes applied, so it is dropped and rebuilt from disk at
  // the end.
  unload(name);
  ptr.p = nullptr;

  std::string file = path_of(savedir_) + "/" + name;
  Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  std::string text;
  std::vector<Delta> lines;
  // A save file with a line that does not parse is left alone.
  if (fd.ok() && lock_fd(fd.get(), true) && read_all(fd.get(), text) &&
      read_delta_lines(text, lines)) {
    std::string kept;
    for (const Delta &d : lines) {
      // A part that was not given matches everything: a.b drops each delta of section b whatever
      // its option, and a alone drops them all.
      bool match = (!by_section || d.section == section) && (!by_option || d.option == option);
      if (!match) kept += format_delta_line(name, d);
    }
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) < 0 ||
        !write_all(fd.get(), kept))
      return fail(kErrIo);
  }
  // Releases the exclusive lock before load_package takes a shared one on the same file through
  // another descriptor, which would block.
  fd.close();
  return load_package(name, &ptr.p);
}

// ---------------------------------------------------------------- listing

Error UciContext::list_configs(std::vector<std::string> &out) {
  begin();
  out.clear();
  std::string dir = path_of(confdir_);
  std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return fail(kErrNotFound);
  size_t entries = 0;
  while (struct dirent *ent = ::readdir(d.get())) {
    std::string n = ent->d_name;
    if (n.empty() || n[0] == '.') continue;
    // Counts directories and unusable names as well, so a directory holding only those yields an
    // empty list and kOk, while one with no visible entries yields kErrNotFound.
    entries++;
    struct stat st;
    if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Leaves out names with a dot, such as a.bak.
    if (n.find('.') != std::string::npos || !validate_package(n)) continue;
    out.push_back(n);
  }
  if (entries == 0) return fail(kErrNotFound);
  std::sort(out.begin(), out.end());
  return kOk;
}

std::string UciContext::export_text(const Package &p, bool header) const {
  return export_package(p, header, export_names_);
}

}  // namespace portelect::uci
