// A small reader of /bin/sh word rules for the fuzz and soak tests: splits a simple
// command line into its words after quote removal and reports any character
// that the shell would act on (operators, expansions, globbing, comments)
// standing outside quotes.
#pragma once

#include <string>
#include <vector>

namespace portelect::test {

struct ShWords {
  std::vector<std::string> words;
  bool ok = true;  // false: unterminated quote or an unquoted special character
};

inline bool sh_special(char c) {
  switch (c) {
    case '|':
    case '&':
    case ';':
    case '<':
    case '>':
    case '(':
    case ')':
    case '$':
    case '`':
    case '*':
    case '?':
    case '[':
    case '#':
    case '~':
    case '\n':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

inline ShWords sh_split(const std::string &line) {
  ShWords r;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) r.words.push_back(word), word.clear(), in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return r.ok = false, r;
      word.append(line, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      // Inside double quotes a backslash escapes only $ ` " \ and newline,
      // and $ and ` still expand.
      for (++i;; ++i) {
        if (i >= line.size()) return r.ok = false, r;
        char d = line[i];
        if (d == '"') break;
        if (d == '$' || d == '`') r.ok = false;
        if (d == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' ||
             line[i + 1] == '\\' || line[i + 1] == '\n')) {
          if (line[i + 1] != '\n') word.push_back(line[i + 1]);
          ++i;
          continue;
        }
        word.push_back(d);
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return r.ok = false, r;
      if (line[i + 1] != '\n') word.push_back(line[i + 1]);
      ++i;
    } else {
      if (sh_special(c)) r.ok = false;
      word.push_back(c);
    }
  }
  if (in_word) r.words.push_back(word);
  return r;
}

}  // namespace portelect::test
