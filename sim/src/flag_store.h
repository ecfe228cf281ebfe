/* The simulated node's private-flag words: one 32-bit word per device name,
 * kept in a small text file ("name 0x01000000" per line) that the detection
 * module stand-in and the preload library share. Every access takes an
 * exclusive flock on the file, and only system calls are used, so the calls
 * are safe in the daemon's SIGSEGV path too. */
#ifndef PORTELECT_SIM_FLAG_STORE_H
#define PORTELECT_SIM_FLAG_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The store's path: $PORTELECT_SIM_FLAGS, or null when it is not set. */
const char *flag_store_path(void);

/* The word of name (0 when the store has none). 0, or -errno. */
int flag_store_get(const char *path, const char *name, uint32_t *word);

/* Replaces the word of name: (old & ~clear) | set. The old and new words
 * are handed back when the pointers are not null. 0, or -errno. */
int flag_store_update(const char *path, const char *name, uint32_t set, uint32_t clear,
                      uint32_t *old_word, uint32_t *new_word);

/* Writes word as the word of name. 0, or -errno. */
int flag_store_put(const char *path, const char *name, uint32_t word);

/* Drops the entry of name (a device that went away). 0, or -errno. */
int flag_store_forget(const char *path, const char *name);

#ifdef __cplusplus
}
#endif

#endif
