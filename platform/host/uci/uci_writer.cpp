/*
 * Turns sections, options and recorded changes back into text: the config file form, save-file
 * lines and the package.section.option=value listing. The listing is built from the package down
 * to show_value. The first two forms quote values by the rules the parser reads.
 */
#include "uci_writer.h"

#include <map>

namespace portelect::uci {
namespace {

// A quote closes the string, follows as \' and opens it again: it's in quotes becomes 'it'\''s',
// which the parser joins into one word.
void append_escaped(std::string &out, const std::string &s) {
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
}

}  // namespace

void append_quoted(std::string &out, const std::string &value) {
  out += '\'';
  append_escaped(out, value);
  out += '\'';
}

std::string export_package(const Package &p, bool header, bool name_anonymous) {
  std::string out;
  if (header) {
    out += "package ";
    append_escaped(out, p.data.name);
    out += '\n';
  }
  for (const ConfigSection &s : p.data.sections) {
    out += "\nconfig ";
    append_escaped(out, s.type);
    // An anonymous section is written without its name and gets a generated one on the next read;
    // with name_anonymous it comes back as a named one.
    if (!s.anonymous || name_anonymous) {
      out += ' ';
      append_quoted(out, s.name);
    }
    out += '\n';
    for (const ConfigOption &o : s.options) {
      if (!o.is_list) {
        out += "\toption ";
        append_escaped(out, o.name);
        out += ' ';
        append_quoted(out, o.value);
        out += '\n';
        continue;
      }
      // A list takes one line per item, so an empty list leaves no trace in the text.
      for (const std::string &item : o.values) {
        out += "\tlist ";
        append_escaped(out, o.name);
        out += ' ';
        append_quoted(out, item);
        out += '\n';
      }
    }
  }
  out += '\n';
  return out;
}

std::string format_delta_line(const std::string &package, const Delta &d) {
  std::string out;
  switch (d.cmd) {
    case DeltaCmd::Add:
      out += '+';
      break;
    case DeltaCmd::Remove:
      out += '-';
      break;
    case DeltaCmd::Rename:
      out += '@';
      break;
    case DeltaCmd::Reorder:
      out += '^';
      break;
    case DeltaCmd::ListAdd:
      out += '|';
      break;
    case DeltaCmd::ListDel:
      out += '~';
      break;
    case DeltaCmd::Change:
      break;
  }
  out += package;
  out += '.';
  out += d.section;
  if (!d.option.empty()) {
    out += '.';
    out += d.option;
  }
  // A value on a removal is the index of a list item, as in -net.lan.dns='1'; without one the
  // whole option or section goes.
  if (d.cmd == DeltaCmd::Remove && !d.has_value) {
    out += '\n';
    return out;
  }
  out += "='";
  for (char c : d.value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'\n";
  return out;
}

std::string show_value(const ConfigOption &o, bool quote, const std::string &delimiter) {
  std::string out;
  if (!o.is_list) {
    if (quote)
      append_quoted(out, o.value);
    else
      out += o.value;
    out += '\n';
    return out;
  }
  bool sep = false;
  for (const std::string &item : o.values) {
    if (sep) out += delimiter;
    // An item that holds a blank is quoted even when quote is false, to keep it apart from the
    // delimiter: a and b c give a 'b c'.
    if (!quote && item.find_first_of(" \t\r\n") == std::string::npos)
      out += item;
    else
      append_quoted(out, item);
    sep = true;
  }
  out += '\n';
  return out;
}

std::string show_option(const std::string &package, const std::string &section_ref,
                        const ConfigOption &o, const std::string &delimiter) {
  return package + "." + section_ref + "." + o.name + "=" + show_value(o, true, delimiter);
}

std::string show_section(const std::string &package, const std::string &section_ref,
                         const ConfigSection &s, const std::string &delimiter) {
  std::string out = package + "." + section_ref + "=" + s.type + "\n";
  for (const ConfigOption &o : s.options) out += show_option(package, section_ref, o, delimiter);
  return out;
}

std::string show_package(const Package &p, bool extended, const std::string &delimiter) {
  std::string out;
  std::map<std::string, unsigned> seen;  // sections of each type so far
  for (const ConfigSection &s : p.data.sections) {
    std::string ref = s.name;
    if (extended) {
      // Named sections are counted too, so the index agrees with lookup_extended: a named t
      // followed by an anonymous one shows the latter as @t[1].
      unsigned idx = seen[s.type]++;
      if (s.anonymous) ref = "@" + s.type + "[" + std::to_string(idx) + "]";
    }
    out += show_section(p.data.name, ref, s, delimiter);
  }
  return out;
}

}  // namespace portelect::uci
