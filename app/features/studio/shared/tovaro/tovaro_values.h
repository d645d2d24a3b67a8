#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json/json.h"

// Small readers shared by the short-drama document files. They never copy: a value that is
// missing, or a container of the wrong kind, reads as a shared null, empty map or empty list.
namespace vorlix::tovaro {

// The value under `key` when `object` is an object that has it; null otherwise.
const Json& field(const Json& object, const char* key);
const Json& field(const Json& object, const std::string& key);

// The object elements of a list, in order; nothing for anything else.
std::vector<const Json*> rowsOf(const Json& list);

// A JSON integer as a number (unsigned values beyond the range are clamped); none otherwise.
std::optional<qint64> integerValue(const Json& value);

// Equality of two plain values as the web peers compare them: numbers by value, strings by
// content, null only with null. Two containers are never plainly equal.
bool plainEquals(const Json& a, const Json& b);

// Building maps of large documents. A map's entries are pairs with a const key, which a growing
// vector copies, values and all, instead of moving: give a map its room before it grows, and
// append keys known to be new without the map's own key search (a linear scan).
Json objectWithRoom(std::size_t size);
void makeRoom(Json& object, std::size_t extra);  // moves the entries into a larger store
void append(Json& object, std::string_view key, Json value);

// A value of the wrong type in a document or reply.
[[noreturn]] void typeError(const char* key, const char* expected);

}  // namespace vorlix::tovaro
