/*
 * The floor of a steady detection cycle: a bare program that runs, every
 * period, exactly the commands of one cycle the way the daemon runs them
 * (system() for a plain command; popen() for one whose output is read, its
 * first bytes read and the stream closed where the daemon closes it), and
 * nothing else. Its own CPU per cycle is what those commands cost their
 * parent; the daemon's own CPU per cycle divided by it is the daemon's
 * overhead over the unavoidable part.
 *
 *   portelect-cycle-floor [-p PERIOD_MS] [-n CYCLES] STEPS_FILE
 *
 * STEPS_FILE holds one step a line, in the cycle's order (bench/trace-cycles.awk
 * writes it from a traced run of the daemon):
 *   run CMD         system(CMD)
 *   read BYTES CMD  popen(CMD, "re"), then fread of BYTES bytes; stays open
 *   close           pclose of the stream opened last and not yet closed
 * The first cycle runs at once, then one every PERIOD_MS (default 5000) from
 * the start of the one before, with one wait between two cycles. Runs until
 * killed, or for CYCLES cycles.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum kind { STEP_RUN, STEP_READ, STEP_CLOSE };

struct step {
  enum kind kind;
  size_t bytes;
  char *cmd;
};

#define MAX_STEPS 256
#define MAX_OPEN 16
#define MAX_READ 4096

static struct step steps[MAX_STEPS];
static size_t nsteps;

static int fail(const char *what, const char *detail) {
  fprintf(stderr, "portelect-cycle-floor: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 2;
}

static char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *d = malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

/* One line of the steps file into steps[]; 0 on success. */
static int parse_step(char *line, unsigned lineno) {
  char where[32];
  snprintf(where, sizeof(where), "line %u", lineno);
  line[strcspn(line, "\n")] = '\0';
  if (line[0] == '\0' || line[0] == '#') return 0;
  if (nsteps == MAX_STEPS) return fail("too many steps", where);
  struct step *s = &steps[nsteps];
  if (strcmp(line, "close") == 0) {
    s->kind = STEP_CLOSE;
  } else if (strncmp(line, "run ", 4) == 0 && line[4] != '\0') {
    s->kind = STEP_RUN;
    if (!(s->cmd = dup_text(line + 4))) return fail("out of memory", NULL);
  } else if (strncmp(line, "read ", 5) == 0) {
    char *end = NULL;
    errno = 0;
    unsigned long bytes = strtoul(line + 5, &end, 10);
    if (errno != 0 || end == line + 5 || *end != ' ' || end[1] == '\0' || bytes == 0 ||
        bytes > MAX_READ)
      return fail("bad read step", where);
    s->kind = STEP_READ;
    s->bytes = bytes;
    if (!(s->cmd = dup_text(end + 1))) return fail("out of memory", NULL);
  } else {
    return fail("unknown step", where);
  }
  nsteps++;
  return 0;
}

static int load_steps(const char *path) {
  FILE *f = fopen(path, "re");
  if (!f) return fail("cannot open", path);
  char line[1024];
  unsigned lineno = 0;
  int rc = 0;
  while (rc == 0 && fgets(line, sizeof(line), f)) rc = parse_step(line, ++lineno);
  fclose(f);
  if (rc == 0 && nsteps == 0) rc = fail("no steps in", path);
  /* Every stream opened is closed within the cycle. */
  int open = 0;
  for (size_t i = 0; rc == 0 && i < nsteps; i++) {
    if (steps[i].kind == STEP_READ && ++open > MAX_OPEN) rc = fail("too many open streams", path);
    if (steps[i].kind == STEP_CLOSE && --open < 0) rc = fail("close without read in", path);
  }
  if (rc == 0 && open != 0) rc = fail("a stream is left open in", path);
  return rc;
}

static void one_cycle(void) {
  FILE *open[MAX_OPEN];
  int nopen = 0;
  char buf[MAX_READ];
  for (size_t i = 0; i < nsteps; i++) {
    const struct step *s = &steps[i];
    switch (s->kind) {
      case STEP_RUN:
        (void)system(s->cmd);
        break;
      case STEP_READ: {
        FILE *fp = popen(s->cmd, "re");
        /* A stream that did not start is still closed in its place. */
        if (fp) (void)fread(buf, 1, s->bytes, fp);
        open[nopen++] = fp;
        break;
      }
      case STEP_CLOSE: {
        FILE *fp = open[--nopen];
        if (fp) pclose(fp);
        break;
      }
    }
  }
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char **argv) {
  long period_ms = 5000;
  long cycles = -1;
  int opt;
  while ((opt = getopt(argc, argv, "p:n:")) != -1) {
    char *end = NULL;
    long v = strtol(optarg, &end, 10);
    if (*optarg == '\0' || *end != '\0' || v <= 0) return fail("bad value", optarg);
    if (opt == 'p')
      period_ms = v;
    else if (opt == 'n')
      cycles = v;
    else
      return 2;
  }
  if (optind + 1 != argc)
    return fail("usage", "portelect-cycle-floor [-p PERIOD_MS] [-n CYCLES] STEPS_FILE");
  int rc = load_steps(argv[optind]);
  for (long done = 0; rc == 0 && (cycles < 0 || done < cycles); done++) {
    /* Armed first, as the daemon's timer: cycles start a period apart. */
    long long next = now_ms() + period_ms;
    one_cycle();
    if (cycles >= 0 && done + 1 == cycles) break;
    long long left = next - now_ms();
    if (left > 0) {
      struct timespec t = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
      while (nanosleep(&t, &t) != 0 && errno == EINTR) {
      }
    }
  }
  for (size_t i = 0; i < nsteps; i++) free(steps[i].cmd);
  return rc;
}
