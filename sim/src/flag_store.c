/*
 * Keeps named 32-bit words in a text file that several processes can use at once. The get, update
 * and forget calls check their arguments, then open_locked opens the file, takes a flock and
 * parses the text into a table on the caller's stack. A change edits that table, and write_back
 * rewrites the file from it before the descriptor is closed, which also releases the lock. Holding
 * one lock across read, change and write keeps two updates from losing each other's bits. Failures
 * come back as negative errno values.
 */
#include "flag_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

/* A node has a handful of devices; the store is bounded so that no call
 * needs the heap. */
enum { MAX_ENTRIES = 64, NAME_MAX_LEN = 15, FILE_MAX = MAX_ENTRIES * 32 };

struct entry {
  char name[NAME_MAX_LEN + 1];
  uint32_t word;
};

/* Entries 0 to n-1 are in use; their order carries no meaning. */
struct table {
  struct entry e[MAX_ENTRIES];
  int n;
};

const char *flag_store_path(void) {
  const char *p = getenv("PORTELECT_SIM_FLAGS");
  return p && *p ? p : 0;
}

/* Refuses what a line of the file could not hold: parse ends a name at a space and a line at a
   newline, and a 16th character would leave no room for the terminator. */
static int valid_name(const char *name) {
  size_t len = name ? strlen(name) : 0;
  if (len == 0 || len > NAME_MAX_LEN) return 0;
  for (size_t i = 0; i < len; ++i)
    if (name[i] <= ' ' || name[i] == 0x7f) return 0;
  return 1;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Lines that do not parse are dropped: the store is rewritten whole on the
 * next update. */
static void parse(const char *buf, size_t len, struct table *t) {
  size_t i = 0;
  t->n = 0;
  while (i < len && t->n < MAX_ENTRIES) {
    size_t start = i;
    while (i < len && buf[i] != '\n') ++i;
    /* Also steps past the newline, so that every continue below goes on with the next line. */
    size_t end = i++;
    size_t p = start;
    size_t nl = 0;
    char name[NAME_MAX_LEN + 1];
    while (p < end && buf[p] != ' ' && nl < NAME_MAX_LEN) name[nl++] = buf[p++];
    name[nl] = 0;
    /* A 16-character name stops the copy at 15 with no space next, so its line is dropped instead
       of being stored under a shortened name. */
    if (nl == 0 || p >= end || buf[p] != ' ') continue;
    ++p;
    if (end - p < 3 || buf[p] != '0' || (buf[p + 1] != 'x' && buf[p + 1] != 'X')) continue;
    p += 2;
    uint32_t w = 0;
    int digits = 0, bad = 0;
    for (; p < end; ++p, ++digits) {
      int v = hexval(buf[p]);
      /* A ninth digit would shift the first one out of the word. */
      if (v < 0 || digits >= 8) {
        bad = 1;
        break;
      }
      w = (w << 4) | (uint32_t)v;
    }
    if (bad || digits == 0) continue;
    memcpy(t->e[t->n].name, name, nl + 1);
    t->e[t->n].word = w;
    t->n++;
  }
}

static size_t put_hex(char *out, uint32_t w) {
  static const char digits[] = "0123456789abcdef";
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < 8; ++i) out[2 + i] = digits[(w >> (28 - 4 * i)) & 0xf];
  return 10;
}

/* Needs no bounds check: the longest line is 15 + 1 + 10 + 1 = 27 bytes, so 64 entries take 1728
   of the buffer's 2048. */
static size_t format(const struct table *t, char *buf) {
  size_t len = 0;
  for (int i = 0; i < t->n; ++i) {
    size_t nl = strlen(t->e[i].name);
    memcpy(buf + len, t->e[i].name, nl);
    len += nl;
    buf[len++] = ' ';
    len += put_hex(buf + len, t->e[i].word);
    buf[len++] = '\n';
  }
  return len;
}

/* Opens and locks the store and reads it into t. The descriptor, or -errno. */
static int open_locked(const char *path, int create, struct table *t) {
  /* A reader does not create the file and shares its lock with other readers; a writer holds it
     alone. */
  int fd = open(path, (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  while (flock(fd, create ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      int err = errno;
      close(fd);
      return -err;
    }
  }
  char buf[FILE_MAX];
  size_t len = 0;
  for (;;) {
    ssize_t r = pread(fd, buf + len, sizeof(buf) - len, (off_t)len);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      close(fd);
      return -err;
    }
    if (r == 0 || (len += (size_t)r) == sizeof(buf)) break;
  }
  parse(buf, len, t);
  return fd;
}

static int write_back(int fd, const struct table *t) {
  char buf[FILE_MAX];
  size_t len = format(t, buf);
  size_t done = 0;
  while (done < len) {
    ssize_t w = pwrite(fd, buf + done, len - done, (off_t)done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return -errno;
    done += (size_t)w;
  }
  /* The new text can be shorter than the old, whose remaining lines would otherwise be parsed
     again. */
  if (ftruncate(fd, (off_t)len) != 0) return -errno;
  return 0;
}

static int find(const struct table *t, const char *name) {
  for (int i = 0; i < t->n; ++i)
    if (strcmp(t->e[i].name, name) == 0) return i;
  return -1;
}

int flag_store_get(const char *path, const char *name, uint32_t *word) {
  if (!path || !valid_name(name) || !word) return -EINVAL;
  struct table t;
  int fd = open_locked(path, 0, &t);
  if (fd == -ENOENT) {
    *word = 0;
    return 0;
  }
  if (fd < 0) return fd;
  int i = find(&t, name);
  *word = i < 0 ? 0 : t.e[i].word;
  close(fd);
  return 0;
}

int flag_store_update(const char *path, const char *name, uint32_t set, uint32_t clear,
                      uint32_t *old_word, uint32_t *new_word) {
  if (!path || !valid_name(name)) return -EINVAL;
  struct table t;
  int fd = open_locked(path, 1, &t);
  if (fd < 0) return fd;
  int i = find(&t, name);
  if (i < 0) {
    if (t.n == MAX_ENTRIES) {
      close(fd);
      return -ENOSPC;
    }
    i = t.n++;
    memcpy(t.e[i].name, name, strlen(name) + 1);
    t.e[i].word = 0;
  }
  uint32_t old = t.e[i].word;
  /* A bit in both masks ends up set. */
  t.e[i].word = (old & ~clear) | set;
  if (old_word) *old_word = old;
  if (new_word) *new_word = t.e[i].word;
  /* A new name whose word stays 0 is not written either, since a missing name reads as 0. */
  int rc = t.e[i].word == old ? 0 : write_back(fd, &t);
  close(fd);
  return rc;
}

int flag_store_put(const char *path, const char *name, uint32_t word) {
  return flag_store_update(path, name, word, 0xffffffffu, 0, 0);
}

int flag_store_forget(const char *path, const char *name) {
  if (!path || !valid_name(name)) return -EINVAL;
  struct table t;
  int fd = open_locked(path, 1, &t);
  if (fd < 0) return fd;
  int i = find(&t, name);
  int rc = 0;
  if (i >= 0) {
    /* The last entry fills the gap. */
    t.e[i] = t.e[--t.n];
    rc = write_back(fd, &t);
  }
  close(fd);
  return rc;
}
