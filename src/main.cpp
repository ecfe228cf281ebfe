// portElect takes no command line: everything comes from configuration.
#include "portelect/backend.h"
#include "portelect/core.h"

int main() {
  auto backend = portelect::create_backend();
  return portelect::port_elect_main(backend->platform());
}
