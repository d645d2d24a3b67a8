#pragma once

#include <QString>

#include "app/core/json/json.h"

namespace vorlix {

// encodeJson's text with two-space indentation: one member or element per line, ": " after
// each key, empty maps and lists as "{}" and "[]"; the same escapes and numbers.
QString encodeJsonIndented(const Json& value);

}  // namespace vorlix
