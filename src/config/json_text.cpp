#include "src/config/json_text.h"

#include <cstdint>

namespace portelect {
namespace {
struct TokenerFree {
  void operator()(json_tokener *t) const { json_tokener_free(t); }
};
}  // namespace

JsonPtr parse_json(const char *text, size_t len) {
  // An empty text is no value (the tokener would only wait for more).
  if (!text || len == 0 || len > static_cast<size_t>(INT32_MAX)) return nullptr;
  std::unique_ptr<json_tokener, TokenerFree> tok(json_tokener_new());
  if (!tok) return nullptr;
  JsonPtr obj(json_tokener_parse_ex(tok.get(), text, static_cast<int>(len)));
  // A bare number at the very end waits for a terminator: give it the NUL
  // that a C string would have.
  if (!obj && json_tokener_get_error(tok.get()) == json_tokener_continue)
    obj.reset(json_tokener_parse_ex(tok.get(), "", 1));
  if (json_tokener_get_error(tok.get()) != json_tokener_success) return nullptr;
  return obj;
}

const char *json_string_member(json_object *obj, const char *key) {
  json_object *member = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object)) return nullptr;
  if (!json_object_object_get_ex(obj, key, &member)) return nullptr;
  if (!json_object_is_type(member, json_type_string)) return nullptr;
  return json_object_get_string(member);
}

}  // namespace portelect
