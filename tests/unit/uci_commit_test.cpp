// Set, commit and save (delta) files of the host UCI engine through the
// Config interface, as the table writers and the state readers use it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/host/uci/uci_config.h"
#include "platform/host/uci/uci_context.h"
#include "platform/host/uci/uci_writer.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::FakeConsole;
using test::TestRoot;

// The leading comment line, and the lack of a blank line before the first section, set this text
// apart from what a commit writes. A later comparison with kVlan therefore shows that the file was
// left byte for byte, not merely rewritten with equal values.
const char kVlan[] =
    "# board switch table\n"
    "config switch_vlan 'vlan0'\n"
    "\toption ports '0t 1'\n"
    "\toption vlan '1'\n"
    "\toption vid '1'\n"
    "\n"
    "config switch_vlan 'guest'\n"
    "\toption ports '0t'\n";

class UciCommit : public ::testing::Test {
 protected:
  UciCommit() : config(make_uci_config(root.path(), &console)) {
    root.write("/etc/vlan.d/vlan", kVlan);
  }

  // The directory is set before the first lookup or set, because the package is loaded from it on
  // first use. The caller owns the context.
  std::unique_ptr<ConfigContext> vlan_context() {
    auto ctx = config->alloc_context();
    ctx->set_confdir("/etc/vlan.d");
    return ctx;
  }

  // Files in dir whose name starts with prefix (temporary commit files).
  std::vector<std::string> files_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> found;
    // A directory that cannot be opened gives an empty list, so an empty result alone does not
    // prove that the directory exists.
    if (DIR *d = ::opendir((root.path() + dir).c_str())) {
      while (struct dirent *e = ::readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
      ::closedir(d);
    }
    return found;
  }

  // Declaration order matters: config is built from root's path and console's address, so both
  // must be constructed before it and destroyed after it.
  TestRoot root;
  FakeConsole console;
  std::unique_ptr<Config> config;
};

// Commit writes the parsed sections, not the old text: the comment line is gone, a blank line
// precedes each section and one more ends the file. The new section vlan1 goes last.
TEST_F(UciCommit, SetAndCommitRewriteTheFileAsTheRealToolWritesIt) {
  auto ctx = vlan_context();
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "0t 2"), 0);
  EXPECT_EQ(ctx->set("vlan", "guest", "vid", "3"), 0);
  EXPECT_EQ(ctx->set("vlan", "vlan0", "vlan", ""), 0);  // removes the option
  // With an empty option name the value is taken as the section type, so this creates the named
  // section itself.
  EXPECT_EQ(ctx->set("vlan", "vlan1", "", "switch_vlan"), 0);
  EXPECT_EQ(ctx->commit("vlan"), 0);
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"),
            "\n"
            "config switch_vlan 'vlan0'\n"
            "\toption ports '0t 2'\n"
            "\toption vid '1'\n"
            "\n"
            "config switch_vlan 'guest'\n"
            "\toption ports '0t'\n"
            "\toption vid '3'\n"
            "\n"
            "config switch_vlan 'vlan1'\n"
            "\n");
  EXPECT_TRUE(files_starting("/etc/vlan.d", ".vlan.uci-").empty());
  EXPECT_EQ(root.read("/tmp/.uci/vlan"), "");
  EXPECT_EQ(ctx->lookup("vlan.vlan0.ports").value, "0t 2");
}

// A failed set leaves nothing pending. The commit after it succeeds and does not rewrite the file,
// whose comment line would otherwise be lost.
TEST_F(UciCommit, OptionOfAMissingSectionIsNotCreated) {
  auto ctx = vlan_context();
  EXPECT_NE(ctx->set("vlan", "vlan7", "ports", "0t 4"), 0);
  ctx->perror("set");
  EXPECT_EQ(console.err, "set: Invalid argument\n");
  EXPECT_EQ(ctx->commit("vlan"), 0);
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"), kVlan);
  EXPECT_EQ(ctx->lookup("vlan.vlan7").status, LookupStatus::NotFound);
}

TEST_F(UciCommit, CommitWithoutChangesLeavesTheFileAsItWas) {
  auto ctx = vlan_context();
  EXPECT_EQ(ctx->set("vlan", "vlan0", "vid", "1"), 0);  // same value: no change
  // Removing an option that does not exist counts as success and, like the equal value above,
  // records no change. That is why not even an empty save file may appear below.
  EXPECT_EQ(ctx->set("vlan", "vlan0", "absent", ""), 0);
  EXPECT_EQ(ctx->commit("vlan"), 0);
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"), kVlan);
  EXPECT_FALSE(root.exists("/tmp/.uci/vlan"));
}

