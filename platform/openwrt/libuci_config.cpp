// The Config interface on libuci.
#include <uci.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "openwrt_platform.h"

namespace portelect {
namespace {

// libuci parses paths in place, so it gets a modifiable copy.
std::vector<char> modifiable(const std::string &s) {
  return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

ConfigPackage to_config_package(uci_package *p) {
  ConfigPackage pkg;
  pkg.name = p->e.name;
  uci_element *se;
  uci_foreach_element(&p->sections, se) {
    uci_section *s = uci_to_section(se);
    ConfigSection section;
    section.type = s->type;
    section.name = s->e.name;
    section.anonymous = s->anonymous;
    uci_element *oe;
    uci_foreach_element(&s->options, oe) {
      uci_option *o = uci_to_option(oe);
      ConfigOption option;
      option.name = o->e.name;
      if (o->type == UCI_TYPE_LIST) {
        option.is_list = true;
        uci_element *ie;
        uci_foreach_element(&o->v.list, ie) option.values.emplace_back(ie->name);
      } else {
        option.value = o->v.string;
      }
      section.options.push_back(std::move(option));
    }
    pkg.sections.push_back(std::move(section));
  }
  return pkg;
}

class LibuciContext : public ConfigContext {
 public:
  LibuciContext(uci_context *ctx, std::string root, Console *err)
      : ctx_(ctx), root_(std::move(root)), err_(err) {}
  ~LibuciContext() override { uci_free_context(ctx_); }
  LibuciContext(const LibuciContext &) = delete;
  LibuciContext &operator=(const LibuciContext &) = delete;

  // Roots the library defaults; false when that cannot be done.
  bool apply_root() {
    if (root_.empty()) return true;
    if (set_confdir(UCI_CONFDIR) != UCI_OK || set_savedir(UCI_SAVEDIR) != UCI_OK) return false;
#ifdef PORTELECT_HAVE_UCI_CONF2DIR
    // The run-time override directory is outside the root: not used there.
    if (uci_set_conf2dir(ctx_, nullptr) != UCI_OK) return false;
#endif
    return true;
  }

  int set_confdir(const std::string &dir) override {
    return uci_set_confdir(ctx_, (root_ + dir).c_str());
  }

  int set_savedir(const std::string &dir) override {
    return uci_set_savedir(ctx_, (root_ + dir).c_str());
  }

  LookupResult lookup(const std::string &path) override {
    LookupResult result;
    std::vector<char> buf = modifiable(path);
    uci_ptr ptr = {};
    if (uci_lookup_ptr(ctx_, &ptr, buf.data(), true) != UCI_OK) return result;
    if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) {
      result.status = LookupStatus::NotFound;
      return result;
    }
    result.status = LookupStatus::Found;
    if (ptr.o) {
      if (ptr.o->type == UCI_TYPE_LIST)
        result.is_list = true;
      else
        result.value = ptr.o->v.string;
    } else if (ptr.s && !ptr.option) {
      // A section path stands for the section's type, as "uci get" shows.
      result.value = ptr.s->type;
    }
    return result;
  }

  const ConfigPackage *load(const std::string &package) override {
    // A package is a file of the configuration directory; libuci would
    // also take a path here, which would step outside a root.
    if (package.find('/') != std::string::npos) return nullptr;
    uci_package *p = nullptr;
    if (uci_load(ctx_, package.c_str(), &p) != UCI_OK || !p) return nullptr;
    auto &slot = loaded_[package];
    slot = to_config_package(p);
    return &slot;
  }

  void unload(const std::string &package) override {
    loaded_.erase(package);
    uci_package *p = uci_lookup_package(ctx_, package.c_str());
    if (p) uci_unload(ctx_, p);
  }

  int set(const std::string &package, const std::string &section, const std::string &option,
          const std::string &value) override {
    // Options only: with no option libuci would create the section. An '='
    // or a dot inside a name would move the parts of the tuple.
    if (option.empty()) return UCI_ERR_INVAL;
    for (const std::string *part : {&package, &section, &option})
      if (part->find_first_of(".=") != std::string::npos) return UCI_ERR_INVAL;
    // The tuple form of the uci tool: libuci checks names and value, and
    // loads the package on demand.
    std::vector<char> buf = modifiable(package + "." + section + "." + option + "=" + value);
    uci_ptr ptr = {};
    int ret = uci_lookup_ptr(ctx_, &ptr, buf.data(), true);
    if (ret != UCI_OK) return ret;
    return uci_set(ctx_, &ptr);
  }

  int commit(const std::string &package) override {
    std::vector<char> buf = modifiable(package);
    uci_ptr ptr = {};
    int ret = uci_lookup_ptr(ctx_, &ptr, buf.data(), true);
    if (ret != UCI_OK) return ret;
    if (!ptr.p) return UCI_ERR_NOTFOUND;
    return uci_commit(ctx_, &ptr.p, false);
  }

  // Not uci_perror(): it appends its line feed to a static buffer of the
  // library on every call, which grows until it overflows.
  void perror(const std::string &label) override {
    char *text = nullptr;
    uci_get_errorstr(ctx_, &text, label.c_str());
    std::string line = text ? text : label + ": Unknown error";
    std::free(text);
    line += '\n';
    if (err_)
      err_->write_stderr(line);
    else
      std::fputs(line.c_str(), stderr);
  }

 private:
  uci_context *ctx_;
  std::string root_;
  Console *err_;
  std::map<std::string, ConfigPackage> loaded_;
};

class LibuciConfig : public Config {
 public:
  LibuciConfig(std::string root, Console *err) : root_(std::move(root)), err_(err) {}

  std::unique_ptr<ConfigContext> alloc_context() override {
    uci_context *ctx = uci_alloc_context();
    if (!ctx) return nullptr;
    auto context = std::make_unique<LibuciContext>(ctx, root_, err_);
    if (!context->apply_root()) return nullptr;
    return context;
  }

 private:
  std::string root_;
  Console *err_;
};

}  // namespace

std::unique_ptr<Config> make_libuci_config(const std::string &root, Console *err) {
  return std::make_unique<LibuciConfig>(root, err);
}

}  // namespace portelect
