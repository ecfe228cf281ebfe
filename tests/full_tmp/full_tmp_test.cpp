// The published files on a real, small tmpfs that other writers hold full,
// as /tmp on a node often is. The binary enters a private mount namespace
// (and a user namespace when not root) and mounts a fresh tmpfs over /tmp
// for each test; where it cannot, the tests are skipped with the reason.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "platform/host/host_platform.h"
#include "portelect/detect.h"
#include "portelect/node.h"
#include "portelect/ports.h"
#include "test_node.h"

namespace portelect {
namespace {

// Empty once the process has a mount namespace of its own.
std::string g_skip_reason = "namespace not entered";

std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_text(const char *path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

// A private mount namespace, so that the tmpfs over /tmp is seen by this
// process and its children only.
std::string enter_private_mounts() {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return errno_text("unshare(CLONE_NEWNS)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return errno_text("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into the new namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return errno_text("making mounts private");
  return "";
}

std::string read_all(const char *path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const char *dir) {
  std::vector<std::string> out;
  DIR *d = ::opendir(dir);
  if (!d) return out;
  while (dirent *e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

// A shell that runs commands for real and remembers them.
class CountingShell : public Shell {
 public:
  int run(const char *line) override {
    commands.push_back(line);
    return real_.run(line);
  }
  std::unique_ptr<CommandStream> read(const char *line) override {
    commands.push_back(line);
    return real_.read(line);
  }
  std::vector<std::string> commands;

 private:
  HostShell real_;
};

// A fresh 64 KiB tmpfs over /tmp for each test, and a node whose files and
// shell are the real ones.
class FullTmp : public ::testing::Test {
 protected:
  static constexpr const char *FILLER = "/tmp/filler";

  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << "no private tmpfs: " << g_skip_reason;
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777") != 0)
      GTEST_SKIP() << "no private tmpfs: " << errno_text("mounting tmpfs on /tmp");
    mounted_ = true;
    config_ = test::make_test_config("/nonexistent", &console_);
    platform_ = std::make_unique<Platform>(
        Platform{console_, shell_, files_, *config_, bus_, loop_, kernel_});
    node_ = std::make_unique<Node>(*platform_);
  }

  void TearDown() override {
    if (filler_fd_ >= 0) ::close(filler_fd_);
    node_.reset();
    if (mounted_) ::umount2("/tmp", MNT_DETACH);
  }

  // Takes every free block of the tmpfs.
  void fill() {
    filler_fd_ = ::open(FILLER, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(filler_fd_, 0) << errno_text("filler");
    std::vector<char> block(4096, 'x');
    while (::write(filler_fd_, block.data(), block.size()) > 0) {
    }
    while (::write(filler_fd_, "x", 1) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }

  // Gives the space back.
  void drain() {
    ::close(filler_fd_);
    filler_fd_ = -1;
    ::unlink(FILLER);
  }

  test::FakeConsole console_;
  CountingShell shell_;
  HostFiles files_;
  std::unique_ptr<Config> config_;
  test::FakeBus bus_;
  test::FakeLoop loop_;
  test::FakeKernel kernel_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Node> node_;
  int filler_fd_ = -1;
  bool mounted_ = false;
};

TEST_F(FullTmp, ResultFileIsNeverSeenEmptyWhileOthersTakeEveryFreedBlock) {
  save_detect_result(*node_, STATUS_DOWN);
  ASSERT_EQ(read_all("/tmp/portElection"), "1");
  fill();

  std::atomic<bool> stop{false};
  // Another writer that takes any block the moment it is freed.
  std::thread grabber([&] {
    while (!stop) (void)!::write(filler_fd_, "x", 1);
  });
  std::atomic<long> reads{0}, bad_reads{0};
  std::thread reader([&] {
    do {
      char buf[8];
      int fd = ::open("/tmp/portElection", O_RDONLY | O_CLOEXEC);
      ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof(buf)) : -1;
      if (fd >= 0) ::close(fd);
      ++reads;
      if (n != 1 || (buf[0] != '0' && buf[0] != '1')) ++bad_reads;
    } while (!stop);
  });
  while (reads == 0) std::this_thread::yield();

  int failed_saves = 0;
  for (int i = 0; i < 2000; ++i) {
    int value = i % 2 == 0 ? STATUS_UP : STATUS_DOWN;
    save_detect_result(*node_, value);
    if (node_->detect.saved_result != value) ++failed_saves;
  }
  stop = true;
  grabber.join();
  reader.join();

  EXPECT_EQ(failed_saves, 0);
  EXPECT_FALSE(console_.contains("open file to save result failed."));
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(read_all("/tmp/portElection"), "1");
}

TEST_F(FullTmp, FirstResultOnAFullTmpLeavesNoFileAndIsWrittenOnceSpaceReturns) {
  fill();
  save_detect_result(*node_, STATUS_DOWN);
  EXPECT_TRUE(console_.contains("open file to save result failed."));
  EXPECT_EQ(node_->detect.saved_result, -1);
  // Neither an empty result file nor a half-written one beside it.
  EXPECT_EQ(names_in("/tmp"), std::vector<std::string>{"filler"});

  drain();
  save_detect_result(*node_, STATUS_DOWN);
  EXPECT_EQ(read_all("/tmp/portElection"), "1");
  EXPECT_EQ(node_->detect.saved_result, STATUS_DOWN);
  struct stat st;
  ASSERT_EQ(::stat("/tmp/portElection", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(names_in("/tmp"), std::vector<std::string>{"portElection"});
}

TEST_F(FullTmp, BrWanCarrierLostToAFullTmpIsWrittenAgainOnceSpaceReturns) {
  ASSERT_EQ(::mkdir("/tmp/net", 0755), 0);
  ASSERT_EQ(::mkdir("/tmp/net/br-wan", 0755), 0);
  fill();
  set_br_wan_carrier(*node_, 0);  // the shell's echo fails for want of space
  EXPECT_EQ(read_all("/tmp/net/br-wan/carrier"), "");
  set_br_wan_carrier(*node_, 0);
  EXPECT_EQ(shell_.commands.size(), 2u);
  EXPECT_EQ(get_br_wan_carrier(*node_), 0);

  drain();
  set_br_wan_carrier(*node_, 0);
  EXPECT_EQ(read_all("/tmp/net/br-wan/carrier"), "0\n");
  set_br_wan_carrier(*node_, 0);  // written: no more writes while it holds
  EXPECT_EQ(shell_.commands.size(), 3u);
}

}  // namespace
}  // namespace portelect

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests))
    portelect::g_skip_reason = portelect::enter_private_mounts();
  return RUN_ALL_TESTS();
}
