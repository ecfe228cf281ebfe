#include "src/config/uci_read.h"

namespace portelect {

OptionRead lookup_uci_option(ConfigContext &ctx, const char *path, const char *label,
                             bool report_absent, bool report_error) {
  OptionRead out;
  LookupResult r = ctx.lookup(path);
  if (r.status == LookupStatus::Error) {
    if (report_error) ctx.perror(label);
    out.status = OptionStatus::Error;
  } else if (r.status == LookupStatus::NotFound || r.is_list) {
    if (report_absent) ctx.perror(label);
    out.status = OptionStatus::Absent;
  } else {
    out.status = OptionStatus::Found;
    out.value = std::move(r.value);
  }
  return out;
}

OptionRead read_uci_option(Node &node, const char *path, const char *label,
                           const OptionSource &source) {
  std::unique_ptr<ConfigContext> ctx = node.platform.config.alloc_context();
  if (!ctx) return OptionRead{};
  if (source.confdir) ctx->set_confdir(source.confdir);
  if (source.savedir) ctx->set_savedir(source.savedir);
  return lookup_uci_option(*ctx, path, label, source.report_absent, source.report_error);
}

}  // namespace portelect
