/*
 * Executes one uci command line against a UciContext and gathers its output and error text in two
 * strings owned by the caller. Cli::main turns options into context settings and flags, command
 * matches the command word, and the work goes to package_cmds, add or section_cmd. Edits are left
 * as pending changes in the save file, and the config file is rewritten by commit. A result of 255
 * from any handler means wrong usage and makes main append the usage text.
 */
#include "uci_cli.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uci_context.h"
#include "uci_writer.h"

namespace portelect::uci {
namespace {

enum class Cmd {
  Get,
  Set,
  AddList,
  DelList,
  Del,
  Rename,
  Revert,
  Reorder,
  Show,
  Changes,
  Export,
  Commit,
  Add,
  Help
};

// Lives for one run. out_ and err_ refer to the caller's strings, which must outlive the object,
// while loaded packages belong to ctx_ and vanish with it.
class Cli {
 public:
  Cli(const char *appname, std::string &out, std::string &err, const std::string &root)
      : app_(appname), out_(out), err_(err), ctx_(root) {}

  int main(int argc, char **argv);

 private:
  void usage();
  // Quiet mode suppresses the text alone; the exit code is the same either way.
  void perror_ctx() {
    if (!quiet_) err_ += ctx_.error_report(app_.c_str());
  }
  // For conditions that the CLI checks itself: storing the error in the context first gives it the
  // same report format as the context's own failures.
  void fail_with(Error e) {
    ctx_.set_error(e);
    perror_ctx();
  }
  int command(int argc, char **argv);
  int section_cmd(Cmd cmd, int argc, char **argv);
  int package_cmds(Cmd cmd, int argc, char **argv);
  int package_cmd(Cmd cmd, const std::string &tuple);
  int add(int argc, char **argv);
  void show_changes(const Package &p);

