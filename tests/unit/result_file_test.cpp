/*
 * Checks save_detect_result through two traces it leaves: the digit in /tmp/portElection under the
 * test's root, and detect.saved_result, the last value written with success. A new node holds -1
 * there, so its first save can't be taken for a repeat. The cases build on that pair: an equal
 * value is skipped, while a refused or failed save leaves -1, so that a later call with the same
 * value tries again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "portelect/detect.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

TEST(ResultFile, StartWritesDownWhateverTheFileHeld) {
  TestNode t;
  // Longer than the new content, so a write that left the old tail in place would fail the exact
  // comparison.
  t.root.write("/tmp/portElection", "0\nstale text");
  save_detect_result(t.node, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");
  EXPECT_EQ(t.node.detect.saved_result, STATUS_DOWN);
}

TEST(ResultFile, UpIsOneZeroByteWithoutLineEnd) {
  TestNode t;
  save_detect_result(t.node, STATUS_DOWN);
  save_detect_result(t.node, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
}

TEST(ResultFile, SameValueDoesNotTouchTheFile) {
  TestNode t;
  save_detect_result(t.node, STATUS_UP);
  // With the file gone, a second write would show as the file coming back.
  t.root.remove("/tmp/portElection");
  save_detect_result(t.node, STATUS_UP);
  EXPECT_FALSE(t.root.exists("/tmp/portElection"));
}

TEST(ResultFile, ValuesOtherThanZeroAndOneAreRefused) {
  for (int value : {-1, 2, 48}) {
    TestNode t;
    save_detect_result(t.node, value);
    EXPECT_FALSE(t.root.exists("/tmp/portElection")) << value;
    EXPECT_EQ(t.node.detect.saved_result, -1) << value;
  }
}

TEST(ResultFile, OpenFailureIsLoggedOnEveryCallAndRetried) {
  TestNode t;
  t.root.write("/tmp/portElection/blocker", "");  // a directory cannot be opened for writing
  save_detect_result(t.node, STATUS_UP);
  save_detect_result(t.node, STATUS_UP);
  // Two messages for two equal calls: the failed first one left saved_result at -1, so the second
  // isn't skipped as a repeat.
  EXPECT_EQ(t.console.matching("open file to save result failed.").size(), 2u);
  EXPECT_EQ(t.node.detect.saved_result, -1);

  t.root.remove("/tmp/portElection");
  save_detect_result(t.node, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(t.node.detect.saved_result, STATUS_UP);
}

TEST(ResultFile, WhatStandsInTheFilesPlaceIsReplacedNotWrittenThrough) {
  // /tmp is shared: a link must not carry the write elsewhere, a fifo must
  // not hang the daemon.
  for (const char *kind : {"symlink", "fifo"}) {
    TestNode t;
    // The link needs the real path under the test's root; "/etc/victim" alone would point at the
    // host's own file.
    const std::string target = t.root.path() + "/etc/victim";
    t.root.write("/etc/victim", "1");
    const std::string file = t.root.path() + "/tmp/portElection";
    if (std::string(kind) == "symlink")
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    else
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);

    save_detect_result(t.node, STATUS_UP);
    EXPECT_EQ(t.node.detect.saved_result, STATUS_UP) << kind;
    struct stat st;
    // lstat looks at the entry itself; stat would follow a surviving link and report its regular
    // target.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
    EXPECT_EQ(t.root.read("/tmp/portElection"), "0") << kind;
    // The target began as "1" and the save writes "0", so a write through the link would show
    // here.
    EXPECT_EQ(t.root.read("/etc/victim"), "1") << kind;
  }
}

// Files whose writes fail after the open, as a full disk does.
class FullDiskFiles : public Files {
 public:
  explicit FullDiskFiles(Files &real) : real_(real) {}
  bool read_file(const std::string &path, std::string &out, size_t max) override {
    return real_.read_file(path, out, max);
  }
  int write_file(const std::string &path, const std::string &data) override {
    if (full) return ENOSPC;
    return real_.write_file(path, data);
  }
  // Fails like write_file, so the test holds whichever of the two calls the save uses.
  int replace_file(const std::string &path, const std::string &data) override {
    if (full) return ENOSPC;
    return real_.replace_file(path, data);
  }
  int read_link(const std::string &path, std::string &target) override {
    return real_.read_link(path, target);
  }
  bool full = true;

 private:
  // Not owned: the wrapped Files must outlive this object.
  Files &real_;
};

TEST(ResultFile, FailedWriteIsNotCountedAsSaved) {
  test::TestPlatform t;
  FullDiskFiles files(*t.files);
  // Takes the parts of the test platform except for its files, which go through the failing
  // wrapper.
  Platform platform{t.console, t.shell, files, *t.config, t.bus, t.loop, t.kernel};
  Node node(platform);

  save_detect_result(node, STATUS_UP);
  EXPECT_TRUE(t.console.contains("open file to save result failed."));
  EXPECT_EQ(node.detect.saved_result, -1);

  files.full = false;
  // The same value as before, yet it is written, because the failure left saved_result at -1.
  save_detect_result(node, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(node.detect.saved_result, STATUS_UP);
}

}  // namespace
}  // namespace portelect
