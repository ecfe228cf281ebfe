// json-c objects owned by RAII, and parsing of text that came from outside.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <memory>
#include <string>

namespace portelect {

struct JsonPut {
  void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Parses len bytes of text as one JSON value. Null on a syntax error, on
// incomplete text and on nesting deeper than the parser's limit (32 levels).
JsonPtr parse_json(const char *text, size_t len);
inline JsonPtr parse_json(const std::string &text) { return parse_json(text.data(), text.size()); }

// Parses a status reply: like parse_json, but a container nested deeper than
// the parser's limit reads as null instead of failing the whole text, so a
// deep member the daemon never reads cannot hide those it does.
JsonPtr parse_json_reply(const char *text, size_t len);

// The member key of obj when obj is an object and the member a string, else null.
const char *json_string_member(json_object *obj, const char *key);

}  // namespace portelect
