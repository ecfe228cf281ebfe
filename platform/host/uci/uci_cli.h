// The "uci" command line on the host engine: the subset of the real tool's
// commands and options that the daemon, the simulated node and the tests
// use, with its output formats and exit codes.
#pragma once

#include <string>

namespace portelect::uci {

// Runs one command line (argv[0] is the program name used in error
// reports). Standard output and error text are returned in out and err.
// Paths are taken under root (empty for the real tool).
int cli_main(int argc, char **argv, std::string &out, std::string &err,
             const std::string &root = "");

}  // namespace portelect::uci
