/*
 * Keeps one package's sections in a vector and edits them through a Ptr, which names a section and
 * option and caches their positions. A caller fills the Ptr, sets p, lets resolve_in_package find
 * the positions and hands it to an op_ function, which changes the vector and, if asked, appends a
 * Delta describing the change. Lookups by name and type go through two maps that share one
 * validity flag. Positions are plain vector indexes, so a Ptr resolved before another edit moved
 * sections or options has to be resolved again.
 */
#include "uci_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portelect::uci {

const char *error_string(int err) {
  static const char *const kText[] = {
      "Success",   "Out of memory", "Invalid argument", "Entry not found",
      "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
  };
  // The table is indexed by the Error values and must keep their order; a number outside 0 to 7
  // reads as the last entry.
  if (err < 0 || err > kErrUnknown) err = kErrUnknown;
  return kText[err];
}

// ---------------------------------------------------------------- index

void Package::rebuild() {
  by_name_.clear();
  by_type_.clear();
  // Set before the loop, because note_appended returns at once while the index is invalid and the
  // maps would stay empty.
  index_valid_ = true;
  for (size_t i = 0; i < data.sections.size(); ++i) note_appended(i);
}

void Package::note_appended(size_t idx) {
  if (!index_valid_) return;
  const ConfigSection &s = data.sections[idx];
  by_name_.emplace(s.name, idx);
  by_type_[s.type].push_back(idx);
}

long Package::find_section(const std::string &name) {
  if (!index_valid_) rebuild();
  auto it = by_name_.find(name);
  return it == by_name_.end() ? -1 : long(it->second);
}

// The result refers into the index, or to a shared empty vector; a later rebuild clears the map,
// so it must not be held across edits.
const std::vector<size_t> &Package::sections_of_type(const std::string &type) {
  static const std::vector<size_t> kNone;
  if (!index_valid_) rebuild();
  auto it = by_type_.find(type);
  return it == by_type_.end() ? kNone : it->second;
}

// ---------------------------------------------------------------- names

bool validate_str(const char *s, bool name, bool package) {
  if (!*s) return false;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
      continue;
    if (c == '-' && package) continue;
    if (name || c < 33 || c > 126) return false;
  }
  return true;
}

