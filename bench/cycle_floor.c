/*
 * The floor of a steady detection cycle: a bare program that does, every
 * period, exactly the work the daemon's rules prescribe for one steady cycle
 * and nothing else, each piece the cheapest way those rules allow:
 *   - the cycle's commands, the way the daemon runs them (system() for a
 *     plain command; popen() for one whose output is read, its first bytes
 *     read and the stream closed where the daemon closes it);
 *   - the configuration getters, each with a context of its own, on the
 *     same library (libuci, or the host build's UCI engine) as the daemon;
 *   - the files read by plain open, read and close, the links (a port's
 *     bridge in sysfs) by readlink, the interface flags by one ioctl each on
 *     a socket of the step's own;
 *   - the bus status queries, each on a connection of its own: connect,
 *     lookup, invoke with the reply taken apart by blobmsg parsing, free.
 * Each period it runs two cycles, measured apart: the whole floor and the
 * commands alone (the read steps skipped), in turns first and second.
 * Their own CPU per cycle is what that work costs the process that does it;
 * the daemon's own CPU per cycle over each is its overhead.
 *
 *   portelect-cycle-floor [-p PERIOD_MS] [-n CYCLES] [-d PID] [-o FILE] STEPS_FILE
 *
 * STEPS_FILE holds one step a line, in the cycle's order (bench/trace-cycles.awk
 * writes the commands from a traced run of the daemon, the measure scenario
 * adds the reads the cycle must make):
 *   run CMD                 system(CMD)
 *   read BYTES CMD          popen(CMD, "re"), then fread of BYTES bytes; stays open
 *   close                   pclose of the stream opened last and not yet closed
 *   uci PATH [SAVEDIR]      one getter (a read step)
 *   file BYTES PATH         open, read of up to BYTES bytes, close (a read step)
 *   link PATH               readlink of PATH (a read step, counted with the files)
 *   ifflags DEV...          a datagram socket, SIOCGIFFLAGS for each DEV, close
 *                           (a read step, counted with the files)
 *   status SOCKET ATTRS OBJECT...
 *                           one status query on the first OBJECT found; ATTRS is
 *                           a comma list of state, proto, route (a read step)
 *
 * Without -d the first period starts at once, then one every PERIOD_MS
 * (default 5000). With -d PID the periods follow that daemon's cycles,
 * interleaved with them: the program watches the daemon's run time, and
 * when a cycle of it has begun, runs its own two cycles a third and two
 * thirds of a period later, so that each of the three runs as far from the
 * others as it can while all three see the machine of the same few seconds.
 * The daemon is idle there, so its run time read at the first of them tells
 * what its last cycle cost, from one rest to the next; so each of the
 * floor's cycles is counted from before the sleep that leads to it, with
 * its wake-up.
 *
 * With -o FILE one line per period is appended (and flushed):
 *   PERIOD DAEMON_NS FLOOR_NS COMMANDS_NS UCI_NS FILE_NS STATUS_NS
 * own CPU time in nanoseconds of the daemon's cycle (-1 without -d or for
 * the first period), of the whole floor's cycle and of the commands-only
 * cycle, and of the whole cycle's read steps by kind: getters, files and
 * links, status queries (timed one by one,
 * which adds two clock reads per read step to the whole cycle). Runs until
 * killed, or for CYCLES periods.
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* struct ifreq */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "floor_reads.h"

enum kind { STEP_RUN, STEP_READ, STEP_CLOSE, STEP_UCI, STEP_FILE, STEP_LINK, STEP_IFFLAGS, STEP_STATUS };

#define MAX_OBJECTS 16 /* bus objects of a status step, devices of an ifflags step */

