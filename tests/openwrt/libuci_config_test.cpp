/*
 * Checks the libuci-backed configuration against real files below a test root. Each test writes
 * package or save files, works on them through a context, and then looks at the results through
 * lookups or the files themselves. Changes are staged with set and reach the package file with
 * commit, so the tests open a second context or read the file to see what was really stored.
 */
#include <gtest/gtest.h>

#include "platform/openwrt/openwrt_platform.h"
#include "test_node.h"

namespace portelect {
namespace {

const char *kDemo =
    "config system 'main'\n"
    "\toption hostname 'node'\n"
    "\tlist dns '1.1.1.1'\n"
    "\tlist dns '8.8.8.8'\n"
    "\n"
    "config port\n"
    "\toption name 'eth0.1'\n"
    "\n"
    "config port\n"
    "\toption name 'eth0.2'\n";

class LibuciConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { root.write("/etc/config/demo", kDemo); }

  std::unique_ptr<ConfigContext> context() {
    auto ctx = config->alloc_context();
    EXPECT_NE(ctx, nullptr);
    return ctx;
  }

  // Declared before config, whose initializer needs root.path(); members are initialized in this
  // order.
  test::TestRoot root;
  std::unique_ptr<Config> config = make_libuci_config(root.path());
};

// An index past the end is NotFound, while a malformed index or option name and a missing package
// are Errors. Negative indexes count from the end, so with two ports [-1] is the same section as
// [1].
TEST_F(LibuciConfigTest, LookupResolvesPlainAndExtendedPaths) {
  struct Case {
    const char *path;
    LookupStatus status;
    bool is_list;
    const char *value;
  } cases[] = {
      {"demo.main.hostname", LookupStatus::Found, false, "node"},
      {"demo.main.dns", LookupStatus::Found, true, ""},
      {"demo.main", LookupStatus::Found, false, "system"},
      {"demo.@port[1].name", LookupStatus::Found, false, "eth0.2"},
      {"demo.@port[-1].name", LookupStatus::Found, false, "eth0.2"},
      {"demo.@port[5].name", LookupStatus::NotFound, false, ""},
      {"demo.main.missing", LookupStatus::NotFound, false, ""},
      {"demo.nosection.name", LookupStatus::NotFound, false, ""},
      {"nopackage.main.hostname", LookupStatus::Error, false, ""},
      {"demo.@port[x].name", LookupStatus::Error, false, ""},
      {"demo.main.bad-option", LookupStatus::Error, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets a fresh context, so an error in one cannot affect the next.
    auto ctx = context();
    LookupResult r = ctx->lookup(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.is_list, c.is_list);
    // For a list the expected value is empty; only is_list marks it.
    EXPECT_EQ(r.value, c.value);
  }
}

TEST_F(LibuciConfigTest, LoadKeepsFileOrderAndAppliesSavedChanges) {
  // The package file says 'node', so reading 'other' below shows that the saved change was laid
  // over it.
  root.write("/tmp/.uci/demo", "demo.main.hostname='other'\n");
  auto ctx = context();
  const ConfigPackage *p = ctx->load("demo");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "demo");
  ASSERT_EQ(p->sections.size(), 3u);
  const ConfigSection &main = p->sections[0];
  EXPECT_EQ(main.type, "system");
  EXPECT_EQ(main.name, "main");
  EXPECT_FALSE(main.anonymous);
  ASSERT_EQ(main.options.size(), 2u);
  EXPECT_EQ(main.options[0].name, "hostname");
  EXPECT_EQ(main.options[0].value, "other");
  EXPECT_TRUE(main.options[1].is_list);
  EXPECT_EQ(main.options[1].values, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_TRUE(p->sections[1].anonymous);
  EXPECT_EQ(p->sections[1].type, "port");
  EXPECT_EQ(p->sections[2].options[0].value, "eth0.2");
  ctx->unload("demo");
  EXPECT_EQ(ctx->load("missing"), nullptr);
  EXPECT_EQ(ctx->load(root.path() + "/etc/config/demo"), nullptr);  // names only
}

TEST_F(LibuciConfigTest, SetAndCommitWriteThePackageBack) {
  {
    auto ctx = context();
    EXPECT_EQ(ctx->set("demo", "@port[0]", "name", "eth0.9"), 0);
    EXPECT_EQ(ctx->set("demo", "main", "hostname", ""), 0);  // removes
    EXPECT_EQ(ctx->set("demo", "main", "extra", "x y"), 0);
    EXPECT_EQ(ctx->commit("demo"), 0);
  }
  // A new context has to load the package again, so these lookups see what was committed and not
  // the first context's memory.
  auto ctx = context();
  EXPECT_EQ(ctx->lookup("demo.@port[0].name").value, "eth0.9");
  EXPECT_EQ(ctx->lookup("demo.main.hostname").status, LookupStatus::NotFound);
  EXPECT_EQ(ctx->lookup("demo.main.extra").value, "x y");
  EXPECT_EQ(root.read("/tmp/.uci/demo"), "");  // truncated by the commit
}

// Each set must fail and leave nothing behind. "main=evil" and "a.b" hold characters that separate
// the parts of a uci path, so taken as part of one they would mean something else.
TEST_F(LibuciConfigTest, SetNeverCreatesSectionsOrMisreadsNames) {
  auto ctx = context();
  EXPECT_NE(ctx->set("demo", "nosection", "name", "x"), 0);
  EXPECT_NE(ctx->set("demo", "main=evil", "name", "x"), 0);
  EXPECT_NE(ctx->set("demo", "main", "a.b", "x"), 0);
  EXPECT_NE(ctx->set("demo", "main", "", "x"), 0);
  EXPECT_NE(ctx->set("missing", "main", "name", "x"), 0);
  // The commit still succeeds, which lets the file be searched for traces of the refused names.
  EXPECT_EQ(ctx->commit("demo"), 0);
  EXPECT_EQ(root.read("/etc/config/demo").find("nosection"), std::string::npos);
  EXPECT_EQ(root.read("/etc/config/demo").find("evil"), std::string::npos);
}

TEST_F(LibuciConfigTest, DirectoriesAreTakenUnderTheRoot) {
  root.write("/etc/vlan.d/vlan", "config switch_vlan 'vlan0'\n\toption ports ''\n");
  // vid stands only in this save file, so the lookup finds "7" only if both directories were taken
  // under the root.
  root.write("/var/state/vlan", "vlan.vlan0.vid='7'\n");
  auto ctx = context();
  ASSERT_EQ(ctx->set_confdir("/etc/vlan.d"), 0);
  ASSERT_EQ(ctx->set_savedir("/var/state"), 0);
  EXPECT_EQ(ctx->lookup("vlan.vlan0.vid").value, "7");
  EXPECT_EQ(ctx->set("vlan", "vlan0", "ports", "5t 1"), 0);
  EXPECT_EQ(ctx->commit("vlan"), 0);
  EXPECT_NE(root.read("/etc/vlan.d/vlan").find("'5t 1'"), std::string::npos);
}

}  // namespace
}  // namespace portelect
