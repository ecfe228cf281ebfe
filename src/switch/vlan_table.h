// Helpers shared by the switch VLAN table writers (not part of the public
// switch interface).
#pragma once

#include <cstddef>

#include "portelect/node.h"

namespace portelect::vlan_table {

// Section names, per-port member lists, ids and new interface names hold at
// most 14 characters.
constexpr size_t SHORT_TEXT_SIZE = 15;
// Accumulated member lists (ISP VLAN, guest) hold at most 127 characters.
constexpr size_t LIST_TEXT_SIZE = 128;

// snprintf into buf of size bytes; the text is cut to size-1 characters.
void format_text(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Appends to the terminated text in buf (size bytes), cut at size-1.
void append_text(char *buf, size_t size, const char *piece);
// Copies src into an interface name field (at most 15 characters, terminated).
void copy_name(char *dst, const char *src);

// eth_port_num and if_array_num clamped to the profile's and the table's
// slots, so that no loop can leave the arrays whatever the readers stored.
int profile_port_count(const Node &node);
int table_count(const Node &node);
// Entries of the table walk: below if_array_num, stopping at an empty name.
int table_walk_count(const Node &node);

// One section "vlan<k>" as a writer lays it out: its member list and the VLAN
// id it carries. A cleared section has its three options removed.
struct PortSection {
  char ports[LIST_TEXT_SIZE];
  int vid;
  bool cleared;
};

// The entry index of each of the n sections, in index[]: the VLAN id itself
// where it fits the switch's table (below its VLAN count); otherwise the
// lowest index from 1 up that the table leaves free: no id that fits, not the
// guest VLAN's entry, no index already given. A cleared section takes none.
void fit_entry_indexes(Node &node, const PortSection *sections, int n, int *index);

// Writes sections "vlan0" .. "vlan<n-1>": ports, vlan (the entry index) and
// vid in this order, each its own commit, followed by the debug lines under
// the writer's name fn.
void write_port_sections(Node &node, const char *fn, const PortSection *sections, int n);

// The per-port layout of modes 0 and 2: one VLAN per profile port, untagged on
// the port and tagged on the WAN CPU port for the first half of the ports, on
// the LAN CPU port for the rest. Gives entry k the profile name of port k.
void write_per_port_layout(Node &node, const char *fn);

}  // namespace portelect::vlan_table