struct step {
  enum kind kind;
  size_t bytes;
  char *cmd;     /* command; getter path; file or link path; bus socket */
  char *extra;   /* getter save directory (or null) */
  unsigned attrs;
  char *objects[MAX_OBJECTS]; /* status objects; ifflags devices */
  size_t nobjects;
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

/* The next blank-separated word of *p (cut in place), or null. */
static char *next_word(char **p) {
  char *s = *p;
  while (*s == ' ') s++;
  if (*s == '\0') return NULL;
  char *e = s + strcspn(s, " ");
  if (*e) *e++ = '\0';
  *p = e;
  return s;
}

static int parse_attrs(char *list, unsigned *out) {
  *out = 0;
  for (char *a = strtok(list, ","); a; a = strtok(NULL, ",")) {
    if (strcmp(a, "state") == 0)
      *out |= FLOOR_ATTR_STATE;
    else if (strcmp(a, "proto") == 0)
      *out |= FLOOR_ATTR_PROTO;
    else if (strcmp(a, "route") == 0)
      *out |= FLOOR_ATTR_ROUTE;
    else
      return -1;
  }
  return *out ? 0 : -1;
}

/* BYTES of "read BYTES ..." and "file BYTES ...": 0 when malformed. */
static size_t parse_bytes(char **p) {
  char *word = next_word(p);
  if (!word) return 0;
  char *end = NULL;
  errno = 0;
  unsigned long bytes = strtoul(word, &end, 10);
  if (errno != 0 || *end != '\0' || bytes == 0 || bytes > MAX_READ) return 0;
  return bytes;
}

/* One line of the steps file into steps[]; 0 on success. */
static int parse_step(char *line, unsigned lineno) {
  char where[32];
  snprintf(where, sizeof(where), "line %u", lineno);
  line[strcspn(line, "\n")] = '\0';
  if (line[0] == '\0' || line[0] == '#') return 0;
  if (nsteps == MAX_STEPS) return fail("too many steps", where);
  struct step *s = &steps[nsteps];
  memset(s, 0, sizeof(*s));
  char *rest = line;
  if (strcmp(line, "close") == 0) {
    s->kind = STEP_CLOSE;
  } else if (strncmp(line, "run ", 4) == 0 && line[4] != '\0') {
    s->kind = STEP_RUN;
    if (!(s->cmd = dup_text(line + 4))) return fail("out of memory", NULL);
  } else if (strncmp(line, "read ", 5) == 0) {
    rest = line + 5;
    s->kind = STEP_READ;
    if (!(s->bytes = parse_bytes(&rest)) || *rest == '\0') return fail("bad read step", where);
    if (!(s->cmd = dup_text(rest))) return fail("out of memory", NULL);
  } else if (strncmp(line, "uci ", 4) == 0) {
    rest = line + 4;
    char *path = next_word(&rest), *savedir = next_word(&rest);
    if (!path || next_word(&rest)) return fail("bad uci step", where);
    s->kind = STEP_UCI;
    if (!(s->cmd = dup_text(path)) || (savedir && !(s->extra = dup_text(savedir))))
      return fail("out of memory", NULL);
  } else if (strncmp(line, "file ", 5) == 0) {
    rest = line + 5;
    s->kind = STEP_FILE;
    char *path = NULL;
    if (!(s->bytes = parse_bytes(&rest)) || !(path = next_word(&rest)) || next_word(&rest))
      return fail("bad file step", where);
    if (!(s->cmd = dup_text(path))) return fail("out of memory", NULL);
  } else if (strncmp(line, "link ", 5) == 0) {
    rest = line + 5;
    s->kind = STEP_LINK;
    char *path = next_word(&rest);
    if (!path || next_word(&rest)) return fail("bad link step", where);
    if (!(s->cmd = dup_text(path))) return fail("out of memory", NULL);
  } else if (strncmp(line, "ifflags ", 8) == 0) {
    rest = line + 8;
    s->kind = STEP_IFFLAGS;
    char *dev;
    while ((dev = next_word(&rest))) {
      if (s->nobjects == MAX_OBJECTS) return fail("too many devices", where);
      if (strlen(dev) >= IFNAMSIZ) return fail("bad device name", where);
      if (!(s->objects[s->nobjects++] = dup_text(dev))) return fail("out of memory", NULL);
    }
    if (s->nobjects == 0) return fail("bad ifflags step", where);
  } else if (strncmp(line, "status ", 7) == 0) {
    rest = line + 7;
    s->kind = STEP_STATUS;
    char *socket = next_word(&rest), *attrs = next_word(&rest), *obj;
    if (!socket || !attrs || parse_attrs(attrs, &s->attrs) != 0) return fail("bad status step", where);
    if (!(s->cmd = dup_text(socket))) return fail("out of memory", NULL);
    while ((obj = next_word(&rest))) {
      if (s->nobjects == MAX_OBJECTS) return fail("too many objects", where);
      if (!(s->objects[s->nobjects++] = dup_text(obj))) return fail("out of memory", NULL);
    }
    if (s->nobjects == 0) return fail("bad status step", where);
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

static void free_steps(void) {
  for (size_t i = 0; i < nsteps; i++) {
    free(steps[i].cmd);
    free(steps[i].extra);
    for (size_t j = 0; j < steps[i].nobjects; j++) free(steps[i].objects[j]);
  }
}

/* The value a getter or a file gave goes nowhere, but is read. */
static volatile char sink;

static void read_file(const char *path, size_t bytes) {
  char buf[MAX_READ + 1];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, buf, bytes);
  close(fd);
  if (n > 0) sink = buf[0];
}

static void read_link(const char *path) {
  char target[256];
  ssize_t n = readlink(path, target, sizeof(target));
  if (n > 0) sink = target[0];
}

static void read_ifflags(char *const *devs, size_t n) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  for (size_t i = 0; i < n; i++) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, devs[i], strlen(devs[i]));
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) sink = (char)ifr.ifr_flags;
  }
  close(fd);
}