TEST_F(UciCommit, SetBySectionTypeIndexNamesTheRealSection) {
  root.write(
      "/etc/profile.d/interfaces",
      "config interface\n\toption name 'eth0.1'\n\nconfig interface\n\toption name 'eth0.2'\n");
  auto ctx = config->alloc_context();
  ctx->set_confdir("/etc/profile.d");
  // Index -1 counts from the end, so of the two unnamed sections the second changes from eth0.2 to
  // eth0.12. Both are still written without a name, so the generated name does not leak into the
  // file.
  EXPECT_EQ(ctx->set("interfaces", "@interface[-1]", "name", "eth0.12"), 0);
  EXPECT_EQ(ctx->commit("interfaces"), 0);
  EXPECT_EQ(root.read("/etc/profile.d/interfaces"),
            "\nconfig interface\n\toption name 'eth0.1'\n\nconfig interface\n\toption name "
            "'eth0.12'\n\n");
}

TEST_F(UciCommit, CommitStartsFromTheFileAndTheSavedChangesOnDisk) {
  auto ctx = vlan_context();
  // This lookup loads the package, so the context holds a copy older than the files written next.
  // A commit from that copy alone would lose vlan2.
  ASSERT_EQ(ctx->lookup("vlan.vlan0.ports").value, "0t 1");
  // Meanwhile another writer changed the file and saved a change.
  root.write("/etc/vlan.d/vlan", std::string(kVlan) + "\nconfig switch_vlan 'vlan2'\n");
  // The section vlan2 exists only in the new file, so this saved line can apply only after the
  // file has been read again.
  root.write("/tmp/.uci/vlan", "vlan.vlan2.vid='5'\n");
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "0t 3"), 0);
  EXPECT_EQ(ctx->commit("vlan"), 0);
  // A second context has to read from disk, so these values cannot come from the memory of the one
  // that committed.
  auto check = vlan_context();
  EXPECT_EQ(check->lookup("vlan.vlan0.ports").value, "0t 3");
  EXPECT_EQ(check->lookup("vlan.vlan2.vid").value, "5");
  EXPECT_EQ(root.read("/tmp/.uci/vlan"), "");
}

TEST_F(UciCommit, UnloadDropsChangesNotCommitted) {
  auto ctx = vlan_context();
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "0t 4"), 0);
  // The change lives only in the loaded package until commit. Unload discards it, the next lookup
  // reads '0t 1' from disk again, and the commit finds nothing to write.
  ctx->unload("vlan");
  EXPECT_EQ(ctx->lookup("vlan.vlan0.ports").value, "0t 1");
  EXPECT_EQ(ctx->commit("vlan"), 0);
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"), kVlan);
}

TEST_F(UciCommit, CommitOfAFileThatNoLongerParsesWritesNothing) {
  auto ctx = vlan_context();
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "0t 4"), 0);
  const std::string broken = "config switch_vlan 'vlan0'\n\toption ports '0t\n";
  root.write("/etc/vlan.d/vlan", broken);
  EXPECT_NE(ctx->commit("vlan"), 0);
  ctx->perror("commit");
  EXPECT_EQ(console.err, "commit: Parse error (EOF with unterminated ') at line 2, byte 18\n");
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"), broken);
}

// Files can be made unwritable for root too: a file size limit fails the
// write of the new file while the short save-file line still fits.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // A write past the limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that the commit can return. It is ignored before the
    // limit drops, and restored only after the limit is back.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
};

