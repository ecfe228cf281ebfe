// The reader works like libuci's: a logical line buffer that physical lines
// are appended to (multi-line values, continuations), a read position and a
// write position in the same buffer, so that quoting, ';' and the reported
// byte offsets come out the same as with the real tool.
#include "uci_parser.h"

#include <cstdlib>
#include <cstring>

namespace portelect::uci {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Arguments are unquoted in place: the write position starts at the read position and falls behind
// it as quotes and backslashes are dropped, so 'a b'c becomes a bc inside the same buffer. They
// are handed out as offsets, because getln may resize buf_ and a pointer from str() would then
// dangle. Call begin_line first, then next_arg, and look at failed() before using the offset.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) { buf_.assign(1, '\0'); }

  bool at_end() const { return in_ >= text_.size(); }
  char ch(size_t i) const { return i < buf_.size() ? buf_[i] : '\0'; }
  const char *str(size_t i) const { return &buf_[i]; }

  // Starts the next logical line.
  void begin_line() {
    pos_ = 0;
    // Cleared before getln, which reads nothing while the flag is set.
    saw_nul_ = false;
    failed_ = false;
    getln(0);
  }

  // The next argument; check failed() afterwards.
  size_t next_arg(bool required, bool name, bool package) {
    skip_whitespace();
    size_t val = pos_, target = pos_;
    // An argument that begins at ';' is empty: the ';' becomes the NUL that ends it, and pos_
    // moves on so that parse_line can find another command on the same line.
    if (ch(pos_) == ';') {
      buf_[pos_] = '\0';
      pos_++;
    } else {
      parse_str(target);
    }
    if (failed_) return val;
    if (!ch(val)) {
      if (required) fail("insufficient arguments");
      return val;
    }
    if (name && !validate_str(str(val), name, package)) fail("invalid character in name field");
    return val;
  }

  void skip_whitespace() {
    while (ch(pos_) && is_space(ch(pos_))) pos_++;
  }

  void fail(const char *reason) {
    if (failed_) return;
    failed_ = true;
    reason_ = reason;
    byte_ = pos_;
  }

  bool failed() const { return failed_; }
  ParseError error() const { return ParseError{reason_, line_, byte_}; }
  bool saw_nul() const { return saw_nul_; }

