#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vorlix {

// The one JSON type for wire and stored data: keeps key order, tells integers from decimals.
using Json = nlohmann::ordered_json;

// Compact text as the platform's peers write it: no spaces, key order kept, "/" unescaped,
// non-ASCII as is, short escapes for \b \f \n \r \t, other control characters and unpaired
// surrogates as lower-case \u escapes, integers without a point, a whole double as "1.0".
// Everything hashed, compared or stored goes through here.
QString encodeJson(const Json& value);
QByteArray encodeJsonUtf8(const Json& value);

// Parses any JSON text, including a top-level scalar. Throws FormatException on bad input.
Json parseJson(const QByteArray& text);
std::optional<Json> tryParseJson(const QByteArray& text);

// Text <-> JSON strings. An unpaired surrogate survives the round trip (and is written by
// encodeJson as its \udxxx escape) instead of becoming a replacement character.
Json jsonString(const QString& text);
QString jsonToQString(const std::string& utf8);
inline QString jsonToQString(const Json& value) {
  return value.is_string() ? jsonToQString(value.get_ref<const std::string&>()) : QString();
}

// Deep equality that ignores key order (ordered_json's == does not).
bool jsonDeepEquals(const Json& a, const Json& b);

}  // namespace vorlix
