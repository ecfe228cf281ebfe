// The package's rpcd access list against the objects and methods the daemon
// registers on the bus: a web UI with the read access gets the status, the
// write access every method of the daemon's own object.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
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

TEST(PackageAcl, ReadGivesTheStatusAndWriteEveryMethodOfTheDaemonsObject) {
  const Grants objects = registered_objects();
  ASSERT_EQ(objects.count("portElect"), 1u);
  ASSERT_EQ(objects.count("portElect.status"), 1u);

  const std::string path = std::string(PORTELECT_PACKAGE_DIR) + "/files/portelect.acl.json";
  std::unique_ptr<json_object, decltype(&json_object_put)> acl(json_object_from_file(path.c_str()),
                                                               json_object_put);
  ASSERT_TRUE(acl) << path << " is no JSON: " << json_util_get_last_err();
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
