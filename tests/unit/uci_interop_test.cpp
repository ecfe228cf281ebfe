// Files written by the host engine read back identically with the real uci
// tool and the other way round. Runs only when PORTELECT_REAL_UCI names the
// real binary (with its libraries on the loader path).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "platform/host/uci/uci_cli.h"
#include "platform/host/uci/uci_config.h"
#include "test_node.h"
#include "uci_sample.h"

namespace portelect {
namespace {

using test::TestRoot;

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing, adding an escaped quote and opening again: a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Output {
  // Stays -1 when the command could not be started, and is set to -1 when it did not exit
  // normally.
  int rc = -1;
  std::string text;  // stdout, then stderr
};

class UciInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tool = std::getenv("PORTELECT_REAL_UCI");
    // An empty variable counts as unset. Skipping in SetUp also skips the test body, so real_ is
    // never used while empty.
    if (!tool || !*tool) GTEST_SKIP() << "PORTELECT_REAL_UCI not set";
    real_ = tool;
  }

  // Both tools get private directories: -c etc -t save (plus extra).
  std::vector<std::string> dirs(const TestRoot &r) {
    // The save directory lies under the temporary root too, so pending changes of one root cannot
    // reach another or the machine's own files.
    return {"-c", r.path() + "/etc", "-t", r.path() + "/save"};
  }

  // Each word is quoted on its own, so values with blanks, quotes or newlines reach the tool as a
  // single argument. The emulator words come first because they have to launch the binary.
  Output real(const TestRoot &r, const std::vector<std::string> &args) {
    std::string cmd;
    for (const std::string &w : test::emulator_words()) cmd += shell_quoted(w) + " ";
    cmd += shell_quoted(real_);
    for (const std::string &a : dirs(r)) cmd += " " + shell_quoted(a);
    for (const std::string &a : args) cmd += " " + shell_quoted(a);
    // popen gives only standard output, so errors are merged into it for the comparison.
    cmd += " 2>&1";
    Output o;
    FILE *f = ::popen(cmd.c_str(), "r");
    if (!f) return o;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) o.text.append(buf, n);
    int status = ::pclose(f);
    o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The real tool names itself by its path.
    for (size_t at; (at = o.text.find(real_ + ":")) != std::string::npos;)
      o.text.replace(at, real_.size(), "uci");
    return o;
  }

  // Runs the host command line inside the test process with the same directory options as real(),
  // so the two results can be compared field by field.
  Output ours(const TestRoot &r, const std::vector<std::string> &args) {
    std::vector<std::string> words = {"uci"};
    for (const std::string &a : dirs(r)) words.push_back(a);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers refer to the strings in words, so words must not change from here until
    // cli_main returns.
    for (std::string &w : words) argv.push_back(w.data());
    // The list ends with a null pointer like a C argv. It is not an argument, hence the size minus
    // one below.
    argv.push_back(nullptr);
    std::string out, err;
    Output o;
    o.rc = uci::cli_main(int(argv.size() - 1), argv.data(), out, err);
    o.text = err + out;  // the real tool's reports come first through a pipe
    return o;
  }

  std::string real_;
};

const char *const kNetwork = test::kSampleNetwork;

