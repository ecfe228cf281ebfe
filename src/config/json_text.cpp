#include "src/config/json_text.h"

#include <cstdint>
#include <string>

namespace portelect {
namespace {
struct TokenerFree {
  void operator()(json_tokener *t) const { json_tokener_free(t); }
};

JsonPtr parse_json_ex(const char *text, size_t len, json_tokener_error *err) {
  *err = json_tokener_error_parse_eof;
  // An empty text is no value (the tokener would only wait for more).
  if (!text || len == 0 || len > static_cast<size_t>(INT32_MAX)) return nullptr;
  std::unique_ptr<json_tokener, TokenerFree> tok(json_tokener_new());
  if (!tok) return nullptr;
  JsonPtr obj(json_tokener_parse_ex(tok.get(), text, static_cast<int>(len)));
  // A bare number at the very end waits for a terminator: give it the NUL
  // that a C string would have.
  if (!obj && json_tokener_get_error(tok.get()) == json_tokener_continue)
    obj.reset(json_tokener_parse_ex(tok.get(), "", 1));
  *err = json_tokener_get_error(tok.get());
  if (*err != json_tokener_success) return nullptr;
  return obj;
}

// The text with every container that would take the nesting of values past
// max_depth replaced by null (json-c counts the values, so a container at
// that depth would still hold one too many). One pass with a counter:
// nothing is built, however deep the text. Syntax errors are copied through
// for the parser to find.
std::string with_deep_values_nulled(const char *text, size_t len, int max_depth) {
  std::string out;
  out.reserve(len);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool skipping = false;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == max_depth) {
        skipping = true;
        out += "null";
      }
    } else if (c == ']' || c == '}') {
      if (depth-- == max_depth) {
        skipping = false;
        continue;
      }
    }
    if (!skipping) out += c;
  }
  return out;
}

}  // namespace

JsonPtr parse_json(const char *text, size_t len) {
  json_tokener_error err;
  return parse_json_ex(text, len, &err);
}

JsonPtr parse_json_reply(const char *text, size_t len) {
  json_tokener_error err;
  JsonPtr obj = parse_json_ex(text, len, &err);
  if (obj || err != json_tokener_error_depth) return obj;
  std::string shallow = with_deep_values_nulled(text, len, JSON_TOKENER_DEFAULT_DEPTH);
  return parse_json_ex(shallow.data(), shallow.size(), &err);
}

const char *json_string_member(json_object *obj, const char *key) {
  json_object *member = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object)) return nullptr;
  if (!json_object_object_get_ex(obj, key, &member)) return nullptr;
  if (!json_object_is_type(member, json_type_string)) return nullptr;
  return json_object_get_string(member);
}

}  // namespace portelect