  std::string app_;
  std::string &out_;
  std::string &err_;
  UciContext ctx_;
  std::string delimiter_ = " ";
  bool quiet_ = false;
  // Set by -P. Commit then reports success without touching the config file.
  bool no_commit_ = false;
  bool show_ext_ = true;
};

void Cli::usage() {
  err_ += "Usage: " + app_ +
          " [<options>] <command> [<arguments>]\n\n"
          "Commands:\n"
          "\texport     [<config>]\n"
          "\tchanges    [<config>]\n"
          "\tcommit     [<config>]\n"
          "\tadd        <config> <section-type>\n"
          "\tadd_list   <config>.<section>.<option>=<string>\n"
          "\tdel_list   <config>.<section>.<option>=<string>\n"
          "\tshow       [<config>[.<section>[.<option>]]]\n"
          "\tget        <config>.<section>[.<option>]\n"
          "\tset        <config>.<section>[.<option>]=<value>\n"
          "\tdelete     <config>[.<section>[[.<option>][=<id>]]]\n"
          "\trename     <config>.<section>[.<option>]=<name>\n"
          "\trevert     <config>[.<section>[.<option>]]\n"
          "\treorder    <config>.<section>=<position>\n"
          "\n"
          "Options:\n"
          "\t-c <path>  set the search path for config files (default: /etc/config)\n"
          "\t-C <path>  set the search path for config override files (default: /var/run/uci)\n"
          "\t-d <str>   set the delimiter for list values in uci show\n"
          "\t-n         name unnamed sections on export\n"
          "\t-N         don't name unnamed sections (default)\n"
          "\t-p <path>  add a search path for config change files\n"
          "\t-P <path>  add a search path for config change files and use as default\n"
          "\t-t <path>  set save path for config change files\n"
          "\t-q         quiet mode (don't print error messages)\n"
          "\t-s         force strict mode (stop on parser errors, default)\n"
          "\t-S         disable strict mode\n"
          "\t-X         do not use extended syntax on 'show'\n"
          "\n";
}

// Prints saved_delta, which is a different list from the delta that save writes out. For package
// a, section b, option c and value x, a ListAdd becomes a.b.c+= and the quoted x, while a Remove
// becomes -a.b.c with no value.
void Cli::show_changes(const Package &p) {
  for (const Delta &d : p.saved_delta) {
    const char *prefix = d.cmd == DeltaCmd::Remove ? "-" : "";
    const char *op = d.cmd == DeltaCmd::ListAdd ? "+=" : d.cmd == DeltaCmd::ListDel ? "-=" : "=";
    out_ += prefix + p.data.name + "." + d.section;
    if (!d.option.empty()) out_ += "." + d.option;
    if (d.cmd != DeltaCmd::Remove) {
      out_ += op;
      append_quoted(out_, d.value);
    }
    out_ += '\n';
  }
}

// Lookup loads the package if needed and the end of the function unloads it again, so a loop over
// many configs does not keep them all in memory.
int Cli::package_cmd(Cmd cmd, const std::string &tuple) {
  Ptr ptr;
  if (ctx_.lookup(tuple, ptr) != kOk) {
    perror_ctx();
    return 1;
  }
  int ret = 0;
  switch (cmd) {
    case Cmd::Changes:
      show_changes(*ptr.p);
      break;
    case Cmd::Commit:
      // With no_commit_ set the condition is false before commit is called, and ret stays 0.
      if (!no_commit_ && ctx_.commit(*ptr.p) != kOk) {
        perror_ctx();
        ret = 1;
      }
      break;
    case Cmd::Export:
      out_ += ctx_.export_text(*ptr.p, true);
      break;
    case Cmd::Show:
      if (!ptr.complete) {
        fail_with(kErrNotFound);
        ret = 1;
      } else if (const ConfigOption *o = ptr.opt()) {
        // The option is tested before the section because a ptr to an option also has a section;
        // the other order would print the whole section for a.b.c.
        out_ += show_option(ptr.package, ptr.sec()->name, *o, delimiter_);
      } else if (const ConfigSection *s = ptr.sec()) {
        out_ += show_section(ptr.package, s->name, *s, delimiter_);
      } else {
        // The -X flag matters here alone, as the option and section branches do not pass
        // show_ext_.
        out_ += show_package(*ptr.p, show_ext_, delimiter_);
      }
      break;
    default:
      break;
  }
  // Destroys the package, so ptr.p and everything reached through it must not be used after this.
  ctx_.unload(ptr.package);
  return ret;
}

// argc counts the command word, so 2 means that one config was named. With none named, every
// listed config is processed in turn; failures add their error text and the loop goes on to the
// next.
int Cli::package_cmds(Cmd cmd, int argc, char **argv) {
  if (argc > 2) return 255;
  if (argc == 2) return package_cmd(cmd, argv[1]);
  std::vector<std::string> names;
  if (ctx_.list_configs(names) != kOk) {
    perror_ctx();
    return 1;
  }
  for (const std::string &n : names) package_cmd(cmd, n);
  return 0;
}

// Each step runs only if the previous one succeeded, so e holds the first failure. That Error
// value is itself the exit code, where the other handlers return 1.
int Cli::add(int argc, char **argv) {
  if (argc != 3) return 255;
  Package *p = nullptr;
  Error e = ctx_.load(argv[1], &p);
  size_t idx = 0;
  if (e == kOk) e = ctx_.add_section(*p, argv[2], &idx);
  if (e == kOk) e = ctx_.save(*p);
  if (e != kOk) {
    perror_ctx();
    return e;
  }
  // Printed after the save, so a caller that receives the section name can rely on the section
  // being in the save file.
  out_ += p->data.sections[idx].name + "\n";
  return 0;
}

// Get and revert return from inside the switch; the editing commands break out of it and share the
// save at the end.
int Cli::section_cmd(Cmd cmd, int argc, char **argv) {
  if (argc != 2) return 255;
  Ptr ptr;
  if (ctx_.lookup(argv[1], ptr) != kOk) {
    perror_ctx();
    return 1;
  }
  bool takes_value = cmd == Cmd::Set || cmd == Cmd::Del || cmd == Cmd::AddList ||
                     cmd == Cmd::DelList || cmd == Cmd::Rename || cmd == Cmd::Reorder;
  // Of the commands routed here, get and revert take no value, so get a.b.c=x ends with 1 and no
  // message.
  if (ptr.has_value && !takes_value) return 1;

  Error e = kOk;
  switch (cmd) {
    case Cmd::Get:
      if (!ptr.complete) {
        fail_with(kErrNotFound);
        return 1;
      }
      if (const ConfigOption *o = ptr.opt())
        out_ += show_value(*o, false, delimiter_);
      else if (const ConfigSection *s = ptr.sec())
        out_ += s->type + "\n";
      return 0;
    case Cmd::Revert:
      // Revert rewrites the save file itself, so the shared save below is not needed.
      ctx_.revert(ptr);
      return 0;
    case Cmd::Rename:
      e = ctx_.rename(ptr);
      break;
    case Cmd::Set:
      e = ctx_.set(ptr);
      break;
    case Cmd::AddList:
      e = ctx_.add_list(ptr);
      break;
    case Cmd::DelList:
      e = ctx_.del_list(ptr);
      break;
    case Cmd::Reorder:
      // A negative ptr.s means that no section was resolved, and without a value there is no
      // position to move to.
      if (ptr.s < 0 || !ptr.has_value) {
        fail_with(kErrNotFound);
        return 1;
      }
      e = ctx_.reorder(ptr, static_cast<int>(std::strtoul(ptr.value.c_str(), nullptr, 10)));
      break;
    case Cmd::Del: {
      int index;
      // A value given to delete must begin with a number: =2 passes, =x makes sscanf return 0 and
      // is refused. An empty value gives EOF, not 0, and passes. index just receives the probe,
      // since del works from ptr.
      if (ptr.has_value && std::sscanf(ptr.value.c_str(), "%d", &index) == 0) return 1;
      e = ctx_.del(ptr);
      break;
    }
    default:
      return 255;
  }
  // Changes go to the save file; commit writes them into the config.
  if (e == kOk) e = ctx_.save(*ptr.p);
  // Covers both the edit and the save, because save is skipped once the edit has failed.
  if (e != kOk) {
    perror_ctx();
    return 1;
  }
  return 0;
}

// Needs at least one argument, which main checks beforehand. Matching ignores case, and ren and
// del are aliases that share a Cmd with their long forms. An unknown word falls through to 255.
int Cli::command(int argc, char **argv) {
  struct Name {
    const char *name;
    Cmd cmd;
  };
  static const Name kNames[] = {
      {"show", Cmd::Show},        {"changes", Cmd::Changes}, {"export", Cmd::Export},
      {"commit", Cmd::Commit},    {"get", Cmd::Get},         {"set", Cmd::Set},
      {"ren", Cmd::Rename},       {"rename", Cmd::Rename},   {"revert", Cmd::Revert},
      {"reorder", Cmd::Reorder},  {"del", Cmd::Del},         {"delete", Cmd::Del},
      {"help", Cmd::Help},        {"add", Cmd::Add},         {"add_list", Cmd::AddList},
      {"del_list", Cmd::DelList},
  };
  for (const Name &n : kNames) {
    if (strcasecmp(argv[0], n.name) != 0) continue;
    switch (n.cmd) {
      case Cmd::Show:
      case Cmd::Changes:
      case Cmd::Export:
      case Cmd::Commit:
        return package_cmds(n.cmd, argc, argv);
      case Cmd::Add:
        return add(argc, argv);
      case Cmd::Help:
        usage();
        return 0;
      default:
        return section_cmd(n.cmd, argc, argv);
    }
  }
  return 255;
}

// Options take effect in the order in which they appear, so a later -c or -t replaces an earlier
// one. The state of getopt is global to the process, so two runs must not overlap.
int Cli::main(int argc, char **argv) {
  // glibc's getopt, reset for each run; it also takes options after the
  // command word, as the real tool does on glibc.
  optind = 0;
  // Keeps getopt from printing to the process's stderr; callers get the usage text through err_
  // instead.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "c:C:d:f:mnNp:P:qsSt:X")) != -1) {
    switch (c) {
      case 'c':
        ctx_.set_confdir(optarg);
        break;
      case 'C':
        ctx_.set_conf2dir(optarg);
        break;
      case 'd':
        delimiter_ = optarg;
        break;
      case 'f':
        // Only batch and import read the input file; neither is offered.
        if (FILE *f = std::fopen(optarg, "r")) {
          std::fclose(f);
        } else {
          // quiet_ is set here only if -q came before -f on the command line.
          if (!quiet_) err_ += std::string("uci: ") + std::strerror(errno);
          return 1;
        }
        break;
      // Accepted without effect, so command lines that carry it still run.
      case 'm':
        break;
      case 's':
        ctx_.set_strict(true);
        break;
      case 'S':
        ctx_.set_strict(false);
        // Capturing this is sound because ctx_ is a member and the callback cannot outlive the
        // Cli.
        ctx_.set_parse_report([this](const std::string &r) { err_ += r; });
        break;
      case 'n':
        ctx_.set_export_names(true);
        break;
      case 'N':
        ctx_.set_export_names(false);
        break;
      case 'p':
        ctx_.add_delta_path(optarg);
        break;
      case 'P':
        ctx_.set_savedir(optarg);
        // This is the difference from -t, which also moves the save directory but leaves commit
        // working.
        no_commit_ = true;
        break;
      case 'q':
        quiet_ = true;
        break;
      case 't':
        ctx_.set_savedir(optarg);
        break;
      case 'X':
        show_ext_ = false;
        break;
      default:
        // Reached for an unknown option and for a missing option argument; both exit with 0, as
        // does a line without a command.
        usage();
        return 0;
    }
  }
  if (argc - optind < 1) {
    usage();
    return 0;
  }
  // By now getopt has moved the options to the front, so argv + optind starts at the command word.
  int ret = command(argc - optind, argv + optind);
  if (ret == 255) usage();
  return ret;
}

}  // namespace

int cli_main(int argc, char **argv, std::string &out, std::string &err, const std::string &root) {
  Cli cli(argc > 0 ? argv[0] : "uci", out, err, root);
  return cli.main(argc, argv);
}

}  // namespace portelect::uci
