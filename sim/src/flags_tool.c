/* The simulated node's flag store from the shell: the harness and the
 * stand-ins print, check and drop flag words with it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flag_store.h"

/* Returns 2 for main to pass on as the exit status, so that a script can tell wrong arguments from
   a store error, which gives 1. */
static int usage(void) {
  fprintf(stderr,
          "usage: portelect-sim-flags get NAME | set NAME WORD | forget NAME\n"
          "       (the store is $PORTELECT_SIM_FLAGS)\n");
  return 2;
}

int main(int argc, char **argv) {
  const char *store = flag_store_path();
  if (!store || argc < 3) return usage();
  const char *cmd = argv[1], *name = argv[2];
  int rc;
  if (strcmp(cmd, "get") == 0 && argc == 3) {
    uint32_t w = 0;
    rc = flag_store_get(store, name, &w);
    if (rc == 0) printf("0x%08x\n", w);
  } else if (strcmp(cmd, "set") == 0 && argc == 4) {
    char *end = 0;
    /* strtoul reports overflow through errno and never resets it, so it is cleared first. Base 0
       lets 16, 0x10 and 020 all mean 16, and the range test matters where unsigned long has 64
       bits. */
    errno = 0;
    unsigned long w = strtoul(argv[3], &end, 0);
    if (errno || !end || *end || w > 0xffffffffUL) return usage();
    rc = flag_store_put(store, name, (uint32_t)w);
  } else if (strcmp(cmd, "forget") == 0 && argc == 3) {
    rc = flag_store_forget(store, name);
  } else {
    return usage();
  }
  if (rc != 0) {
    fprintf(stderr, "portelect-sim-flags: %s %s: %s\n", cmd, name, strerror(-rc));
    return 1;
  }
  return 0;
}
