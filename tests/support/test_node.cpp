/*
 * Builds a temporary directory tree that plays the node's root, and wires the doubles, the host
 * files and the config into one Platform. The root has to be constructed first, because the
 * bridges, files and config are all given its path.
 */
#include "test_node.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/host_platform.h"

namespace portelect::test {

TestRoot::TestRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "portelect-test-XXXXXX").string();
  // mkdtemp overwrites the X's in tmpl itself, so afterwards tmpl holds the real directory name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  for (const char *d : {"/tmp", "/etc/config", "/etc/profile.d", "/etc/vlan.d", "/var/state",
                        "/proc/net", "/proc/portelect", "/var/run/ubus", "/dev"})
    std::filesystem::create_directories(path_ + d);
}

TestRoot::~TestRoot() {
  std::error_code ec;
  // A failure goes into ec; an exception leaving the destructor would end the process.
  std::filesystem::remove_all(path_, ec);
}

void TestRoot::write(const std::string &rel, const std::string &content) const {
  // Joined as strings, because the path operator / would drop the root before an absolute rel.
  std::filesystem::create_directories(std::filesystem::path(path_ + rel).parent_path());
  std::ofstream f(path_ + rel, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string TestRoot::read(const std::string &rel) const {
  std::ifstream f(path_ + rel, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TestRoot::exists(const std::string &rel) const {
  return std::filesystem::exists(path_ + rel);
}

void TestRoot::remove(const std::string &rel) const {
  std::error_code ec;
  std::filesystem::remove_all(path_ + rel, ec);
}

TestPlatform::TestPlatform()
    : files(std::make_unique<HostFiles>(root.path())),
      config(make_test_config(root.path(), &console)),
      platform{console, shell, *files, *config, bus, loop, kernel} {
  // Shell and kernel share one model, so a brctl line changes what link_flags then reads.
  shell.bridges = &bridges;
  kernel.bridges = &bridges;
}

}  // namespace portelect::test
