// The Config interface on the host engine: one UciContext per context.
#include "uci_config.h"

#include <cstdio>

#include "uci_context.h"

namespace portelect {
namespace {

using uci::Error;
using uci::Ptr;
using uci::UciContext;

// Holds its own UciContext, so loaded packages, unsaved edits and the last error are not shared
// with other contexts. err_ is borrowed and may be null.
class UciConfigContext : public ConfigContext {
 public:
  UciConfigContext(const std::string &root, Console *err) : ctx_(root), err_(err) {}

  int set_confdir(const std::string &dir) override {
    ctx_.set_confdir(dir);
    return 0;
  }

  int set_savedir(const std::string &dir) override {
    ctx_.set_savedir(dir);
    return 0;
  }

  // A failed lookup returns the default-constructed result, while a tuple that names something
  // absent returns NotFound. For a list only is_list is set and value is left alone; for a section
  // the value is its type.
  LookupResult lookup(const std::string &path) override {
    LookupResult r;
    Ptr ptr;
    if (ctx_.lookup(path, ptr) != uci::kOk) return r;
    r.status = ptr.complete ? LookupStatus::Found : LookupStatus::NotFound;
    if (!ptr.complete) return r;
    if (const ConfigOption *o = ptr.opt()) {
      r.is_list = o->is_list;
      if (!o->is_list) r.value = o->value;
    } else if (const ConfigSection *s = ptr.sec()) {
      r.value = s->type;
    }
    return r;
  }

  // Gives nullptr for a package that is loaded already, since the context reports a duplicate;
  // unload it first. The pointer stays owned by the context and dies with unload. A commit keeps
  // the address but replaces the contents.
  const ConfigPackage *load(const std::string &package) override {
    uci::Package *p = nullptr;
    if (ctx_.load(package, &p) != uci::kOk) return nullptr;
    return &p->data;
  }

  void unload(const std::string &package) override { ctx_.unload(package); }

  // Fills the Ptr by hand, so the value never passes through tuple parsing. An empty option
  // addresses the section itself. The change stays in memory until commit.
  int set(const std::string &package, const std::string &section, const std::string &option,
          const std::string &value) override {
    Ptr ptr;
    ptr.package = package;
    ptr.section = section;
    ptr.has_section = true;
    ptr.extended = !uci::validate_name(section);
    ptr.option = option;
    ptr.has_option = !option.empty();
    ptr.value = value;
    ptr.has_value = true;
    // Names and values that could not be read back are refused, as the
    // tuple parser of the real tool refuses them.
    if ((ptr.has_option && !uci::validate_name(option)) || !uci::validate_text(value)) {
      return ctx_.set_error(uci::kErrParse);
    }
    Error e = ctx_.lookup(ptr);
    if (e != uci::kOk) return e;
    return ctx_.set(ptr);
  }

  int commit(const std::string &package) override {
    uci::Package *p = ctx_.loaded(package);
    // Loading on demand lets changes saved earlier be committed without a prior load.
    if (!p) {
      Error e = ctx_.load(package, &p);
      if (e != uci::kOk) return e;
    }
    return ctx_.commit(*p);
  }

  void perror(const std::string &label) override {
    std::string text = ctx_.error_report(label.c_str());
    if (err_)
      err_->write_stderr(text);
    else
      std::fputs(text.c_str(), stderr);
  }

 private:
  UciContext ctx_;
  Console *err_;
};

class UciConfig : public Config {
 public:
  UciConfig(std::string root, Console *err) : root_(std::move(root)), err_(err) {}
  std::unique_ptr<ConfigContext> alloc_context() override {
    return std::make_unique<UciConfigContext>(root_, err_);
  }

 private:
  std::string root_;
  Console *err_;
};

}  // namespace

std::unique_ptr<Config> make_uci_config(const std::string &root, Console *err) {
  return std::make_unique<UciConfig>(root, err);
}

}  // namespace portelect