 protected:
  // Appends the next physical line at offset (libuci's uci_getln).
  void getln(size_t offset) {
    if (buf_.size() <= offset) buf_.resize(offset + 1);
    // Done before the early return, so at the end of the text the caller finds an empty string at
    // offset; the quote parsers detect a missing closing quote this way.
    buf_[offset] = '\0';
    // A line with a NUL byte is cut there and joins no further lines, so
    // it is dropped alone.
    if (at_end() || saw_nul_) return;
    size_t nl = text_.find('\n', in_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl + 1;
    std::string_view chunk = text_.substr(in_, end - in_);
    in_ = end;
    size_t nul = chunk.find('\0');
    if (nul != std::string_view::npos) {
      saw_nul_ = true;
      chunk = chunk.substr(0, nul);
    }
    buf_.resize(offset + chunk.size() + 1);
    std::memcpy(&buf_[offset], chunk.data(), chunk.size());
    buf_[offset + chunk.size()] = '\0';
    filled_ = offset + chunk.size();
    line_++;
  }

  void addc(size_t &target) { buf_[target++] = buf_[pos_++]; }

  // True when the escaped character is to be taken; a backslash at the end
  // of the line joins the next one instead.
  bool parse_backslash() {
    pos_++;
    char c = ch(pos_);
    if (!c || c == '\n' || (c == '\r' && ch(pos_ + 1) == '\n' && !ch(pos_ + 2))) {
      getln(pos_);
      return false;
    }
    return true;
  }

  void parse_double_quote(size_t &target) {
    pos_++;
    for (;;) {
      char c = ch(pos_);
      if (c == '"') {
        pos_++;
        return;
      }
      // The newline was copied as part of the value; at the NUL the next physical line is appended
      // and the value goes on.
      if (!c) {
        getln(pos_);
        if (!ch(pos_)) return fail("EOF with unterminated \"");
        continue;
      }
      if (c == '\\' && !parse_backslash()) continue;
      addc(target);
    }
  }

  // A backslash has no meaning here and is copied, unlike in double quotes.
  void parse_single_quote(size_t &target) {
    pos_++;
    for (;;) {
      char c = ch(pos_);
      if (c == '\'') {
        pos_++;
        return;
      }
      if (!c) {
        getln(pos_);
        if (!ch(pos_)) return fail("EOF with unterminated '");
        continue;
      }
      addc(target);
    }
  }

  // Quoted and bare pieces run together until a blank: a'b c'"d" gives ab cd. A '#' ends the line
  // even inside a bare word, so ab#c gives ab.
  void parse_str(size_t &target) {
    bool next = true;
    do {
      char c = ch(pos_);
      if (c == '\'') {
        parse_single_quote(target);
        if (failed_) return;
      } else if (c == '"') {
        parse_double_quote(target);
        if (failed_) return;
      } else if (c == '#') {
        buf_[pos_] = '\0';
        break;
      } else if (!c) {
        break;
      } else if (c == ';') {
        next = false;
        break;
      } else if (c == '\\') {
        if (!parse_backslash()) continue;
        addc(target);
      } else {
        addc(target);
      }
    } while (ch(pos_) && !is_space(ch(pos_)));
    // The blank is stepped over before the NUL is written. For ab cd both positions are 2, and the
    // other order would put the NUL under pos_ and hide cd.
    if (ch(pos_) && next) pos_++;
    buf_[target] = '\0';
  }

  std::string_view text_;
  size_t in_ = 0;
  std::string buf_;  // always NUL-terminated at filled_
  size_t filled_ = 0;
  size_t pos_ = 0;
  int line_ = 0;
  bool saw_nul_ = false;
  bool failed_ = false;
  const char *reason_ = "";
  size_t byte_ = 0;
};

// Reads commands in order and applies them to p_ straight away, with recording off so that loading
// leaves no deltas. section_ is the index that option and list lines add to, taken from the last
// config line that succeeded; it is -1 before the first. Loading appends sections and does not
// move them, so the index stays valid.
class ConfigParser : public LineReader {
 public:
  ConfigParser(std::string_view text, Package &p, bool strict)
      : LineReader(text), p_(p), strict_(strict) {}

  void parse_line() {
    skip_whitespace();
    for (;;) {
      // The command word ends at a blank only (strtok on " \t"), so a bare
      // "config" followed by the newline is not a command.
      size_t w = pos_;
      while (ch(w) == ' ' || ch(w) == '\t') w++;
      if (!ch(w)) return;
      size_t e = w;
      while (ch(e) && ch(e) != ' ' && ch(e) != '\t') e++;
      if (ch(e)) buf_[e] = '\0';
      const char *word = str(w);
      // A command is accepted in full or as its first letter alone, so c and config are the same.
      switch (word[0]) {
        case '#':
          return;
        case 'p':
          if (!word[1] || !std::strcmp(word + 1, "ackage")) {
            parse_package();
            break;
          }
          return fail("invalid command");
        case 'c':
          if (!word[1] || !std::strcmp(word + 1, "onfig")) {
            parse_config();
            break;
          }
          return fail("invalid command");
        case 'o':
          if (!word[1] || !std::strcmp(word + 1, "ption")) {
            parse_option(false);
            break;
          }
          return fail("invalid command");
        case 'l':
          if (!word[1] || !std::strcmp(word + 1, "ist")) {
            parse_option(true);
            break;
          }
          return fail("invalid command");
        default:
          return fail("invalid command");
      }
      if (failed_) return;
    }
  }

 private:
  // Steps over the command word (terminated by the word split above).
  bool skip_command() {
    // filled_ is the index of the closing NUL. For config with nothing after it, pos_ 0 plus 7
    // passes filled_ 6 and the argument is missing; for config x the step lands on x.
    size_t add = std::strlen(str(pos_)) + 1;
    if (pos_ + add > filled_) return false;
    pos_ += add;
    return true;
  }

  void assert_eol() {
    skip_whitespace();
    size_t t = next_arg(false, false, false);
    if (failed_) return;
    if (ch(t) && strict_) fail("too many arguments");
  }

