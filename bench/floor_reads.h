/*
 * The reads of a steady detection cycle for the floor program
 * (bench/cycle_floor.c), each done the cheapest way the daemon's rules
 * allow, on the libraries of one backend: floor_reads_openwrt.c on libuci,
 * libubus and libubox, floor_reads_host.cpp on the project's own UCI engine
 * and ubus client (the host build's stand-ins for them).
 */
#ifndef PORTELECT_BENCH_FLOOR_READS_H
#define PORTELECT_BENCH_FLOOR_READS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a status reply gave, as the daemon's record keeps it. */
struct floor_reply {
  char state[16];
  char proto[16];
  char gateway[16];
};

/* The attributes a status reply is taken apart against. */
enum floor_attr { FLOOR_ATTR_STATE = 1, FLOOR_ATTR_PROTO = 2, FLOOR_ATTR_ROUTE = 4 };

/* One configuration getter: a context of its own on the library's default
 * directories (savedir, when not null, as its save directory), an extended
 * lookup of path, the value copied into buf (at most cap - 1 characters),
 * the context freed. 0 when an option was found, -1 otherwise. */
int floor_uci_get(const char *path, const char *savedir, char *buf, size_t cap);

/* One status query: a connection of its own to socket, the id of the first
 * of the nobjects objects that is found, "status" invoked with an empty
 * message (3000 ms bound), each reply taken apart against attrs (a mask of
 * floor_attr; with FLOOR_ATTR_ROUTE the elements of "route" are walked for
 * "target" and "nexthop", a default route's next hop kept), the connection
 * freed. 0 once connected, -1 when no connection could be made. */
int floor_bus_status(const char *socket, const char *const *objects, size_t nobjects,
                     unsigned attrs, struct floor_reply *out);

#ifdef __cplusplus
}
#endif

#endif
