// A node on the doubles with the real host UCI engine and real files under a
// fresh temporary root.
#pragma once

#include <memory>
#include <string>

#include "fakes.h"
#include "portelect/node.h"

namespace portelect::test {

// A temporary directory with the node's usual folders; removed at the end.
class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot &) = delete;
  TestRoot &operator=(const TestRoot &) = delete;

  const std::string &path() const { return path_; }
  // Paths are absolute inside the node ("/etc/config/network").
  void write(const std::string &rel, const std::string &content) const;
  std::string read(const std::string &rel) const;
  bool exists(const std::string &rel) const;
  void remove(const std::string &rel) const;

 private:
  std::string path_;
};

// The Config of the backend under test, rooted at root, its error reports
// on err: the host UCI engine, or libuci in the test binary of the OpenWrt
// backend (linked per binary).
std::unique_ptr<Config> make_test_config(const std::string &root, Console *err);

struct TestPlatform {
  TestPlatform();
  TestRoot root;
  FakeConsole console;
  RecordingShell shell;
  FakeBridges bridges{root.path()};
  std::unique_ptr<Files> files;
  std::unique_ptr<Config> config;
  FakeBus bus;
  FakeLoop loop;
  FakeKernel kernel;
  Platform platform;
};

struct TestNode : TestPlatform {
  Node node{platform};
};

}  // namespace portelect::test