  // "package NAME" inside a file: the file name decides, so it is checked
  // and ignored.
  void parse_package() {
    if (!skip_command()) return fail("package without name");
    next_arg(true, true, true);
    if (failed_) return;
    assert_eol();
  }

  void parse_config() {
    if (!skip_command()) return fail("config without name");
    size_t t = next_arg(true, false, false);
    if (failed_) return;
    // The name check in next_arg would allow only letters, digits and '_'; a type may hold any
    // printable character, so it is checked here.
    if (!validate_str(str(t), false, false)) return fail("invalid character in type field");
    size_t n = next_arg(false, true, false);
    if (failed_) return;
    assert_eol();
    if (failed_) return;
    // Copied after the last next_arg, because reading an argument can append a line and move the
    // buffer.
    std::string type = str(t), name = str(n);
    if (name.empty()) {
      section_ = long(op_add_section(p_, type, false));
      return;
    }
    // A name seen before reopens that section, and the options that follow are merged into it;
    // outside strict mode its type becomes the new one.
    long s = p_.find_section(name);
    if (s >= 0 && strict_ && p_.data.sections[size_t(s)].type != type)
      return fail("section of different type overwrites prior section with same name");
    Ptr ptr;
    ptr.p = &p_;
    ptr.package = p_.data.name;
    ptr.section = name;
    ptr.has_section = true;
    ptr.s = s;
    ptr.value = type;
    ptr.has_value = true;
    ptr.done = true;
    op_set(ptr, false);
    section_ = ptr.s;
  }

  void parse_option(bool list) {
    if (section_ < 0) return fail("option/list command found before the first section");
    if (!skip_command()) return fail("option without name");
    size_t n = next_arg(true, true, false);
    if (failed_) return;
    size_t v = next_arg(false, false, false);
    if (failed_) return;
    assert_eol();
    if (failed_) return;
    Ptr ptr;
    ptr.p = &p_;
    ptr.package = p_.data.name;
    ptr.s = section_;
    ptr.section = p_.data.sections[size_t(section_)].name;
    ptr.has_section = true;
    ptr.option = str(n);
    ptr.has_option = true;
    ptr.value = str(v);
    ptr.has_value = true;
    ptr.done = true;
    const std::vector<ConfigOption> &opts = ptr.sec()->options;
    // A repeated option overwrites the earlier value, and repeated list lines extend one list,
    // because o points to the existing entry.
    for (size_t i = 0; i < opts.size(); ++i)
      if (opts[i].name == ptr.option) {
        ptr.o = long(i);
        break;
      }
    // An empty "option" value is ignored (the ptr is not complete), an
    // empty "list" item is kept.
    if (list)
      op_add_list(ptr, false);
    else
      op_set(ptr, false);
  }

  Package &p_;
  bool strict_;
  long section_ = -1;
};

// Reads one save-file line: the operation and its tuple. False when the
// line is to be ignored.
class DeltaReader : public LineReader {
 public:
  using LineReader::LineReader;

