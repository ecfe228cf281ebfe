// uci: the host stand-in of OpenWrt's command-line configuration tool.
#include <cstdio>
#include <string>

#include "platform/host/uci/uci_cli.h"

int main(int argc, char **argv) {
  std::string out, err;
  int ret = portelect::uci::cli_main(argc, argv, out, err);
  // The real tool's error reports are unbuffered and come out first when
  // its output goes to a pipe.
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return ret;
}
