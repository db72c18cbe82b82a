// JSON as text, written straight into a string: the one way the compare library
// writes JSON (the result document, the page's view data, batch summaries).
//
// A tree of nlohmann objects and arrays is not used on purpose: its destructor takes
// the tree apart through a working list it allocates, and when memory runs out that
// allocation throws inside a destructor, which ends the process instead of failing.
// nlohmann formats each single value (numbers, strings with their escapes), so that
// figures read and print as any JSON reader expects; a scalar's tree holds no
// container and its destruction allocates nothing. Running out of memory here is a
// std::bad_alloc for the caller to turn into a failure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

/// The text so far, and for each container still open whether it has an item yet.
/// Indented: laid out as nlohmann's dump(2); compact: as its dump(-1).
struct JsonWriter {
  std::string text;
  std::vector<bool> has_items;
  BOOL compact = FALSE;
};

void json_value(JsonWriter* w, std::nullptr_t);
void json_value(JsonWriter* w, bool value);
void json_value(JsonWriter* w, int value);
void json_value(JsonWriter* w, long value);
void json_value(JsonWriter* w, long long value);
void json_value(JsonWriter* w, unsigned long value);
void json_value(JsonWriter* w, unsigned long long value);
void json_value(JsonWriter* w, double value);
/// A byte that is not UTF-8 becomes U+FFFD rather than an error, so that a document
/// holding a file name can always be written.
void json_value(JsonWriter* w, const std::string& value);
void json_value(JsonWriter* w, const char* value);

/// The comma, newline and indentation before the next item of the open container.
void json_begin_item(JsonWriter* w);
/// '{' or '['.
void json_open(JsonWriter* w, char bracket);
/// '}' or ']'; an empty container stays on one line ("[]", "{}").
void json_close(JsonWriter* w, char bracket);
/// "key": before a member's value.
void json_key(JsonWriter* w, const char* key);

/// "key": value, as one member of the open object.
template <typename T>
void json_member(JsonWriter* w, const char* key, const T& value) {
  json_key(w, key);
  json_value(w, value);
}

/// A list of values as an array.
template <typename T>
void json_list(JsonWriter* w, const std::vector<T>& values) {
  json_open(w, '[');
  for (const T& value : values) {
    json_begin_item(w);
    json_value(w, value);
  }
  json_close(w, ']');
}

/// An array of n objects, the members of object i written by write_members(i).
template <typename F>
void json_object_list(JsonWriter* w, size_t n, F write_members) {
  json_open(w, '[');
  for (size_t i = 0; i < n; i++) {
    json_begin_item(w);
    json_open(w, '{');
    write_members(i);
    json_close(w, '}');
  }
  json_close(w, ']');
}

/// Three numbers as an array.
template <typename T>
void json_triple(JsonWriter* w, const T* values) {
  json_open(w, '[');
  for (int c = 0; c < 3; c++) {
    json_begin_item(w);
    json_value(w, static_cast<double>(values[c]));
  }
  json_close(w, ']');
}

}  // namespace hingefit
