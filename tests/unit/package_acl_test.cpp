// The package's rpcd access list against the objects and methods the daemon
// registers on the bus: a web UI with the read access gets the status, the
// write access every method of the daemon's own object; both give the
// daemon's two settings packages, to read and to save.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "portelect/core.h"
#include "src/core/signals.h"
#include "test_node.h"

#ifndef PORTELECT_PACKAGE_DIR
#error "PORTELECT_PACKAGE_DIR: the OpenWrt package folder"
#endif

namespace portelect {
namespace {

using Grants = std::map<std::string, std::vector<std::string>>;

// Object name -> method names, as the running daemon registers them.
Grants registered_objects() {
  test::TestNode t;
  t.loop.on_run = [&](test::FakeLoop &) { t.kernel.signal_handler(SIGTERM); };
  SignalScope scope(t.node);
  t.kernel.install_signals(port_elect_signal_handler);
  port_elect_ubus_main_loop(t.node);
  Grants objects;
  for (const auto &[name, methods] : t.bus.registered)
    for (const auto &m : methods) objects[name].push_back(m.name);
  return objects;
}

// The ubus grants of one access kind ("read" or "write") of the group.
Grants ubus_grants(json_object *group, const char *kind) {
  Grants grants;
  json_object *access = nullptr, *ubus = nullptr;
  if (!json_object_object_get_ex(group, kind, &access) ||
      !json_object_object_get_ex(access, "ubus", &ubus))
    return grants;
  json_object_object_foreach(ubus, object, methods) {
    auto &list = grants[object];
    for (size_t i = 0; i < json_object_array_length(methods); ++i)
      list.push_back(json_object_get_string(json_object_array_get_idx(methods, i)));
  }
  return grants;
}

using AclPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

AclPtr load_acl() {
  const std::string path = std::string(PORTELECT_PACKAGE_DIR) + "/files/portelect.acl.json";
  AclPtr acl(json_object_from_file(path.c_str()), json_object_put);
  EXPECT_TRUE(acl) << path << " is no JSON: " << json_util_get_last_err();
  return acl;
}

// A session's grants as rpcd takes them from one access kind of a group:
// under each scope either an object of object -> functions, or (the form
// the web interface's uci access uses) a list of objects, each granted the
// access kind's name as its function.
using Grant = std::tuple<std::string, std::string, std::string>;  // scope, object, function

void add_rpcd_grants(json_object *group, const char *kind, std::set<Grant> &grants) {
  json_object *access = nullptr;
  if (!json_object_object_get_ex(group, kind, &access)) return;
  json_object_object_foreach(access, scope, value) {
    if (json_object_is_type(value, json_type_object)) {
      json_object_object_foreach(value, object, functions) {
        if (!json_object_is_type(functions, json_type_array)) continue;
        for (size_t i = 0; i < json_object_array_length(functions); ++i) {
          json_object *f = json_object_array_get_idx(functions, i);
          if (json_object_is_type(f, json_type_string))
            grants.emplace(scope, object, json_object_get_string(f));
        }
      }
    } else if (json_object_is_type(value, json_type_array)) {
      for (size_t i = 0; i < json_object_array_length(value); ++i) {
        json_object *o = json_object_array_get_idx(value, i);
        if (json_object_is_type(o, json_type_string))
          grants.emplace(scope, json_object_get_string(o), kind);
      }
    }
  }
}

// rpcd's access check: a grant whose object and function patterns match.
bool allowed(const std::set<Grant> &grants, const std::string &scope, const std::string &object,
             const std::string &function) {
  for (const auto &[s, o, f] : grants)
    if (s == scope && fnmatch(o.c_str(), object.c_str(), 0) == 0 &&
        fnmatch(f.c_str(), function.c_str(), 0) == 0)
      return true;
  return false;
}

// rpcd's uci methods check the "uci" scope with the package's name: "read"
// for get, state and changes; "write" for set, add, delete, rename, order,
// commit, revert and apply.
TEST(PackageAcl, TheGroupReadsAndSavesTheDaemonsTwoPackagesAndNoOther) {
  AclPtr acl = load_acl();
  ASSERT_TRUE(acl);
  json_object *group = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(acl.get(), "portelect", &group));
  std::set<Grant> reader, writer;
  add_rpcd_grants(group, "read", reader);
  add_rpcd_grants(group, "read", writer);
  add_rpcd_grants(group, "write", writer);

  for (const char *package : {"portElect", "portElection"}) {
    EXPECT_TRUE(allowed(reader, "uci", package, "read")) << package;
    EXPECT_FALSE(allowed(reader, "uci", package, "write")) << package;
    EXPECT_TRUE(allowed(writer, "uci", package, "read")) << package;
    EXPECT_TRUE(allowed(writer, "uci", package, "write")) << package;
  }
  // Names are matched whole and case-sensitively, as the packages' files are.
  for (const char *other : {"network", "portelect", "portElections", "wireless", "profile"}) {
    EXPECT_FALSE(allowed(writer, "uci", other, "read")) << other;
    EXPECT_FALSE(allowed(writer, "uci", other, "write")) << other;
  }

  const Grants objects = registered_objects();
  EXPECT_TRUE(allowed(reader, "ubus", "portElect.status", "status"));
  for (const auto &method : objects.at("portElect")) {
    EXPECT_FALSE(allowed(reader, "ubus", "portElect", method)) << method;
    EXPECT_TRUE(allowed(writer, "ubus", "portElect", method)) << method;
  }
}

TEST(PackageAcl, ReadGivesTheStatusAndWriteEveryMethodOfTheDaemonsObject) {
  const Grants objects = registered_objects();
  ASSERT_EQ(objects.count("portElect"), 1u);
  ASSERT_EQ(objects.count("portElect.status"), 1u);

  AclPtr acl = load_acl();
  ASSERT_TRUE(acl);
  ASSERT_EQ(json_object_object_length(acl.get()), 1);
  json_object *group = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(acl.get(), "portelect", &group));
  json_object *description = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(group, "description", &description) &&
              json_object_is_type(description, json_type_string));

  EXPECT_EQ(ubus_grants(group, "read"),
            (Grants{{"portElect.status", objects.at("portElect.status")}}));
  EXPECT_EQ(ubus_grants(group, "write"), (Grants{{"portElect", objects.at("portElect")}}));
}

}  // namespace
}  // namespace portelect
