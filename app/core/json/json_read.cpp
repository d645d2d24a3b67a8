/*
 * Turns values from loosely shaped JSON records into Qt and C++ types, answering a wrong kind, an
 * absent key or unreadable text with a fallback, an empty value or no value. Readers that take a
 * list of keys look them up through member; some settle on the first non-null value, others go on
 * until one converts. Text holding a number is trimmed, checked for ASCII and handed to
 * parseIntegerLiteral, parseRealLiteral or both, and the reader groups then differ in how they
 * truncate, round or clamp. Readers that return a Json pointer or reference point into their
 * argument or at a constant function-local static, so the argument must outlive the result.
 */
#include "app/core/json/json_read.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/core/text/white_space.h"

namespace vorlix::json_read {
namespace {

// A static rather than a temporary, because objectOr returns it by reference and the caller may
// hold on to it.
const Json& emptyObject() {
  static const Json value = Json::object();
  return value;
}

const Json& emptyArray() {
  static const Json value = Json::array();
  return value;
}

// Null means "no such key" or "not an object". A key whose value is JSON null still yields a
// pointer, so callers that treat the two alike must test is_null themselves.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Skips JSON null as if the key were absent: for {"a":null,"b":2} and the keys a, b it returns the
// 2. The order of the keys is their priority, and the type of the value found is not looked at.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

// The reference form of firstPresent. The shared null stands in for "nothing found", so the result
// can be passed straight to a reader that takes a Json.
const Json& firstPresentOrNull(const Json& object, std::initializer_list<const char*> keys) {
  static const Json none;
  const Json* found = firstPresent(object, keys);
  return found ? *found : none;
}

const Json& memberOrNull(const Json& value, const char* key) {
  static const Json none;
  if (!value.is_object()) return none;
  const auto it = value.find(key);
  return it == value.end() ? none : *it;
}

std::optional<QString> stringOnly(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

// Numbers keep their JSON spelling: 12 gives "12" and 12.0 gives "12.0". Booleans, null, lists and
// maps give nothing.
std::optional<QString> stringOrNumber(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number()) return QString::fromStdString(value.dump());
  return std::nullopt;
}

// Goes past values that are not strings, so {"a":5,"b":"x"} with the keys a, b gives "x". An empty
// string counts as found and does not lead to the fallback.
QString textOfFirstString(const Json& object, std::initializer_list<const char*> keys,
                          const QString& fallback) {
  for (const char* key : keys) {
    const Json* v = member(object, key);
    if (v && v->is_string()) return jsonToQString(*v);
  }
  return fallback;
}

// Settles on the first non-null value, whatever its type: {"a":5,"b":"x"} with the keys a, b gives
// empty text, where textOfFirstString would go on to "x".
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

// A string comes back bare, without quotes or escapes; any other value that is not null comes back
// as its compact JSON text. The result is therefore empty for null alone.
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

// Goes on past null, booleans, lists and maps until a string or a number turns up.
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

// Accepts whole values only and does not clamp: 12.0 gives 12, 12.5 gives nothing. Text must be a
// plain decimal integer, so "12.0" gives nothing either.
std::optional<qint64> integerLenient(const Json& value) {
  // Must come before the is_number_integer test, which is also true for unsigned values; there a
  // value above the qint64 maximum would wrap to a negative one.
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

// A value that does not convert does not end the search: {"a":"x","b":"3"} with the keys a, b
// gives 3.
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

// Among numbers only exactly 1 is true, so 2 is false. Text is trimmed and compared without regard
// to case: " TRUE " and "1" are true.
bool truthyLenient(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (value.is_string()) {
    const QString t = jsonToQString(value).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
  }
  return false;
}

// The first non-null value decides alone: if it is false or not a boolean the answer is false,
// even when a later key holds true.
bool isTrueOfFirst(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = firstPresent(object, keys);
  return v && isTrue(*v);
}

// Narrower than truthyLenient: the number 1 and the text "1" are both false here.
bool isTrueOrTrueText(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return jsonToQString(value).trimmed().toLower() == QLatin1String("true");
  return false;
}

// Reads dashed or compact dates with an optional time and zone, and returns UTC. Text without a
// zone is taken as local time, so its result depends on the machine's time zone. Anything that
// does not match or names an impossible date or time gives an invalid QDateTime.
QDateTime parseIsoDateTime(const QString& text) {
  // Groups: 1 to 3 year, month, day; 4 to 6 hour, minute, second; 7 fraction; 8 the whole zone; 9
  // to 11 offset sign, hours, minutes. The code below picks them by number, so a new capturing
  // group would shift them.
  static const QRegularExpression pattern(QStringLiteral(
      "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
      "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
      "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  // The pattern checks digits only; QDate turns down dates such as 2023-02-30.
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return {};
  int ms = 0;
  if (const QString fraction = m.captured(7); !fraction.isEmpty()) {
    // Padding then cutting gives exactly three digits: "5" becomes "500", 500 ms, and "1239"
    // becomes "123900", then "123". Further digits are dropped, not rounded.
    ms = (fraction + QStringLiteral("00")).left(3).toInt();
  }
  // Groups that did not take part are empty and toInt makes them 0, so a date alone means midnight
  // and "10:30" means 10:30:00.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  if (!time.isValid()) return {};
  if (m.captured(8).isEmpty()) {
    const QDateTime local(date, time, Qt::LocalTime);
    return local.isValid() ? local.toUTC() : QDateTime();
  }
  int offsetSeconds = 0;
  // Group 9 is empty for "Z", which leaves the offset at 0.
  if (!m.captured(9).isEmpty()) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (minutes > 59) return {};
    offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  // An offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 has offset
  // 7200 and becomes 10:00 UTC.
  return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

// Turns the invalid QDateTime of parseIsoDateTime into "no value". The text is not trimmed, so a
// leading blank makes it unreadable.
std::optional<QDateTime> isoDateTimeOrNone(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = jsonToQString(value);
  if (text.isEmpty()) return std::nullopt;
  const QDateTime parsed = parseIsoDateTime(text);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

// Goes past values of another type, unlike firstPresent. An empty object that is present is
// returned as found.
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

// Elements that are not strings are left out, so positions in the result need not match those in
// the array. Empty strings stay.
QStringList stringList(const Json& array) {
  QStringList out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (item.is_string()) out.append(jsonToQString(item));
  }
  return out;
}


// ---- Lenient record readers ------------------------------------------------------------------

namespace {

// U+FEFF, the byte order mark, is no space to QChar::isSpace and has to be named.
bool isNumberBlank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// Returns a view into the caller's characters without copying, so the text behind it must stay
// alive while the view is used. Text made up of blanks gives an empty view.
QStringView trimNumberText(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isNumberBlank(text[begin])) ++begin;
  while (end > begin && isNumberBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Sign, then digits or "0x" and hex digits; nothing when it is not that or does not fit.
std::optional<qint64> parseIntegerLiteral(const std::string& text) {
  static const QRegularExpression pattern(
      QStringLiteral("^[+-]?(?:[0-9]+|0[xX][0-9a-fA-F]+)$"));
  // The match also guarantees at least one character, which the text[0] reads below rely on.
  if (!pattern.match(QString::fromLatin1(text)).hasMatch()) return std::nullopt;
  std::size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') at = 1;
  int base = 10;
  // std::from_chars does not take a "0x" prefix even in base 16, so it is stepped over here:
  // "-0x1F" is read from "1F" and gives -31.
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  // Unsigned, so that it can hold 2^63, the magnitude of the smallest qint64, which has no
  // positive qint64 counterpart.
  std::uint64_t magnitude = 0;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, magnitude, base);
  if (error != std::errc() || end != last) return std::nullopt;
  constexpr std::uint64_t maxPositive = std::numeric_limits<qint64>::max();
  if (negative) {
    // Negative values reach one further than positive ones. For "-9223372036854775808" the
    // magnitude is maxPositive + 1 and the minimum is returned directly, since casting first and
    // negating afterwards would not fit.
    if (magnitude > maxPositive + 1) return std::nullopt;
    return magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min()
                                        : -static_cast<qint64>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<qint64>(magnitude);
}

// Sign, then digits with an optional point and fraction (or a point and a fraction) and an
// optional exponent, or "NaN" or "Infinity". Too large a value is an infinity, too small 0.
std::optional<double> parseRealLiteral(const std::string& text) {
  // "5.", ".5" and "1e5" match; a lone "." and hex digits do not. "NaN" and "Infinity" must be
  // spelled in exactly this case.
  static const QRegularExpression pattern(QStringLiteral(
      "^[+-]?(?:(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|NaN|Infinity)$"));
  if (!pattern.match(QString::fromLatin1(text)).hasMatch()) return std::nullopt;
  const bool negative = text[0] == '-';
  // std::from_chars turns down a leading "+", so the sign is taken off here and multiplied back
  // in, which also keeps the minus of "-0".
  const std::string body = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
  const double sign = negative ? -1.0 : 1.0;
  if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (body == "Infinity") return sign * std::numeric_limits<double>::infinity();
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars reports too large and too small alike and leaves value untouched, so the direction
  // has to be worked out from the text.
  if (error == std::errc::result_out_of_range) {
    // Which way it left the range: the decimal exponent of the first significant digit.
    const std::size_t e = body.find_first_of("eE");
    const std::string mantissa = body.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
      const std::string digits = body.substr(e + 1);
      const char* from = digits.data() + (digits[0] == '+' ? 1 : 0);
      std::from_chars(from, digits.data() + digits.size(), exponent);  // saturates below
      // An exponent too long for long long leaves exponent at 0. If it has a non-zero digit, the
      // int limit of the right sign replaces it, which leaves room to add order without overflow.
      if (exponent == 0 && digits.find_first_not_of("+-0") != std::string::npos) {
        exponent = digits[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
      }
    }
    // order is the power of ten for which the mantissa reads as 0.d... times 10^order. "123.4" has
    // its point at 3 and first digit at 0, giving 3; "0.05" has them at 1 and 3, giving 1 - 3 + 1
    // = -1.
    const std::size_t point = mantissa.find('.');
    const std::size_t significant = mantissa.find_first_not_of("0.");
    long long order = 0;
    if (significant != std::string::npos) {
      const long long pointAt = point == std::string::npos ? static_cast<long long>(mantissa.size())
                                                           : static_cast<long long>(point);
      const long long digitAt = static_cast<long long>(significant);
      order = digitAt < pointAt ? pointAt - digitAt : pointAt - digitAt + 1;
    }
    // Only values far beyond either end of double's range get here, so the sign of the sum is
    // enough: "1e400" gives 1 + 400 and infinity, "0.001e-400" gives -2 - 400 and zero. A mantissa
    // of zeros counts as zero.
    const bool overflow = significant != std::string::npos && order + exponent > 0;
    return overflow ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  if (error != std::errc()) return std::nullopt;
  return sign * value;
}

constexpr double kLargestInstantMs = 8.64e15;

}  // namespace

// Tries the integer form first, so "12" stays an integer and "12.0" becomes a real. Decimal digits
// too long for qint64 fall through to the real form and lose exactness; hex of that size matches
// no real and gives nothing.
std::optional<Json> parseNumber(QStringView text) {
  const QStringView trimmed = trimNumberText(text);
  if (trimmed.isEmpty()) return std::nullopt;
  for (QChar c : trimmed) {
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  const std::string latin = trimmed.toLatin1().toStdString();
  if (const auto integer = parseIntegerLiteral(latin)) return Json(*integer);
  if (const auto real = parseRealLiteral(latin)) return Json(*real);
  return std::nullopt;
}

// Keeps the kind of number: a JSON number is returned unchanged, and text yields an integer or a
// real as parseNumber decides. Everything else is the integer 0, so the result is a number in
// every case.
Json numberValue(const Json& value) {
  if (value.is_number()) return value;
  if (value.is_string()) {
    if (auto parsed = parseNumber(jsonToQString(value))) return *parsed;
  }
  return Json(0);
}

double numberValueAsDouble(const Json& value) { return numberValue(value).get<double>(); }

// Tells "no number" from 0, which numberValue cannot. Text such as "NaN" or "Infinity" passes
// through as that value.
std::optional<double> nullableNum(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto parsed = parseNumber(jsonToQString(value))) return parsed->get<double>();
  }
  return std::nullopt;
}

// Does not trim: a single blank is kept as text. trimmedNullableText treats it as missing.
std::optional<QString> nullableString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  QString text = jsonToQString(value);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Takes ISO text or a number since the epoch. Numeric text such as "1700000000" goes to the ISO
// reader, not to the number branch.
std::optional<QDateTime> dateValue(const Json& value) {
  if (value.is_string()) return isoDateTimeOrNone(value);
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  // Numbers above 100000000000 are taken as milliseconds, the rest as seconds: 1700000000000 is
  // used as is and 1700000000 is multiplied to the same instant. Negative numbers are therefore
  // seconds in every case.
  const double ms = std::trunc(number > 100000000000.0 ? number : number * 1000.0);
  // Also keeps the cast to qint64 below within range.
  if (std::fabs(ms) > kLargestInstantMs) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

Json mapValue(const Json& value) { return value.is_object() ? value : Json::object(); }

// Keeps the objects and drops every other element, so the result may be shorter than the input.
Json listValue(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

// ---- end of the lenient record readers -------------------------------------------------------


// ---- Trimming record readers -----------------------------------------------------------------

namespace {

QString trimmedString(const Json& value) { return jsonToQString(value).trimmed(); }

// Expects a JSON number. Drops the fraction toward zero, 2.9 to 2 and -2.9 to -2, and holds values
// outside qint64 at its nearest limit; NaN becomes 0.
qint64 truncatedInteger(const Json& number) {
  if (number.is_number_integer()) {
    if (number.is_number_unsigned()) {
      const auto unsignedValue = number.get<std::uint64_t>();
      constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
      return unsignedValue > maxPositive ? std::numeric_limits<qint64>::max()
                                         : static_cast<qint64>(unsignedValue);
    }
    return number.get<qint64>();
  }
  const double real = std::trunc(number.get<double>());
  if (std::isnan(real)) return 0;
  // As a double this literal is 2^63, one above the largest qint64, so ">=" catches precisely the
  // values whose cast would be undefined. Infinities end up in these two branches as well.
  if (real >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (real <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(real);
}

// The text an integer reader sees for a value that is no number.
QString integerTextForm(const Json& value) {
  // Booleans, lists and maps become text such as "true" or "[5]", which no number pattern accepts,
  // so they read as "no number".
  if (value.is_string()) return jsonToQString(value);
  return encodeJson(value);
}

}  // namespace

// Text of blanks alone counts as missing and gives the fallback.
QString trimmedTextOr(const Json& value, const QString& fallback) {
  if (!value.is_string()) return fallback;
  const QString text = trimmedString(value);
  return text.isEmpty() ? fallback : text;
}

std::optional<QString> trimmedNullableText(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  QString text = trimmedString(value);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QString trimmedText(const Json& value) {
  return value.is_string() ? trimmedString(value) : QString(QLatin1String(""));
}

// Integer forms only, decimal or hex: unlike with parseNumber, "12.0" and "1e3" give nothing.
std::optional<qint64> parseIntegerText(QStringView text) {
  const QStringView trimmed = trimNumberText(text);
  if (trimmed.isEmpty()) return std::nullopt;
  for (QChar c : trimmed) {
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  return parseIntegerLiteral(trimmed.toLatin1().toStdString());
}

// Numbers and text are treated differently: 12.7 is truncated to 12, while "12.7" is no integer
// literal and gives 0.
qint64 intValue(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_number()) return truncatedInteger(value);
  return parseIntegerText(integerTextForm(value)).value_or(0);
}

std::optional<qint64> nullableIntValue(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return truncatedInteger(value);
  return parseIntegerText(integerTextForm(value));
}

std::optional<double> nullableDoubleValue(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  // Held in a named variable because trimmed is only a view into it.
  const QString text = integerTextForm(value);
  const QStringView trimmed = trimNumberText(text);
  if (trimmed.isEmpty()) return std::nullopt;
  for (QChar c : trimmed) {
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  return parseRealLiteral(trimmed.toLatin1().toStdString());
}

// Elements that are not strings are kept as compact JSON text, 5 as "5", whereas stringList drops
// them. Nulls and blank texts are left out.
QStringList trimmedTextList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_null()) continue;
    const QString text = (element.is_string() ? jsonToQString(element) : encodeJson(element)).trimmed();
    if (!text.isEmpty()) out.append(text);
  }
  return out;
}

QDateTime dateOrEpoch(const Json& value) {
  if (auto parsed = isoDateTimeOrNone(value)) return *parsed;
  return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

// ---- end of the trimming record readers ------------------------------------------------------

// ---- media readers -----------------------------------------------------------------------------

qint64 intValueOr(const Json& value, qint64 fallback) {
  // True for unsigned values too, hence the inner test: above the qint64 maximum the plain get
  // would wrap, so the result is held at that maximum.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      return std::numeric_limits<qint64>::max();
    }
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Infinities and NaN give the fallback here, where truncatedInteger clamps infinities and
    // turns NaN into 0.
    if (!std::isfinite(number)) return fallback;
    const double whole = std::trunc(number);
    if (whole >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (whole <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
  }
  if (value.is_string()) {
    const std::optional<Json> parsed = parseNumber(jsonToQString(value));
    // Text must be an integer: "12" and "0x1F" are read, while "12.0" and "12.5" give the
    // fallback, although the same values as JSON numbers are truncated.
    if (parsed && parsed->is_number_integer()) return parsed->get<qint64>();
  }
  return fallback;
}

namespace {

qint64 truncateClamped(double number) {
  const double whole = std::trunc(number);
  if (whole >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (whole <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(whole);
}

}  // namespace

// The finite test applies to text; a JSON number is returned as it stands.
std::optional<double> finiteNumber(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::optional<Json> parsed = parseNumber(jsonToQString(value));
    if (parsed && std::isfinite(parsed->get<double>())) return parsed->get<double>();
  }
  return std::nullopt;
}

qint64 truncatedInt(const Json& value) { return nullableTruncatedInt(value).value_or(0); }

std::optional<qint64> nullableTruncatedInt(const Json& value) {
  // Integers skip the way through double, which cannot hold every integer above 2^53 exactly. Text
  // does go through double, so "12.5" gives 12 here.
  if (value.is_number_integer()) return intValueOr(value);
  const std::optional<double> number = finiteNumber(value);
  if (!number) return std::nullopt;
  return truncateClamped(*number);
}

QStringList textFormList(const Json& value) {
  QStringList texts;
  if (!value.is_array()) return texts;
  // Each element gives one text, null as "null", so indexes match the input. textForm is empty for
  // null alone, which is ruled out before the dereference.
  for (const Json& element : value) texts.append(element.is_null() ? QStringLiteral("null") : *textForm(element));
  return texts;
}

// Works on the top level only: nulls inside nested maps and lists stay. The remaining keys keep
// their order.
Json objectWithoutNulls(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_null()) out[it.key()] = it.value();
  }
  return out;
}

// An element that is not an object becomes {} instead of being dropped, so length and positions
// are kept; listValue drops such elements.
Json objectListWithoutNulls(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& element : value) out.push_back(objectWithoutNulls(element));
  return out;
}

// ---- end of the media readers ----------------------------------------------------------------


// ---- Marketplace record readers ----------------------------------------------------------------

std::optional<QString> trimmedNullableString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // What counts as blank is decided by trimWhiteSpace here, not by QString::trimmed as in
  // trimmedNullableText.
  QString text = trimWhiteSpace(jsonToQString(value));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QStringList trimmedStringList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (!element.is_string()) continue;
    QString text = trimWhiteSpace(jsonToQString(element));
    if (!text.isEmpty()) out.append(std::move(text));
  }
  return out;
}

// Returns Json rather than double so that an integer stays an integer: "12" gives 12, not 12.0.
std::optional<Json> nullableNumber(const Json& value) {
  if (value.is_number()) return value;
  if (value.is_string()) return parseNumber(jsonToQString(value));
  return std::nullopt;
}

// ---- end of the marketplace record readers ----------------------------------------------------


// ---- value-over-base readers -----------------------------------------------------------------

QString stringCutOr(const Json& value, const QString& fallback, qsizetype maxLength) {
  if (!value.is_string()) return fallback;
  QString text = jsonToQString(value);
  // maxLength counts UTF-16 units, not bytes or visible characters. The fallback is not cut.
  if (text.size() > maxLength) text.truncate(maxLength);
  return text;
}

// Finite numbers are pulled to the nearest bound, 150 within 0 to 100 giving 100. Infinities and
// NaN give the fallback instead, and the fallback itself is not clamped.
double clampedNumberOr(const Json& value, double fallback, double min, double max) {
  if (!value.is_number()) return fallback;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return fallback;
  return std::min(std::max(number, min), max);
}

// The match is exact, with case and blanks counting.
QString choiceOr(const Json& value, const QStringList& allowed, const QString& fallback) {
  if (!value.is_string()) return fallback;
  const QString text = jsonToQString(value);
  return allowed.contains(text) ? text : fallback;
}

QString hexColorOr(const Json& value, const QString& fallback) {
  if (!value.is_string()) return fallback;
  const std::string& text = value.get_ref<const std::string&>();
  // The size counts UTF-8 bytes. A character outside ASCII fails the digit test below, so what
  // reaches fromLatin1 is pure ASCII; "#A1B2C3" comes back as "#a1b2c3".
  if (text.size() != 7 || text[0] != '#') return fallback;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return fallback;
  }
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

bool booleanOr(const Json& value, bool fallback) {
  return value.is_boolean() ? value.get<bool>() : fallback;
}

// ---- end of the value-over-base readers ------------------------------------------------------


// ---- strict number readers --------------------------------------------------------------------

qint64 numberTruncatedOr(const Json& value, qint64 fallback) {
  // Keeps text away from intValueOr, which would parse it: "12" gives the fallback here.
  if (!value.is_number()) return fallback;
  return intValueOr(value, fallback);
}

double numberOr(const Json& value, double fallback) {
  return value.is_number() ? value.get<double>() : fallback;
}

std::optional<double> numberOrNone(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

// ---- end of the strict number readers ------------------------------------------------------


// ---- rounding reader ------------------------------------------------------------------------------

qint64 roundedInt(const Json& value) {
  // A copy, so that parsed text can take the place of the value and both share the steps below.
  Json number = value;
  if (value.is_string()) {
    std::optional<Json> parsed = parseNumber(jsonToQString(value));
    if (!parsed) return 0;
    number = std::move(*parsed);
  }
  // Integers return before the rounding, so large ones are not squeezed through double.
  if (number.is_number_integer()) return truncatedInteger(number);
  if (!number.is_number() || !std::isfinite(number.get<double>())) return 0;
  // std::round rounds halves away from zero.
  return truncatedInteger(Json(std::round(number.get<double>())));
}

// ---- end of the rounding reader -------------------------------------------------------------


// ---- rounding readers --------------------------------------------------------------------------

namespace {

// Infinities give 0 rather than a limit; only finite values beyond qint64 are clamped.
qint64 roundClamped(double number) {
  if (!std::isfinite(number)) return 0;
  const double whole = std::round(number);  // halves away from zero
  if (whole >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (whole <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(whole);
}

}  // namespace

qint64 roundedIntValue(const Json& value) {
  if (value.is_number_integer()) return intValueOr(value);
  if (value.is_number_float()) return roundClamped(value.get<double>());
  if (!value.is_string()) return 0;
  const QString text = jsonToQString(value);
  const QStringView trimmed = trimNumberText(text);
  if (trimmed.isEmpty()) return 0;
  for (QChar c : trimmed) {
    if (c.unicode() > 0x7F) return 0;
  }
  const std::string latin = trimmed.toLatin1().toStdString();
  // Restricts the integer path to decimal digits. Hex text such as "0x10" matches neither this nor
  // the real pattern and gives 0, where roundedInt reads 16.
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  if (decimal.match(QString::fromLatin1(latin)).hasMatch()) {
    // Digits that do not fit qint64 give nothing here and go on to the real path, so
    // "9223372036854775808" ends up clamped to the maximum.
    if (const auto integer = parseIntegerLiteral(latin)) return *integer;
  }
  if (const auto real = parseRealLiteral(latin)) return roundClamped(*real);
  return 0;
}

// Only null gives "no value"; unreadable text, booleans, lists and maps still give 0.
std::optional<qint64> nullableRoundedInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return roundedIntValue(value);
}

// ---- end of the rounding readers ---------------------------------------------------------------

// ---- referral readers --------------------------------------------------------------------------

qint64 nonNegativeIntValue(const Json* value, qint64 fallback) {
  // A null pointer stands for an absent member and is treated like JSON null. Unreadable text gets
  // past this test, reads as 0 and is returned as 0, not as the fallback.
  if (!value || value->is_null()) return fallback;
  const qint64 read = truncatedInt(*value);
  return read < 0 ? fallback : read;
}

qint64 positiveIntValue(const Json* value, qint64 fallback) {
  if (!value) return fallback;
  const qint64 read = truncatedInt(*value);
  // JSON null and unreadable text read as 0 and so reach the fallback here without a test of their
  // own.
  return read > 0 ? read : fallback;
}

// ---- end of the referral readers ---------------------------------------------------------------

}  // namespace vorlix::json_read