// Bytes are read as unsigned, so UTF-8 bytes above 127 pass instead of comparing as negative
// numbers.
bool validate_text(const std::string &s) {
  for (unsigned char c : s)
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// ---------------------------------------------------------------- tuples

Error parse_ptr(const std::string &tuple, Ptr &ptr) {
  ptr = Ptr{};
  std::string left = tuple;
  // The split is at the first '=' and comes before the dots are counted: a.b.c=x.y=z gives package
  // a, section b, option c and value x.y=z.
  size_t eq = tuple.find('=');
  if (eq != std::string::npos) {
    left = tuple.substr(0, eq);
    ptr.value = tuple.substr(eq + 1);
    ptr.has_value = true;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = left.find('.', start);
    parts.push_back(left.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  bool ok = parts.size() <= 3;
  if (ok) {
    ptr.package = parts[0];
    if (parts.size() > 1) ptr.section = parts[1], ptr.has_section = true;
    if (parts.size() > 2) ptr.option = parts[2], ptr.has_option = true;
    ok = validate_package(ptr.package) && (!ptr.has_option || validate_name(ptr.option)) &&
         (!ptr.has_value || validate_text(ptr.value));
    // Anything that is not a plain name is left for lookup_extended to judge, including the empty
    // section of "a.".
    ptr.extended = ptr.has_section && !validate_name(ptr.section);
  }
  if (!ok) {
    ptr = Ptr{};
    return kErrParse;
  }
  return kOk;
}

namespace {

// "@type[index]" or "@[index]"; a negative index counts from the end.
Error lookup_extended(Ptr &ptr) {
  const std::string &sec = ptr.section;
  if (sec.empty() || sec[0] != '@') return kErrInval;
  size_t lb = sec.find('[', 1);
  if (lb == std::string::npos) return kErrInval;
  size_t rb = sec.find(']', lb + 1);
  if (rb == std::string::npos || rb + 1 != sec.size()) return kErrInval;
  std::string type = sec.substr(1, lb - 1);
  std::string idxstr = sec.substr(lb + 1, rb - lb - 1);
  char *end = nullptr;
  int idx = static_cast<int>(std::strtol(idxstr.c_str(), &end, 10));
  if (end && *end) return kErrInval;
  if (!type.empty() && !validate_type(type)) return kErrInval;

  Package &p = *ptr.p;
  long found = -1;
  if (type.empty()) {
    long n = long(p.data.sections.size());
    long i = idx < 0 ? idx + n : idx;
    if (i >= 0 && i < n) found = i;
  } else {
    const std::vector<size_t> &of_type = p.sections_of_type(type);
    long n = long(of_type.size());
    // With three sections of the type, -1 becomes 2 and is found; 3 or -4 falls outside, found
    // stays -1 and the result is still kOk.
    long i = idx < 0 ? idx + n : idx;
    if (i >= 0 && i < n) found = long(of_type[size_t(i)]);
  }
  if (found >= 0) {
    ptr.s = found;
    // The real name replaces the @ form, so deltas recorded later name the section itself and do
    // not depend on its position.
    ptr.section = p.data.sections[size_t(found)].name;
  }
  return kOk;
}

long find_option(const ConfigSection &s, const std::string &name) {
  for (size_t i = 0; i < s.options.size(); ++i)
    if (s.options[i].name == name) return long(i);
  return -1;
}

void record(Package &p, bool on, DeltaCmd cmd, const std::string &section,
            const std::string &option, const std::string *value) {
  if (!on) return;
  Delta d;
  d.cmd = cmd;
  d.section = section;
  d.option = option;
  if (value) d.has_value = true, d.value = *value;
  p.delta.push_back(std::move(d));
}

unsigned djb_hash(const std::string &s) {
  unsigned h = 5381;
  for (char c : s) h = h * 33 + static_cast<unsigned>(static_cast<int>(c));
  return h & 0x7fffffffu;
}

}  // namespace

// Both positions are looked up afresh. A missing section or option still gives kOk, because op_set
// needs that state to create it; callers tell the cases apart by complete, s and o.
Error resolve_in_package(Ptr &ptr) {
  ptr.done = true;
  ptr.s = ptr.o = -1;
  ptr.complete = false;
  if (!ptr.has_section) {
    ptr.complete = true;
    return kOk;
  }
  if (ptr.extended) {
    Error e = lookup_extended(ptr);
    if (e != kOk) return e;
  } else {
    ptr.s = ptr.p->find_section(ptr.section);
  }
  if (ptr.s < 0) return kOk;
  if (ptr.has_option) {
    ptr.o = find_option(*ptr.sec(), ptr.option);
    if (ptr.o < 0) return kOk;
  }
  ptr.complete = true;
  return kOk;
}

// ---------------------------------------------------------------- edits

size_t alloc_section(Package &p, const std::string &type, const std::string &name) {
  ConfigSection s;
  s.type = type;
  s.name = name;
  p.n_section++;
  if (name.empty()) {
    // Named from the creation counter and the type only: the section is
    // still empty at this point.
    char buf[32];
    // For type "a" the hash is 5381 * 33 + 97 = 177670, and 177670 % 65536 = 46598, b606 in hex,
    // so as the first section created it is named cfg01b606. Named sections advance the counter
    // too.
    std::snprintf(buf, sizeof buf, "cfg%02x%04x", p.n_section, djb_hash(type) % (1u << 16));
    s.name = buf;
    s.anonymous = true;
  }
  p.data.sections.push_back(std::move(s));
  p.note_appended(p.data.sections.size() - 1);
  return p.data.sections.size() - 1;
}

size_t op_add_section(Package &p, const std::string &type, bool rec) {
  size_t idx = alloc_section(p, type, "");
  record(p, rec, DeltaCmd::Add, p.data.sections[idx].name, "", &type);
  return idx;
}

Error op_set(Ptr &ptr, bool rec) {
  if (!ptr.has_value) return kErrInval;
  // An option needs an existing section, while a bare section may be missing, as it is created
  // below with the value as its type.
  if (!(ptr.s >= 0 || (!ptr.has_option && ptr.has_section))) return kErrInval;
  if (!ptr.has_option && !ptr.value.empty() && !validate_type(ptr.value)) return kErrInval;
  Package &p = *ptr.p;
  // Setting an empty value means deletion, and deleting something absent counts as success.
  if (ptr.value.empty()) {
    if (!ptr.complete) return kOk;
    return op_delete(ptr, rec);
  }
  if (ptr.o < 0 && ptr.has_option) {
    ConfigOption o;
    o.name = ptr.option;
    o.value = ptr.value;
    ptr.sec()->options.push_back(std::move(o));
    ptr.o = long(ptr.sec()->options.size() - 1);
  } else if (ptr.s < 0 && ptr.has_section) {
    // An unresolved @type[i] is not a name a section could carry.
    if (ptr.extended) return kErrInval;
    ptr.s = long(alloc_section(p, ptr.value, ptr.section));
  } else if (ptr.o >= 0 && ptr.has_option) {
    ConfigOption &o = *ptr.opt();
    // An equal value returns before record, so no delta is written when nothing changes.
    if (!o.is_list && o.value == ptr.value) return kOk;
    o.is_list = false;
    o.values.clear();
    o.value = ptr.value;
  } else if (ptr.s >= 0 && ptr.has_section) {
    ConfigSection &s = *ptr.sec();
    if (s.type == ptr.value) return kOk;
    // libuci rebuilds the section when the type length changes, and the
    // rebuilt one is no longer anonymous; keep that for identical files.
    if (s.type.size() != ptr.value.size()) s.anonymous = false;
    s.type = ptr.value;
    p.invalidate();
  } else {
    return kErrInval;
  }
  record(p, rec, DeltaCmd::Change, ptr.section, ptr.has_option ? ptr.option : "", &ptr.value);
  return kOk;
}

Error op_delete(Ptr &ptr, bool rec) {
  if (!ptr.complete) return kErrNotFound;
  if (ptr.s < 0) return kErrInval;
  Package &p = *ptr.p;
  ConfigOption *o = ptr.opt();
  // For a list, the value is the index of the item to drop: "1" removes the second. Text that is
  // not a number, or an index out of range, changes nothing and still gives kOk.
  if (o && o->is_list && ptr.has_value && !ptr.value.empty()) {
    int index = 0;
    if (std::sscanf(ptr.value.c_str(), "%d", &index) != 1) return kOk;
    if (index >= 0 && size_t(index) < o->values.size()) {
      record(p, rec, DeltaCmd::Remove, ptr.section, ptr.option, &ptr.value);
      o->values.erase(o->values.begin() + index);
    }
    return kOk;
  }
  record(p, rec, DeltaCmd::Remove, ptr.section, ptr.has_option ? ptr.option : "", nullptr);
  if (ptr.has_option) {
    ptr.sec()->options.erase(ptr.sec()->options.begin() + ptr.o);
    ptr.o = -1;
  } else {
    p.data.sections.erase(p.data.sections.begin() + ptr.s);
    p.invalidate();
    ptr.s = -1;
  }
  return kOk;
}

Error op_add_list(Ptr &ptr, bool rec) {
  if (ptr.s < 0 || !ptr.has_value || !ptr.has_option) return kErrInval;
  ConfigOption *o = ptr.opt();
  if (!o) {
    ConfigOption n;
    n.name = ptr.option;
    n.is_list = true;
    n.values.push_back(ptr.value);
    ptr.sec()->options.push_back(std::move(n));
    ptr.o = long(ptr.sec()->options.size() - 1);
  } else {
    if (!o->is_list) {
      o->is_list = true;
      // The old single value becomes the first item: a plus b gives the list a, b.
      o->values.assign(1, o->value);
      o->value.clear();
    }
    o->values.push_back(ptr.value);
  }
  record(*ptr.p, rec, DeltaCmd::ListAdd, ptr.section, ptr.option, &ptr.value);
  return kOk;
}

Error op_del_list(Ptr &ptr, bool rec) {
  if (ptr.s < 0 || !ptr.has_value) return kErrInval;
  ConfigOption *o = ptr.opt();
  if (!o || !ptr.has_option || !o->is_list) return kOk;
  // Recorded even if no item matches. Every equal item goes, and an option that loses all its
  // items stays as an empty list.
  record(*ptr.p, rec, DeltaCmd::ListDel, ptr.section, ptr.option, &ptr.value);
  std::vector<std::string> kept;
  for (std::string &v : o->values)
    if (v != ptr.value) kept.push_back(std::move(v));
  o->values = std::move(kept);
  return kOk;
}

Error op_rename(Ptr &ptr, bool rec) {
  if (!ptr.complete) return kErrNotFound;
  if (ptr.s < 0 || !ptr.has_value) return kErrInval;
  record(*ptr.p, rec, DeltaCmd::Rename, ptr.section, ptr.has_option ? ptr.option : "", &ptr.value);
  if (ConfigOption *o = ptr.opt()) {
    o->name = ptr.value;
  } else {
    ConfigSection &s = *ptr.sec();
    s.name = ptr.value;
    s.anonymous = false;
    ptr.p->invalidate();
  }
  return kOk;
}

Error op_reorder(Package &p, size_t section, int pos, bool rec) {
  std::vector<ConfigSection> &v = p.data.sections;
  if (section >= v.size()) return kErrInval;
  size_t rest = v.size() - 1;
  // This is the final position, counted with the section taken out: in A B C, moving 0 to 2 leaves
  // B C and inserts at 2, giving B C A. A pos of 9 is clamped to 2 as well.
  size_t to = pos <= 0 ? 0 : (size_t(pos) < rest ? size_t(pos) : rest);
  if (to == section) return kOk;
  ConfigSection moved = std::move(v[section]);
  v.erase(v.begin() + long(section));
  v.insert(v.begin() + long(to), std::move(moved));
  p.invalidate();
  std::string order = std::to_string(pos);
  record(p, rec, DeltaCmd::Reorder, v[to].name, "", &order);
  return kOk;
}

}  // namespace portelect::uci
