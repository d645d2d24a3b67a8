#include "app/core/json/json_read.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorlix::json_read {
namespace {

const Json& emptyObject() {
  static const Json value = Json::object();
  return value;
}

const Json& emptyArray() {
  static const Json value = Json::array();
  return value;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

std::optional<QString> stringOnly(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

std::optional<QString> stringOrNumber(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number()) return QString::fromStdString(value.dump());
  return std::nullopt;
}

QString textOfFirstString(const Json& object, std::initializer_list<const char*> keys,
                          const QString& fallback) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && v->is_string()) return jsonToQString(*v);
  }
  return fallback;
}

QString textOfFirstPresent(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = firstPresent(object, keys);
  return v && v->is_string() ? jsonToQString(*v) : QString(QLatin1String(""));
}

std::optional<QString> optionalTextOfFirstPresent(const Json& object,
                                                  std::initializer_list<const char*> keys) {
  const Json* v = firstPresent(object, keys);
  if (!v) return std::nullopt;
  return stringOnly(*v);
}

std::optional<QString> textForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return jsonToQString(value);
  return encodeJson(value);
}

std::optional<QString> textFormOfFirstPresent(const Json& object,
                                              std::initializer_list<const char*> keys) {
  const Json* v = firstPresent(object, keys);
  if (!v) return std::nullopt;
  return textForm(*v);
}

QString textOrNumberOfFirst(const Json& object, std::initializer_list<const char*> keys,
                            const QString& fallback) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (!v) continue;
    if (auto text = stringOrNumber(*v)) return *text;
  }
  return fallback;
}

std::optional<double> numberLenient(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double d = jsonToQString(value).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<qint64> integerLenient(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Casting a double outside qint64's range is undefined; such a value is no integer here.
    // 2^63 itself is exactly representable and already out of range, hence the strict bound.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isfinite(d) && std::floor(d) == d && d >= -kLimit && d < kLimit) {
      return static_cast<qint64>(d);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    bool ok = false;
    const qint64 n = jsonToQString(value).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<double> numberOfFirst(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (!v) continue;
    if (auto n = numberLenient(*v)) return n;
  }
  return std::nullopt;
}

std::optional<qint64> integerOfFirst(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (!v) continue;
    if (auto n = integerLenient(*v)) return n;
  }
  return std::nullopt;
}

bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool truthyLenient(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (value.is_string()) {
    const QString t = jsonToQString(value).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
  }
  return false;
}

bool isTrueOfFirst(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = firstPresent(object, keys);
  return v && isTrue(*v);
}

bool isTrueOrTrueText(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return jsonToQString(value).trimmed().toLower() == QLatin1String("true");
  return false;
}

QDateTime parseIsoDateTime(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
      "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
      "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return {};
  int ms = 0;
  if (const QString fraction = m.captured(7); !fraction.isEmpty()) {
    ms = (fraction + QStringLiteral("00")).left(3).toInt();
  }
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  if (!time.isValid()) return {};
  if (m.captured(8).isEmpty()) {
    const QDateTime local(date, time, Qt::LocalTime);
    return local.isValid() ? local.toUTC() : QDateTime();
  }
  int offsetSeconds = 0;
  if (!m.captured(9).isEmpty()) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (minutes > 59) return {};
    offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<QDateTime> isoDateTimeOrNone(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = jsonToQString(value);
  if (text.isEmpty()) return std::nullopt;
  const QDateTime parsed = parseIsoDateTime(text);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

const Json& objectOr(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && v->is_object()) return *v;
  }
  return emptyObject();
}

const Json& arrayOr(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && v->is_array()) return *v;
  }
  return emptyArray();
}

QStringList stringList(const Json& array) {
  QStringList out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (item.is_string()) out.append(jsonToQString(item));
  }
  return out;
}

}  // namespace vorlix::json_read
