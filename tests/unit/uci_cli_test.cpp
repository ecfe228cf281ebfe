// The host "uci" command: output formats, exit codes and the save-file
// workflow of the real tool.
#include "platform/host/uci/uci_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_node.h"
#include "uci_sample.h"

namespace portelect {
namespace {

using test::TestRoot;

// What one run of the command leaves behind: its exit code and the text for each of the two output
// streams, kept apart so that a test can check which one was used.
struct CliRun {
  int rc;
  std::string out, err;
};

// Runs the command inside the test process against a directory tree of its own. gtest makes a new
// fixture for each test, so files saved by one test are not seen by the next. Within a test the
// runs share the tree, which is how one command sees the changes saved by an earlier one.
class UciCli : public ::testing::Test {
 protected:
  // "uci -c /etc/config -t /tmp/.uci ARGS" with every path under the root.
  CliRun uci(const std::vector<std::string> &args, bool default_dirs = true) {
    std::vector<std::string> words = {"uci"};
    // The save directory here is /save. Tests that give their own directories pass false, since
    // these options would otherwise come first on the command line.
    if (default_dirs) words.insert(words.end(), {"-c", "/etc/config", "-t", "/save"});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must be complete by now: adding to it
    // later could move the strings and leave the pointers dangling.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    CliRun r;
    // The count leaves out the closing null pointer, as for main().
    r.rc = uci::cli_main(int(argv.size() - 1), argv.data(), r.out, r.err, root.path());
    return r;
  }

  TestRoot root;
};

const char *const kNetwork = test::kSampleNetwork;

TEST_F(UciCli, GetAndShowPrintAsTheRealTool) {
  root.write("/etc/config/network", kNetwork);
  root.write("/etc/config/p",
             "config sys\n\tlist l 'a b'\n\tlist l 'c'\n\tlist l \"it's\"\n\toption o 'x'\n");
  // The rows fix details that scripts rely on. A list value with a space is quoted by get, so the
  // list prints as 'a b' c it's. show quotes all values and writes the quote in it's as '\''. An
  // assignment given to get fails without a message, and a failed add exits with 3 where the
  // others give 1.
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char *out;
    const char *err;
  };
  const std::vector<Case> cases = {
      {{"get", "network.lan.ipaddr"}, 0, "192.168.1.1\n", ""},
      {{"get", "network.@route[-1].target"}, 0, "10.1.0.0\n", ""},
      {{"get", "network.@interface[1]"}, 0, "interface\n", ""},
      {{"get", "network"}, 0, "", ""},
      {{"get", "network.nosuch"}, 1, "", "uci: Entry not found\n"},
      {{"get", "network.@route[9]"}, 1, "", "uci: Entry not found\n"},
      {{"get", "network.@route[x]"}, 1, "", "uci: Invalid argument\n"},
      {{"get", "network.lan.bad-opt"}, 1, "", "uci: Parse error\n"},
      {{"get", "nosuchpkg.a.b"}, 1, "", "uci: Entry not found\n"},
      {{"get", "network.lan.ipaddr=x"}, 1, "", ""},
      {{"-q", "get", "network.nosuch"}, 1, "", ""},
      {{"get", "p.@sys[0].l"}, 0, "'a b' c it's\n", ""},
      {{"-d", ",", "get", "p.@sys[0].l"}, 0, "'a b',c,it's\n", ""},
      {{"show", "p.@sys[0].l"}, 0, "p.cfg01ac24.l='a b' 'c' 'it'\\''s'\n", ""},
      {{"show", "network.wan"},
       0,
       "network.wan=interface\nnetwork.wan.ifname='eth0.2'\nnetwork.wan.proto='dhcp'\n",
       ""},
      {{"show", "network.nosuch"}, 1, "", "uci: Entry not found\n"},
      {{"show", "p"}, 0, "p.@sys[0]=sys\np.@sys[0].l='a b' 'c' 'it'\\''s'\np.@sys[0].o='x'\n", ""},
      {{"-X", "show", "p"},
       0,
       "p.cfg01ac24=sys\np.cfg01ac24.l='a b' 'c' 'it'\\''s'\np.cfg01ac24.o='x'\n",
       ""},
      {{"export", "p"},
       0,
       "package p\n\nconfig sys\n\tlist l 'a b'\n\tlist l 'c'\n\tlist l 'it'\\''s'\n"
       "\toption o 'x'\n\n",
       ""},
      {{"-n", "export", "p"},
       0,
       "package p\n\nconfig sys 'cfg01ac24'\n\tlist l 'a b'\n\tlist l 'c'\n\tlist l 'it'\\''s'\n"
       "\toption o 'x'\n\n",
       ""},
      {{"add", "nosuchpkg", "t"}, 3, "", "uci: Entry not found\n"},
      {{"set", "network.nosuch.opt=1"}, 1, "", "uci: Invalid argument\n"},
      {{"set", "network.lan.x=a\x01"}, 1, "", "uci: Parse error\n"},
  };
  for (const Case &c : cases) {
    CliRun r = uci(c.args);
    // The label takes the first two words, so a row needs at least two.
    std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.rc, c.rc) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST_F(UciCli, WorkedSequenceSavesShowsAndCommitsAsTheRealTool) {
  root.write("/etc/config/network", kNetwork);
  // add prints the name it generated, and the later steps depend on it being saved: this is the
  // third route, after cfg03c8b4 and cfg04c8b4.
  EXPECT_EQ(uci({"add", "network", "route"}).out, "cfg05c8b4\n");
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"set", "network.wan.mtu=1500"},         {"set", "network.lan.proto=dhcp"},
      {"add_list", "network.lan.dns=1.1.1.1"}, {"del_list", "network.lan.dns=8.8.8.8"},
      {"delete", "network.lan.ipaddr"},        {"rename", "network.wan=uplink"},
      {"reorder", "network.uplink=0"},         {"set", "network.@route[0].metric=5"},
      {"delete", "network.@route[1]"},
  };
  // Each step is a run of its own that starts from the config file plus the changes saved so far,
  // so the order counts. The reorder uses the name "uplink", which exists only after the rename.
  for (const auto &s : steps) EXPECT_EQ(uci({s.first, s.second}).rc, 0) << s.second;

