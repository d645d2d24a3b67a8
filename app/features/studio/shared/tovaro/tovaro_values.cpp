/*
 * Turns loosely typed JSON into references, row pointers and integers that callers can use without
 * testing each step, and builds maps without needless copies of their values. A failed lookup
 * gives a null value, so lookups can be nested: a gap at one level reads as null at the levels
 * below. The results point into the caller's document and hold only while it lives and is not
 * changed.
 */
#include "app/features/studio/shared/tovaro/tovaro_values.h"

#include <limits>

#include "app/core/errors.h"

namespace vorlix::tovaro {
namespace {

const Json& nullValue() {
  static const Json value;
  return value;
}

}  // namespace

const Json& field(const Json& object, const char* key) {
  if (!object.is_object()) return nullValue();
  auto it = object.find(key);
  return it == object.end() ? nullValue() : *it;
}

const Json& field(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullValue();
  auto it = object.find(key);
  return it == object.end() ? nullValue() : *it;
}

std::vector<const Json*> rowsOf(const Json& list) {
  std::vector<const Json*> rows;
  if (!list.is_array()) return rows;
  rows.reserve(list.size());
  for (const Json& element : list) {
    if (element.is_object()) rows.push_back(&element);
  }
  return rows;
}

std::optional<qint64> integerValue(const Json& value) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // reading 2^63 as int64_t would give a negative number.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(n > max ? max : n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool plainEquals(const Json& a, const Json& b) {
  if (a.is_structured() || b.is_structured()) return false;
  if (a.is_number() && b.is_number()) return a == b;
  return a.type() == b.type() && a == b;
}

Json objectWithRoom(std::size_t size) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(size);
  return object;
}

void makeRoom(Json& object, std::size_t extra) {
  if (!object.is_object()) return;
  auto& entries = object.get_ref<Json::object_t&>();
  if (entries.capacity() >= entries.size() + extra) return;
  Json::object_t grown;
  grown.reserve(entries.size() + extra);
  // The const keys are copied and the values moved; the base container's emplace_back skips the
  // map's key search.
  for (auto& entry : entries) grown.Json::object_t::Container::emplace_back(entry.first, std::move(entry.second));
  entries.swap(grown);
}

// A key that is already present would be stored twice, and a lookup would find the first.
void append(Json& object, std::string_view key, Json value) {
  object.get_ref<Json::object_t&>().Json::object_t::Container::emplace_back(std::string(key), std::move(value));
}

void typeError(const char* key, const char* expected) {
  throw FormatException(QStringLiteral("Invalid Tovaro data: \"%1\" is not %2")
                            .arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

}  // namespace vorlix::tovaro
