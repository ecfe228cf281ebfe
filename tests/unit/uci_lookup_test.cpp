// Lookups and package walks through the Config interface of the host UCI
// engine, as the daemon's getters use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/uci/uci_config.h"
#include "test_node.h"
#include "uci_sample.h"

namespace portelect {
namespace {

using test::FakeConsole;
using test::TestRoot;

const char *const kNetwork = test::kSampleNetwork;

class UciLookup : public ::testing::Test {
 protected:
  // The sample is written under the default directory, so tests that read it need no set_confdir.
  UciLookup() : config(make_uci_config(root.path(), &console)) {
    root.write("/etc/config/network", kNetwork);
  }

  // The order is needed: config uses both members above it while it is constructed.
  TestRoot root;
  FakeConsole console;
  std::unique_ptr<Config> config;
};

// NotFound means that the package loaded but has no such section or option. Error means that the
// path is malformed or the package could not be loaded. Only an Error leaves something for perror
// to print here.
TEST_F(UciLookup, TellsErrorsMissingEntriesAndValuesApart) {
  struct Case {
    const char *path;
    LookupStatus status;
    const char *value;
    bool is_list;
    const char *report;  // perror("lookup ptr")
  };
  // A section's value is its type, while a list or a whole package is Found with an empty value.
  // Indexes may be negative and @[n] counts sections of any type. With two routes, [-1] is the
  // second, while [9] and [-3] are merely NotFound. A non-numeric or missing index is an Error. An
  // invalid character gives "Invalid argument" in a section name but "Parse error" in an option
  // name. Text after '=' does not affect the lookup.
  const std::vector<Case> cases = {
      {"network.lan.ipaddr", LookupStatus::Found, "192.168.1.1", false, ""},
      {"network.@route[-1].target", LookupStatus::Found, "10.1.0.0", false, ""},
      {"network.@route[0].nexthop", LookupStatus::Found, "10.0.0.1", false, ""},
      {"network.@interface[1].proto", LookupStatus::Found, "dhcp", false, ""},
      {"network.@interface[1]", LookupStatus::Found, "interface", false, ""},
      {"network.@[0]", LookupStatus::Found, "interface", false, ""},
      {"network.@[-1].target", LookupStatus::Found, "10.1.0.0", false, ""},
      {"network.lan.dns", LookupStatus::Found, "", true, ""},
      {"network", LookupStatus::Found, "", false, ""},
      {"network.lan.ipaddr=ignored", LookupStatus::Found, "192.168.1.1", false, ""},
      {"network.nosuch", LookupStatus::NotFound, "", false, ""},
      {"network.nosuch.opt", LookupStatus::NotFound, "", false, ""},
      {"network.lan.nosuch", LookupStatus::NotFound, "", false, ""},
      {"network.@route[9]", LookupStatus::NotFound, "", false, ""},
      {"network.@route[-3].target", LookupStatus::NotFound, "", false, ""},
      {"network.@switch[0].x", LookupStatus::NotFound, "", false, ""},
      {"nosuchpkg.a.b", LookupStatus::Error, "", false, "lookup ptr: Entry not found\n"},
      {"network.@route[x]", LookupStatus::Error, "", false, "lookup ptr: Invalid argument\n"},
      {"network.@route", LookupStatus::Error, "", false, "lookup ptr: Invalid argument\n"},
      {"network.@route[0]x", LookupStatus::Error, "", false, "lookup ptr: Invalid argument\n"},
      {"network.bad-name", LookupStatus::Error, "", false, "lookup ptr: Invalid argument\n"},
      {"network.lan.bad-opt", LookupStatus::Error, "", false, "lookup ptr: Parse error\n"},
      {"a.b.c.d", LookupStatus::Error, "", false, "lookup ptr: Parse error\n"},
      {"", LookupStatus::Error, "", false, "lookup ptr: Parse error\n"},
  };
  for (const Case &c : cases) {
    // A new context for each path keeps the error or loaded package of one case out of the next.
    auto ctx = config->alloc_context();
    ASSERT_TRUE(ctx);
    LookupResult r = ctx->lookup(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.value, c.value) << c.path;
    EXPECT_EQ(r.is_list, c.is_list) << c.path;
    // Cleared right before perror, so the comparison sees that one report and nothing the lookup
    // itself may have printed.
    console.clear();
    if (r.status == LookupStatus::Error) ctx->perror("lookup ptr");
    EXPECT_EQ(console.err, c.report) << c.path;
  }
}

TEST_F(UciLookup, ReportsAParseErrorOfThePackageWithItsPosition) {
  // The unquoted second value is one argument too many. The line has 26 characters with its tab
  // and newline, and that is the byte reported.
  root.write("/etc/profile.d/profile", "config switch 'switch'\n\toption wan_eth eth0 eth1\n");
  auto ctx = config->alloc_context();
  ctx->set_confdir("/etc/profile.d");
  EXPECT_EQ(ctx->lookup("profile.switch.wan_eth").status, LookupStatus::Error);
  ctx->perror("lan_eth");
  EXPECT_EQ(console.err, "lan_eth: Parse error (too many arguments) at line 2, byte 26\n");
}

// A failed load is not remembered as a loaded package: every round fails with the same reason, and
// perror adds one line without repeating earlier ones.
TEST_F(UciLookup, EachReportIsOneLine) {
  auto ctx = config->alloc_context();
  for (int i = 0; i < 3; ++i) {
    ctx->lookup("nosuchpkg.a.b");
    ctx->perror("vlan id");
  }
  EXPECT_EQ(console.err,
            "vlan id: Entry not found\nvlan id: Entry not found\nvlan id: Entry not found\n");
}

TEST_F(UciLookup, ConfdirChoosesWhereThePackageIsRead) {
  root.write("/etc/profile.d/profile",
             "config switch 'switch'\n\toption wan_eth 'eth0'\n\toption lan_eth 'eth1'\n");
  auto ctx = config->alloc_context();
  // The default directory has no profile package, so this is an Error and not NotFound, although
  // the file exists elsewhere.
  EXPECT_EQ(ctx->lookup("profile.switch.lan_eth").status, LookupStatus::Error);
  // The directory belongs to the context, so a second one can read elsewhere without affecting the
  // first.
  auto other = config->alloc_context();
  other->set_confdir("/etc/profile.d");
  LookupResult r = other->lookup("profile.switch.lan_eth");
  EXPECT_EQ(r.status, LookupStatus::Found);
  EXPECT_EQ(r.value, "eth1");
}

TEST_F(UciLookup, LoadWalksSectionsAndOptionsInFileOrder) {
  auto ctx = config->alloc_context();
  const ConfigPackage *p = ctx->load("network");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "network");
  // The sizes are asserted before the indexing below, as reading past the end would crash instead
  // of failing the test.
  ASSERT_EQ(p->sections.size(), 4u);
  const ConfigSection &lan = p->sections[0];
  EXPECT_EQ(lan.type, "interface");
  EXPECT_EQ(lan.name, "lan");
  EXPECT_FALSE(lan.anonymous);
  ASSERT_EQ(lan.options.size(), 4u);
  EXPECT_EQ(lan.options[0].name, "ifname");
  EXPECT_FALSE(lan.options[0].is_list);
  EXPECT_EQ(lan.options[0].value, "eth0");
  EXPECT_EQ(lan.options[3].name, "dns");
  EXPECT_TRUE(lan.options[3].is_list);
  // The entries of a list are in values, even when there is just one; a plain option uses value.
  EXPECT_EQ(lan.options[3].values, std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(p->sections[1].name, "wan");
  EXPECT_EQ(p->sections[2].type, "route");
  EXPECT_TRUE(p->sections[2].anonymous);
  // The number after cfg is the position among all sections, named ones included: lan and wan are
  // 1 and 2, so the routes get 03 and 04. The rest comes from the type and is therefore equal for
  // both.
  EXPECT_EQ(p->sections[2].name, "cfg03c8b4");
  EXPECT_EQ(p->sections[3].name, "cfg04c8b4");
  ctx->unload("network");
  // Loading again works only because of the unload; without it this would be a duplicate.
  EXPECT_NE(ctx->load("network"), nullptr);
}

// load refuses a package the context already holds and returns null, yet the first copy stays
// usable. Code that may run after a lookup has to unload before it loads.
TEST_F(UciLookup, LoadingAPackageTwiceIsADuplicate) {
  auto ctx = config->alloc_context();
  ASSERT_NE(ctx->load("network"), nullptr);
  EXPECT_EQ(ctx->load("network"), nullptr);
  ctx->perror("load");
  EXPECT_EQ(console.err, "load: Duplicate entry\n");
  // A lookup uses the package already loaded.
  EXPECT_EQ(ctx->lookup("network.wan.proto").value, "dhcp");
}

TEST_F(UciLookup, MissingPackageFailsToLoad) {
  auto ctx = config->alloc_context();
  // A missing file gives null from load, with the same reason text that a lookup reports for a
  // missing package.
  EXPECT_EQ(ctx->load("portElection"), nullptr);
  ctx->perror("load");
  EXPECT_EQ(console.err, "load: Entry not found\n");
}

}  // namespace
}  // namespace portelect
