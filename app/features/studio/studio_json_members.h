#pragma once

#include <QString>

#include "app/core/json/json.h"

namespace vorlix::studio_json {

// A key of a map as the story workflow reads its records: anything but a map has no keys, and a
// missing key reads as null.
inline const Json& member(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  const auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// A text field; anything but a string reads as "".
inline QString text(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

}  // namespace vorlix::studio_json
