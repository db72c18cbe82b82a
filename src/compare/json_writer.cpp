// JSON as text, each scalar formatted by nlohmann, containers laid out here.
#include "compare/json_writer.h"

#include <nlohmann/json.hpp>

namespace hingefit {

namespace {

template <typename T>
void write_scalar(JsonWriter* w, const T& value) {
  w->text += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void json_value(JsonWriter* w, std::nullptr_t) { w->text += "null"; }
void json_value(JsonWriter* w, bool value) { w->text += value ? "true" : "false"; }
void json_value(JsonWriter* w, int value) { w->text += std::to_string(value); }
void json_value(JsonWriter* w, long value) { w->text += std::to_string(value); }
void json_value(JsonWriter* w, long long value) { w->text += std::to_string(value); }
void json_value(JsonWriter* w, unsigned long value) { w->text += std::to_string(value); }
void json_value(JsonWriter* w, unsigned long long value) { w->text += std::to_string(value); }
// NaN and the infinities come out as null, since JSON has no number for them.
void json_value(JsonWriter* w, double value) { write_scalar(w, value); }
void json_value(JsonWriter* w, const std::string& value) { write_scalar(w, value); }
// The pointer must not be null, as a std::string is built from it.
void json_value(JsonWriter* w, const char* value) { write_scalar(w, std::string(value)); }

// Needs an open container, because back() on an empty has_items is undefined; a top-level value is
// written without this call.
void json_begin_item(JsonWriter* w) {
  if (w->has_items.back()) w->text += ',';
  if (!w->compact) {
    w->text += '\n';
    // Two spaces per open container: an item of an array inside an object gets 4.
    w->text.append(2 * w->has_items.size(), ' ');
  }
  w->has_items.back() = true;
}

void json_open(JsonWriter* w, char bracket) {
  w->text += bracket;
  w->has_items.push_back(false);
}

void json_close(JsonWriter* w, char bracket) {
  // Read before the pop, after which back() would be the parent's flag.
  const bool had_items = w->has_items.back();
  w->has_items.pop_back();
  if (had_items && !w->compact) {
    w->text += '\n';
    // The size is now one less, so closing the second level indents by 2, not 4.
    w->text.append(2 * w->has_items.size(), ' ');
  }
  w->text += bracket;
}

// The value must follow directly: another json_begin_item would put a comma after the colon.
void json_key(JsonWriter* w, const char* key) {
  json_begin_item(w);
  json_value(w, key);
  w->text += w->compact ? ":" : ": ";
}

}  // namespace hingefit