  // Until the commit the config file stays untouched and the changes live in the save file alone.
  EXPECT_EQ(root.read("/etc/config/network"), kNetwork);
  // The first character tells the kind of change: + add, | add to a list, ~ remove from a list, -
  // delete, @ rename, ^ reorder, and none for set. Indexes are stored as names, so @route[0]
  // became cfg03c8b4 and still means the same section after later changes.
  EXPECT_EQ(root.read("/save/network"),
            "+network.cfg05c8b4='route'\n"
            "network.wan.mtu='1500'\n"
            "network.lan.proto='dhcp'\n"
            "|network.lan.dns='1.1.1.1'\n"
            "~network.lan.dns='8.8.8.8'\n"
            "-network.lan.ipaddr\n"
            "@network.wan='uplink'\n"
            "^network.uplink='0'\n"
            "network.cfg03c8b4.metric='5'\n"
            "-network.cfg04c8b4\n");
  // The same changes for a reader: the signs for add, rename and reorder are dropped, the list
  // signs become += and -=, and only the minus of a delete stays in front.
  EXPECT_EQ(uci({"changes", "network"}).out,
            "network.cfg05c8b4='route'\n"
            "network.wan.mtu='1500'\n"
            "network.lan.proto='dhcp'\n"
            "network.lan.dns+='1.1.1.1'\n"
            "network.lan.dns-='8.8.8.8'\n"
            "-network.lan.ipaddr\n"
            "network.wan='uplink'\n"
            "network.uplink='0'\n"
            "network.cfg03c8b4.metric='5'\n"
            "-network.cfg04c8b4\n");
  // With cfg04c8b4 deleted, the added section moves up to @route[1]. It has no options, so it is a
  // single line.
  EXPECT_EQ(uci({"show", "network"}).out,
            "network.uplink=interface\n"
            "network.uplink.ifname='eth0.2'\n"
            "network.uplink.proto='dhcp'\n"
            "network.uplink.mtu='1500'\n"
            "network.lan=interface\n"
            "network.lan.ifname='eth0'\n"
            "network.lan.proto='dhcp'\n"
            "network.lan.dns='1.1.1.1'\n"
            "network.@route[0]=route\n"
            "network.@route[0].target='0.0.0.0'\n"
            "network.@route[0].nexthop='10.0.0.1'\n"
            "network.@route[0].metric='5'\n"
            "network.@route[1]=route\n");
  EXPECT_EQ(uci({"commit", "network"}).rc, 0);
  // The commit writes the merged result. Sections without a name of their own are written without
  // the generated one, and "uplink" comes first because of the reorder.
  EXPECT_EQ(root.read("/etc/config/network"),
            "\n"
            "config interface 'uplink'\n"
            "\toption ifname 'eth0.2'\n"
            "\toption proto 'dhcp'\n"
            "\toption mtu '1500'\n"
            "\n"
            "config interface 'lan'\n"
            "\toption ifname 'eth0'\n"
            "\toption proto 'dhcp'\n"
            "\tlist dns '1.1.1.1'\n"
            "\n"
            "config route\n"
            "\toption target '0.0.0.0'\n"
            "\toption nexthop '10.0.0.1'\n"
            "\toption metric '5'\n"
            "\n"
            "config route\n"
            "\n");
  // The save file is emptied, not removed.
  EXPECT_TRUE(root.exists("/save/network"));
  EXPECT_EQ(root.read("/save/network"), "");
}