TEST_F(UciInterop, SameCommandsGiveTheSameOutputsAndFiles) {
  TestRoot a, b;  // a: the real tool, b: ours
  for (TestRoot *r : {&a, &b}) {
    r->write("/etc/network", kNetwork);
    r->write("/etc/w",
             "config weird 'w'\n\toption dq \"a\\\"b\\\\c\\nd\"\n\toption uq a\\ b\n"
             "\toption multi 'line1\nline2'\n\toption cont \"first \\\nsecond\"\n"
             "\toption h ab#cd\n\toption v 'it'\\''s'\n\tlist l 'x y'\n\tlist l z\n");
  }
  // The steps build on each other, so their order matters: wan becomes uplink before uplink is
  // moved, and changes is asked before the commit empties the list. After a first difference,
  // later steps may differ only as a consequence.
  const std::vector<std::vector<std::string>> steps = {
      {"show", "network"},
      {"-X", "show", "network"},
      {"show", "w"},
      {"get", "w.w.l"},
      {"get", "network.@route[-1].target"},
      {"get", "network.@route[x]"},
      {"get", "network.lan.bad-opt"},
      {"get", "nosuchpkg.a.b"},
      {"add", "network", "route"},
      {"set", "network.wan.mtu=1500"},
      {"set", "network.lan.proto=dhcp"},
      {"add_list", "network.lan.dns=1.1.1.1"},
      {"del_list", "network.lan.dns=8.8.8.8"},
      {"delete", "network.lan.ipaddr"},
      {"rename", "network.wan=uplink"},
      {"reorder", "network.uplink=0"},
      {"set", "network.@route[0].metric=5"},
      {"delete", "network.@route[1]"},
      {"set", "w.w.v=it's \"quoted\""},
      {"changes", "network"},
      {"show", "network"},
      {"export", "w"},
      {"commit"},
      {"show"},
  };
  for (const auto &step : steps) {
    // Each tool works on its own root with equal starting files, so neither sees the other's
    // edits.
    Output r = real(a, step), o = ours(b, step);
    EXPECT_EQ(o.rc, r.rc) << step[0] << " " << (step.size() > 1 ? step[1] : "");
    EXPECT_EQ(o.text, r.text) << step[0] << " " << (step.size() > 1 ? step[1] : "");
  }
  // Equal output could still hide different quoting or layout on disk, so the committed files and
  // what is left of the save file are compared as well.
  EXPECT_EQ(b.read("/etc/network"), a.read("/etc/network"));
  EXPECT_EQ(b.read("/etc/w"), a.read("/etc/w"));
  EXPECT_EQ(b.read("/save/network"), a.read("/save/network"));
}

TEST_F(UciInterop, EachToolReadsWhatTheOtherCommitted) {
  TestRoot r;
  r.write("/etc/vlan", "config switch_vlan 'vlan0'\n\toption ports '0t 1'\n");
  // Set and commit are separate runs, so the pending change has to pass between them through the
  // save directory.
  EXPECT_EQ(ours(r, {"set", "vlan.vlan0.ports=0t 1 2"}).rc, 0);
  EXPECT_EQ(ours(r, {"add_list", "vlan.vlan0.tags=a'b"}).rc, 0);
  EXPECT_EQ(ours(r, {"commit", "vlan"}).rc, 0);
  EXPECT_EQ(real(r, {"get", "vlan.vlan0.ports"}).text, "0t 1 2\n");
  // Also covers the list value a'b, whose quote must survive being written by one engine and
  // parsed by the other.
  EXPECT_EQ(real(r, {"show", "vlan"}).text, ours(r, {"show", "vlan"}).text);

  EXPECT_EQ(real(r, {"set", "vlan.guest=switch_vlan"}).rc, 0);
  // The other direction uses a value with a newline inside, which must come back as one value and
  // not as a second line of the file.
  EXPECT_EQ(real(r, {"set", "vlan.guest.ports=0t 3\nmulti"}).rc, 0);
  EXPECT_EQ(real(r, {"commit", "vlan"}).rc, 0);
  auto config = make_uci_config(r.path());
  auto ctx = config->alloc_context();
  // The tools were given /etc directly, while the default of a new context is /etc/config.
  ctx->set_confdir("/etc");
  LookupResult got = ctx->lookup("vlan.guest.ports");
  EXPECT_EQ(got.status, LookupStatus::Found);
  EXPECT_EQ(got.value, "0t 3\nmulti");
  EXPECT_EQ(ours(r, {"show", "vlan"}).text, real(r, {"show", "vlan"}).text);
}

TEST_F(UciInterop, StateSavedByTheRealToolCountsWithThatSaveDirectory) {
  TestRoot r;
  r.write("/etc/repacd", "config repacd 'repacd'\n\toption enable '1'\n");
  // Nothing is committed, so the value exists only as a saved change and the config file still
  // lacks it.
  Output set = real(r, {"-P", r.path() + "/var/state", "set", "repacd.repacd.eth_HasNeigh=2"});
  ASSERT_EQ(set.rc, 0) << set.text;
  auto config = make_uci_config(r.path());
  auto with_state = config->alloc_context();
  with_state->set_confdir("/etc");
  with_state->set_savedir("/var/state");
  LookupResult got = with_state->lookup("repacd.repacd.eth_HasNeigh");
  EXPECT_EQ(got.status, LookupStatus::Found);
  EXPECT_EQ(got.value, "2");
  // Without the extra directory the option is NotFound and not an Error, because the package
  // itself loads.
  auto without = config->alloc_context();
  without->set_confdir("/etc");
  EXPECT_EQ(without->lookup("repacd.repacd.eth_HasNeigh").status, LookupStatus::NotFound);
}

}  // namespace
}  // namespace portelect