TEST_F(UciCommit, FailedCommitLeavesTheOldFileAndKeepsTheChangePending) {
  auto ctx = vlan_context();
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "0t 4"), 0);
  {
    // The saved line vlan.vlan0.ports='0t 4' takes 24 bytes with its newline and fits in 64. The
    // new config file reaches 66 bytes by the end of its third line and does not. The limit holds
    // for the whole process, so the block ends right after the commit.
    FileSizeLimit limit(64);
    EXPECT_EQ(ctx->commit("vlan"), uci::kErrIo);
  }
  ctx->perror("commit");
  EXPECT_EQ(console.err, "commit: I/O error\n");
  EXPECT_EQ(root.read("/etc/vlan.d/vlan"), kVlan);
  EXPECT_TRUE(files_starting("/etc/vlan.d", ".vlan.uci-").empty());
  // The failed commit has moved the change from memory to the save file, where another context can
  // find it.
  EXPECT_EQ(root.read("/tmp/.uci/vlan"), "vlan.vlan0.ports='0t 4'\n");
  // The pending change goes in with the next commit.
  auto again = vlan_context();
  // This context has set nothing itself; what it commits comes from the save file alone.
  EXPECT_EQ(again->commit("vlan"), 0);
  EXPECT_EQ(vlan_context()->lookup("vlan.vlan0.ports").value, "0t 4");
  EXPECT_EQ(root.read("/tmp/.uci/vlan"), "");
}

// Three layers hold the same option: '0' in the config file, '1' in the default save directory and
// '3' in the runtime one. The layer read last wins.
TEST_F(UciCommit, RuntimeSaveDirectoryIsReadAfterTheDefaultOne) {
  root.write("/etc/config/repacd", "config repacd 'repacd'\n\toption eth_HasNeigh '0'\n");
  root.write("/tmp/.uci/repacd", "repacd.repacd.eth_HasNeigh='1'\nrepacd.repacd.tmp='t'\n");
  root.write("/var/state/repacd", "repacd.repacd.eth_HasNeigh='3'\n");
  auto plain = config->alloc_context();
  EXPECT_EQ(plain->lookup("repacd.repacd.eth_HasNeigh").value, "1");
  auto state = config->alloc_context();
  state->set_savedir("/var/state");
  EXPECT_EQ(state->lookup("repacd.repacd.eth_HasNeigh").value, "3");
  // Only the default save file has tmp, so finding it shows that set_savedir adds a directory and
  // does not replace the default.
  EXPECT_EQ(state->lookup("repacd.repacd.tmp").value, "t");
  root.remove("/var/state/repacd");
  root.remove("/tmp/.uci/repacd");
  // With both save files gone the config value shows through, and their absence is no error. A new
  // context is needed, since the earlier ones keep the package they loaded.
  auto none = config->alloc_context();
  none->set_savedir("/var/state");
  EXPECT_EQ(none->lookup("repacd.repacd.eth_HasNeigh").value, "0");
}

TEST_F(UciCommit, HandWrittenSaveFileAppliesOnlyValidLines) {
  root.write("/etc/config/q", "config a 'x'\n\toption o 'y'\n");
  // The prefixes act as follows: + adds an unnamed section, | appends to a list, ^ moves a
  // section, - deletes and @ renames. Lines with a foreign package, text or a blank after the
  // value, an index in place of a name, a NUL byte or an invalid new name are skipped without
  // failing the load. The NUL line is given its length of 14, because a plain C string would end
  // at the NUL.
  root.write("/tmp/.uci/q", std::string("q.x.u=unquoted\n"
                                        "q.x.dq=\"double quoted\"\n"
                                        "bogus line here\n"
                                        "other.x.o='wrong package'\n"
                                        "q.x.sp='a b' trailing\n"
                                        "q.@a[0].ext='x'\n"
                                        "+q.new='t'\n"
                                        "q.new.v='1'\n"
                                        "|q.x.l='i1'\n"
                                        "|q.x.l='i2'\n"
                                        "^q.new='0'\n"
                                        "-q.x.o\n"
                                        "q.x.blank=v \n") +
                                std::string("q.x.nul='a\0b'\n", 14) +
                                "@q.x.l='bad-name'\n"
                                "q.x.multi='l1\nl2'\n");
  uci::UciContext ctx(root.path());
  uci::Package *p = nullptr;
  ASSERT_EQ(ctx.load("q", &p), uci::kOk);
  // The section added as q.new comes first because of the move to position 0, and is shown by type
  // and index because it is unnamed. Option o is gone, and a quoted value may span two lines.
  EXPECT_EQ(uci::show_package(*p, true, " "),
            "q.@t[0]=t\n"
            "q.@t[0].v='1'\n"
            "q.x=a\n"
            "q.x.u='unquoted'\n"
            "q.x.dq='double quoted'\n"
            "q.x.l='i1' 'i2'\n"
            "q.x.multi='l1\nl2'\n");
}

}  // namespace
}  // namespace portelect