TEST_F(UciCli, ProfileInterfaceNamesAreSetAndCommitted) {
  root.write(
      "/etc/profile.d/interfaces",
      "config interface\n\toption name 'eth0.1'\n\nconfig interface\n\toption name 'eth0.2'\n");
  // No save directory is given, so the change lands in the default one, /tmp/.uci. Index 1 is the
  // second section, which is saved under its generated name.
  CliRun set = uci({"-c", "/etc/profile.d", "set", "interfaces.@interface[1].name=eth0.12"}, false);
  EXPECT_EQ(set.rc, 0);
  EXPECT_EQ(root.read("/tmp/.uci/interfaces"), "interfaces.cfg026d96.name='eth0.12'\n");
  // The commit needs the same -c, as that is where it finds the package and writes it back.
  EXPECT_EQ(uci({"-c", "/etc/profile.d", "commit", "interfaces"}, false).rc, 0);
  EXPECT_EQ(root.read("/etc/profile.d/interfaces"),
            "\nconfig interface\n\toption name 'eth0.1'\n\nconfig interface\n\toption name "
            "'eth0.12'\n\n");
}

TEST_F(UciCli, RuntimeStateIsSeenOnlyWithItsSaveDirectory) {
  root.write("/etc/config/network", "config interface 'lan'\n\toption proto 'static'\n");
  // -P names the directory where this change is saved, so the config file is not involved.
  EXPECT_EQ(uci({"-c", "/etc/config", "-P", "/state", "set", "network.lan.up=1"}, false).rc, 0);
  EXPECT_EQ(root.read("/state/network"), "network.lan.up='1'\n");
  EXPECT_EQ(uci({"-c", "/etc/config", "-P", "/state", "get", "network.lan.up"}, false).out, "1\n");
  // The same query without the state directory finds nothing, which shows that the value is not in
  // the config file or the default save directory.
  EXPECT_EQ(uci({"-c", "/etc/config", "get", "network.lan.up"}, false).err,
            "uci: Entry not found\n");
  // With -p the directory is read for saved changes as well.
  EXPECT_EQ(uci({"-c", "/etc/config", "-p", "/state", "get", "network.lan.up"}, false).out, "1\n");
  // -P turns commit into a no-op.
  EXPECT_EQ(uci({"-c", "/etc/config", "-P", "/state", "commit", "network"}, false).rc, 0);
  EXPECT_EQ(root.read("/etc/config/network"), "config interface 'lan'\n\toption proto 'static'\n");
  EXPECT_EQ(root.read("/state/network"), "network.lan.up='1'\n");
}

TEST_F(UciCli, RevertDropsSavedChangesOfTheNamedEntry) {
  root.write("/etc/config/h", "config a 'x'\n\toption o 'y'\nconfig b 'z'\n");
  uci({"set", "h.x.new=v"});
  uci({"set", "h.z.k=1"});
  uci({"set", "h.x.o=q"});
  // Only the change to this one option goes. The other change in the same section, h.x.o, stays,
  // and the order of the rest is kept.
  EXPECT_EQ(uci({"revert", "h.x.new"}).rc, 0);
  EXPECT_EQ(root.read("/save/h"), "h.z.k='1'\nh.x.o='q'\n");
  // Naming a section drops the changes of its options, here h.z.k. Naming the package, as below,
  // drops all that are left.
  uci({"revert", "h.z"});
  EXPECT_EQ(root.read("/save/h"), "h.x.o='q'\n");
  uci({"revert", "h"});
  EXPECT_EQ(root.read("/save/h"), "");
}

// The listing reads the directory itself: on a 32-bit CPU this needs 64-bit
// directory offsets, which ext4 hands out to 64-bit kernels' callers.
TEST_F(UciCli, ShowAndCommitWithoutAPackageTakeEveryPackageOfTheDirectory) {
  // "b" is written before "a", so the order expected below cannot come from the order of creation.
  root.write("/etc/config/b", "config s 'x'\n\toption o '2'\n");
  root.write("/etc/config/a", "config s 'y'\n\toption o '1'\n");
  // These three must not be taken as packages: a hidden file, a name with a dot in it, and a file
  // in a subdirectory.
  root.write("/etc/config/.hidden", "config s 'z'\n");
  root.write("/etc/config/not.pkg", "config s 'z'\n");
  root.write("/etc/config/sub/c", "config s 'z'\n");
  CliRun r = uci({"show"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "a.y=s\na.y.o='1'\nb.x=s\nb.x.o='2'\n");
  uci({"set", "b.x.o=3"});
  r = uci({"commit"});
  EXPECT_EQ(r.rc, 0) << r.err;
  // Only the new value is looked for, as the layout of a committed file is checked in the tests
  // above.
  EXPECT_NE(root.read("/etc/config/b").find("'3'"), std::string::npos);
}

TEST_F(UciCli, WithoutACommandPrintsUsage) {
  CliRun r = uci({});
  EXPECT_EQ(r.rc, 0);
  // rfind() with position 0 can match only at the start, so this tests a prefix and leaves the
  // rest of the usage text free to change.
  EXPECT_EQ(r.err.rfind("Usage: uci [<options>] <command> [<arguments>]\n", 0), 0u);
  CliRun bad = uci({"bogus"});
  // A missing command exits with 0 but an unknown one with 255, though both print the usage text
  // to the error stream.
  EXPECT_EQ(bad.rc, 255);
  EXPECT_EQ(bad.err.rfind("Usage: ", 0), 0u);
}

}  // namespace
}  // namespace portelect
