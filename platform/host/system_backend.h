// A backend made of the plain system-call classes plus the console, the
// configuration store, event loop and bus that the build chose (stand-ins or
// OpenWrt).
#pragma once

#include <memory>
#include <string>

#include "host_platform.h"
#include "portelect/backend.h"

namespace portelect {

// The console device: PORTELECT_CONSOLE when set (a run off the router shows
// the console lines elsewhere), else /dev/console.
std::string console_device();

// A console file named by PORTELECT_CONSOLE that does not exist is created,
// so that its lines are not lost unseen; one that cannot be created is
// reported once on console's standard error. The device itself is never
// created.
void create_console_file(Console &console);

class SystemBackend : public Backend {
 public:
  SystemBackend(std::unique_ptr<Console> console, std::unique_ptr<Config> config,
                std::unique_ptr<Loop> loop, std::unique_ptr<Bus> bus);
  Platform &platform() override { return platform_; }

 private:
  std::unique_ptr<Console> console_;
  HostShell shell_;
  HostFiles files_;
  HostKernel kernel_;
  // Declared in this order so the bus goes before the loop it is attached to.
  std::unique_ptr<Config> config_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Bus> bus_;
  Platform platform_;
};

}  // namespace portelect