/* CPU time of the read steps of the last whole cycle, by kind, in ns:
 * getters, files and links, status queries. */
static long long read_ns[3];

static int read_bucket(enum kind k) {
  return k == STEP_UCI ? 0 : k == STEP_STATUS ? 2 : 1;
}

static long long own_cpu_ns(void);

static void one_cycle(int with_reads) {
  FILE *open_streams[MAX_OPEN];
  int nopen = 0;
  char buf[MAX_READ];
  memset(read_ns, 0, sizeof(read_ns));
  for (size_t i = 0; i < nsteps; i++) {
    const struct step *s = &steps[i];
    int reading = with_reads && s->kind >= STEP_UCI;
    long long t0 = reading ? own_cpu_ns() : 0;
    switch (s->kind) {
      case STEP_RUN:
        (void)system(s->cmd);
        break;
      case STEP_READ: {
        FILE *fp = popen(s->cmd, "re");
        /* A stream that did not start is still closed in its place. */
        if (fp) (void)fread(buf, 1, s->bytes, fp);
        open_streams[nopen++] = fp;
        break;
      }
      case STEP_CLOSE: {
        FILE *fp = open_streams[--nopen];
        if (fp) pclose(fp);
        break;
      }
      case STEP_UCI:
        if (with_reads) {
          char value[64];
          if (floor_uci_get(s->cmd, s->extra, value, sizeof(value)) == 0) sink = value[0];
        }
        break;
      case STEP_FILE:
        if (with_reads) read_file(s->cmd, s->bytes);
        break;
      case STEP_LINK:
        if (with_reads) read_link(s->cmd);
        break;
      case STEP_IFFLAGS:
        if (with_reads) read_ifflags(s->objects, s->nobjects);
        break;
      case STEP_STATUS:
        if (with_reads) {
          struct floor_reply reply;
          memset(&reply, 0, sizeof(reply));
          floor_bus_status(s->cmd, (const char *const *)s->objects, s->nobjects, s->attrs, &reply);
          sink = reply.state[0];
        }
        break;
    }
    if (reading) read_ns[read_bucket(s->kind)] += own_cpu_ns() - t0;
  }
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleep_until(long long when_ms) {
  long long left = when_ms - now_ms();
  if (left <= 0) return;
  struct timespec t = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Own CPU time in ns (the scheduler's account, as /proc/PID/schedstat). */
static long long own_cpu_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* One cycle at when_ms, its cost counted from before the sleep that leads
 * to it: the daemon's cost, idle point to idle point, holds the wake-up of
 * its loop as well. */
static long long cycle_cost_at(long long when_ms, int with_reads) {
  long long start = own_cpu_ns();
  sleep_until(when_ms);
  one_cycle(with_reads);
  return own_cpu_ns() - start;
}

/* The first field of a schedstat file (run time in ns), -1 when unreadable. */
static long long schedstat_ns(const char *path) {
  char text[128];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  return strtoll(text, NULL, 10);
}

/* The daemon's run time over all its threads (an emulator has several). */
static long long daemon_cpu_ns(long pid) {
  char dir[64], path[64 + 256 + 16];
  snprintf(dir, sizeof(dir), "/proc/%ld/task", pid);
  DIR *d = opendir(dir);
  if (!d) return -1;
  long long sum = 0;
  struct dirent *e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    snprintf(path, sizeof(path), "%s/%s/schedstat", dir, e->d_name);
    long long v = schedstat_ns(path);
    if (v > 0) sum += v;
  }
  closedir(d);
  return sum;
}

/* The daemon's main thread's run time, -1 when it is gone. */
static long long daemon_main_ns(long pid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%ld/schedstat", pid);
  return schedstat_ns(path);
}

static void nap_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Waits until the daemon runs again after a rest of at least a quarter of a
 * period, counted from quiet_since (a time it was known idle): a cycle of it
 * has begun. Returns when, or -1 when the daemon is gone. */
static long long wait_daemon_cycle(long pid, long period_ms, long long quiet_since) {
  long long last = daemon_main_ns(pid);
  for (;;) {
    nap_ms(10);
    long long v = daemon_main_ns(pid);
    if (v < 0) return -1;
    long long now = now_ms();
    if (v != last) {
      if (now - quiet_since >= period_ms / 4) return now;
      quiet_since = now;
      last = v;
    }
  }
}

/* Waits until the daemon has not run for 100 ms (its cycle has ended);
 * 0, or -1 when it is gone. */
static int wait_daemon_idle(long pid) {
  long long last = daemon_main_ns(pid);
  for (int quiet = 0; quiet < 10;) {
    nap_ms(10);
    long long v = daemon_main_ns(pid);
    if (v < 0) return -1;
    quiet = v == last ? quiet + 1 : 0;
    last = v;
  }
  return 0;
}

int main(int argc, char **argv) {
  long period_ms = 5000;
  long cycles = -1;
  long daemon = 0;
  const char *out_path = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "p:n:d:o:")) != -1) {
    if (opt == 'o') {
      out_path = optarg;
      continue;
    }
    char *end = NULL;
    long v = strtol(optarg, &end, 10);
    if (*optarg == '\0' || *end != '\0' || v <= 0) return fail("bad value", optarg);
    if (opt == 'p')
      period_ms = v;
    else if (opt == 'n')
      cycles = v;
    else if (opt == 'd')
      daemon = v;
    else
      return 2;
  }
  if (optind + 1 != argc)
    return fail("usage",
                "portelect-cycle-floor [-p PERIOD_MS] [-n CYCLES] [-d PID] [-o FILE] STEPS_FILE");
  int rc = load_steps(argv[optind]);
  FILE *out = NULL;
  if (rc == 0 && out_path && !(out = fopen(out_path, "ae"))) rc = fail("cannot open", out_path);
  long long daemon_before = -1, idle_at = now_ms();
  for (long done = 0; rc == 0 && (cycles < 0 || done < cycles); done++) {
    long long start;
    if (daemon) {
      start = wait_daemon_cycle(daemon, period_ms, idle_at);
      if (start >= 0) sleep_until(start + period_ms / 3);
      if (start < 0 || wait_daemon_idle(daemon) != 0) {
        rc = fail("the daemon is gone", NULL);
        break;
      }
      idle_at = now_ms();
    } else {
      /* Armed first, as the daemon's timer: periods start a period apart. */
      start = now_ms();
    }
    long long daemon_now = daemon ? daemon_cpu_ns(daemon) : -1;
    long long daemon_cost =
        daemon_before >= 0 && daemon_now >= 0 ? daemon_now - daemon_before : -1;
    daemon_before = daemon_now;
    /* in turns first and second, so neither always finds the other's warm
     * caches; each woken from a sleep, as the daemon is */
    long long first = (daemon ? now_ms() : start) + 20, second = start + 2 * period_ms / 3;
    long long whole, commands, reads[3];
    if (done % 2 == 0) {
      whole = cycle_cost_at(first, 1);
      memcpy(reads, read_ns, sizeof(reads));
      commands = cycle_cost_at(second, 0);
    } else {
      commands = cycle_cost_at(first, 0);
      whole = cycle_cost_at(second, 1);
      memcpy(reads, read_ns, sizeof(reads));
    }
    if (out) {
      fprintf(out, "%ld %lld %lld %lld %lld %lld %lld\n", done, daemon_cost, whole, commands,
              reads[0], reads[1], reads[2]);
      fflush(out);
    }
    if (cycles >= 0 && done + 1 == cycles) break;
    if (!daemon) sleep_until(start + period_ms);
  }
  if (out) fclose(out);
  free_steps();
  return rc;
}