  bool parse_tuple(DeltaCmd &cmd, Ptr &ptr) {
    size_t a = next_arg(false, false, false);
    if (failed_ || saw_nul_) return false;
    // parse_str has stepped over the one newline after the word, so a NUL is left on a good line;
    // even a blank before the newline fails it.
    if (ch(pos_)) return false;  // trailing words
    std::string arg = str(a);
    cmd = DeltaCmd::Change;
    if (!arg.empty()) {
      switch (arg[0]) {
        case '+':
          cmd = DeltaCmd::Add;
          break;
        case '-':
          cmd = DeltaCmd::Remove;
          break;
        case '@':
          cmd = DeltaCmd::Rename;
          break;
        case '^':
          cmd = DeltaCmd::Reorder;
          break;
        case '|':
          cmd = DeltaCmd::ListAdd;
          break;
        case '~':
          cmd = DeltaCmd::ListDel;
          break;
        default:
          break;
      }
    }
    // A Change has no prefix. The line |net.lan.dns='a b' arrives here unquoted and leaves
    // net.lan.dns=a b with ListAdd.
    if (cmd != DeltaCmd::Change) arg.erase(0, 1);
    if (parse_ptr(arg, ptr) != kOk) return false;
    if (!ptr.has_section || ptr.extended) return false;
    if (cmd != DeltaCmd::Remove && !ptr.has_value) return false;
    switch (cmd) {
      case DeltaCmd::Reorder:
        return !ptr.has_option;
      case DeltaCmd::Rename:
        return validate_name(ptr.value);
      case DeltaCmd::ListAdd:
      case DeltaCmd::ListDel:
        return ptr.has_option;
      default:
        return true;
    }
  }
};

Delta to_delta(DeltaCmd cmd, const Ptr &ptr) {
  Delta d;
  d.cmd = cmd;
  d.section = ptr.section;
  d.option = ptr.has_option ? ptr.option : "";
  d.has_value = ptr.has_value;
  d.value = ptr.value;
  return d;
}

Error apply(DeltaCmd cmd, Ptr &ptr, Package &p) {
  ptr.p = &p;
  Error e = resolve_in_package(ptr);
  if (e != kOk) return e;
  switch (cmd) {
    case DeltaCmd::Reorder:
      if (!ptr.complete || ptr.s < 0) return kErrNotFound;
      return op_reorder(p, size_t(ptr.s),
                        static_cast<int>(std::strtoul(ptr.value.c_str(), nullptr, 10)), false);
    case DeltaCmd::Rename:
      return op_rename(ptr, false);
    case DeltaCmd::Remove:
      return op_delete(ptr, false);
    case DeltaCmd::ListAdd:
      return op_add_list(ptr, false);
    case DeltaCmd::ListDel:
      return op_del_list(ptr, false);
    case DeltaCmd::Add:
      e = op_set(ptr, false);
      // The line carries the generated name, so op_set creates the section as a named one; the
      // flag is put back here so that an export can leave the name out.
      if (e == kOk && !ptr.has_option && ptr.s >= 0) ptr.sec()->anonymous = true;
      return e;
    case DeltaCmd::Change:
      return op_set(ptr, false);
  }
  return kErrUnknown;
}

}  // namespace

bool parse_config_text(std::string_view text, Package &p, bool strict, ParseError &err,
                       const std::function<void(const ParseError &)> &on_soft_error) {
  // A NUL byte would silently cut the line it is in; refuse the file.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    size_t line_start = text.rfind('\n', nul);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    err.reason = "NUL byte in input";
    err.line = 1;
    for (size_t i = 0; i < line_start; ++i)
      if (text[i] == '\n') err.line++;
    err.byte = nul - line_start;
    return false;
  }
  ConfigParser parser(text, p, strict);
  while (!parser.at_end()) {
    parser.begin_line();
    if (!parser.ch(0)) continue;
    parser.parse_line();
    if (!parser.failed()) continue;
    if (strict) {
      // Sections and options read before the error stay in p.
      err = parser.error();
      return false;
    }
    if (on_soft_error) on_soft_error(parser.error());
  }
  return true;
}

int apply_delta_text(std::string_view text, Package &p) {
  DeltaReader reader(text);
  int changes = 0;
  while (!reader.at_end()) {
    reader.begin_line();
    if (!reader.ch(0)) continue;
    DeltaCmd cmd;
    Ptr ptr;
    if (!reader.parse_tuple(cmd, ptr) || ptr.package != p.data.name) continue;
    p.saved_delta.push_back(to_delta(cmd, ptr));
    // kOk also covers edits that alter nothing, such as setting an equal value, so these are
    // counted too.
    if (apply(cmd, ptr, p) == kOk) changes++;
  }
  return changes;
}

bool read_delta_lines(std::string_view text, std::vector<Delta> &out) {
  DeltaReader reader(text);
  while (!reader.at_end()) {
    reader.begin_line();
    if (!reader.ch(0)) continue;
    DeltaCmd cmd;
    Ptr ptr;
    // Changes from earlier lines stay in out. Package names in the lines are neither compared nor
    // passed on.
    if (!reader.parse_tuple(cmd, ptr)) return false;
    out.push_back(to_delta(cmd, ptr));
  }
  return true;
}

}  // namespace portelect::uci
