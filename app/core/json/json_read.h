#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>

#include "app/core/json/json.h"

namespace vorlix::json_read {

// Small named readers for the rules models use. Each `fromJson` says which rule it applies;
// there is deliberately no single "lenient" reader for every case.
//
// Key lists are tried in order. Two ways to choose among them:
//  - firstPresent: the first key that is present and not null decides, whatever its type;
//  - firstOfType: the first key whose value has the wanted type decides.

// The value under the first present, non-null key, or null.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys);

// Texts.
// A string only; anything else (numbers included) gives nothing.
std::optional<QString> stringOnly(const Json& value);
// A string, or a number written as text ("12", "1.5"); booleans and others give nothing.
std::optional<QString> stringOrNumber(const Json& value);
// The first key holding a string (other types are skipped), else `fallback`.
QString textOfFirstString(const Json& object, std::initializer_list<const char*> keys,
                          const QString& fallback = QString());
// The first present, non-null key decides: a string is its text, anything else gives "".
QString textOfFirstPresent(const Json& object, std::initializer_list<const char*> keys);
// The first present, non-null key decides: its text when a string, else nothing.
std::optional<QString> optionalTextOfFirstPresent(const Json& object,
                                                  std::initializer_list<const char*> keys);
// The text form of any value: a string as is, a number or boolean as written in JSON, a
// container as its compact JSON; null gives nothing.
std::optional<QString> textForm(const Json& value);
// The first present, non-null key decides: its text form.
std::optional<QString> textFormOfFirstPresent(const Json& object,
                                              std::initializer_list<const char*> keys);
// Like textOfFirstString, but numbers count as text too.
QString textOrNumberOfFirst(const Json& object, std::initializer_list<const char*> keys,
                            const QString& fallback = QString());

// Numbers.
// A JSON number, or a string holding a number (trimmed). Anything else gives nothing.
std::optional<double> numberLenient(const Json& value);
// A JSON integer (or a whole double), or a string of an integer (trimmed).
std::optional<qint64> integerLenient(const Json& value);
std::optional<double> numberOfFirst(const Json& object, std::initializer_list<const char*> keys);
std::optional<qint64> integerOfFirst(const Json& object, std::initializer_list<const char*> keys);

// Booleans.
// Only a real `true` is true.
bool isTrue(const Json& value);
// true, "true" (any case, trimmed), 1 and "1" are true; everything else false.
bool truthyLenient(const Json& value);
// The first present, non-null key decides by isTrue.
bool isTrueOfFirst(const Json& object, std::initializer_list<const char*> keys);
// A boolean as it is, or a string that, trimmed and lower-cased, is "true". Numbers are false.
bool isTrueOrTrueText(const Json& value);

// Dates.
// An ISO-8601 date-time: a date (with or without "-"), optionally "T" or a blank and a time
// (":" optional, a fraction after "." or ","), optionally "Z" or an offset "+hh", "+hhmm" or
// "+hh:mm". A time without zone is local time. The result is in UTC; invalid when the text
// does not parse.
QDateTime parseIsoDateTime(const QString& text);
// A non-empty string parsed by parseIsoDateTime; nothing otherwise or when it does not parse.
std::optional<QDateTime> isoDateTimeOrNone(const Json& value);

// Containers: the value if it is of that type, else an empty one.
const Json& objectOr(const Json& object, std::initializer_list<const char*> keys);
const Json& arrayOr(const Json& object, std::initializer_list<const char*> keys);
// The strings of an array (non-strings skipped).
QStringList stringList(const Json& array);


// ---- Lenient record readers: billing and plan records and the models that share their rules.
// A reply never fails on these; a missing or mistyped value takes the reader's default.

// A text read as a number, blanks (any Unicode white space) around it allowed: first as an
// integer literal (optional sign, decimal digits, or "0x" and hex digits; one that does not
// fit 64 bits is read as a real below), then as a real literal (optional sign, digits with an
// optional point and fraction or a point and a fraction, optional exponent; or "NaN" or
// "Infinity" with an optional sign). The result is a JSON integer or a JSON real; nothing
// when the text is neither.
std::optional<Json> parseNumber(QStringView text);
// A JSON number unchanged (an integer stays an integer), a text by parseNumber, else 0
// (null, booleans, containers and text that does not parse alike).
Json numberValue(const Json& value);
// numberValue as a double.
double numberValueAsDouble(const Json& value);
// Null gives nothing; a number as it is; a text by parseNumber (nothing when it does not
// parse); anything else nothing.
std::optional<double> nullableNum(const Json& value);
// The text when it is a non-empty string, untrimmed (a lone blank stays), else nothing.
std::optional<QString> nullableString(const Json& value);
// A non-empty ISO 8601 text by parseIsoDateTime (no zone means local time); a number as an
// instant in UTC: milliseconds since the epoch when above 100,000,000,000, else seconds,
// truncated toward zero to whole milliseconds. Anything else, text that is no date and an
// instant outside +-8.64e15 ms, gives nothing.
std::optional<QDateTime> dateValue(const Json& value);
// An object as it is, anything else an empty object.
Json mapValue(const Json& value);
// The objects of an array, in order (other elements dropped); anything else an empty array.
Json listValue(const Json& value);
// ---- end of the lenient record readers.


// ---- Value-over-base readers: documents read field by field over a complete base value (the
// poster design). Every reader gives the base's value unchanged for anything it does not take.

// A string cut to its first maxLength UTF-16 units; anything else gives the fallback.
QString stringCutOr(const Json& value, const QString& fallback, qsizetype maxLength);
// A finite JSON number (integer or real) clamped to min..max; anything else (numeric text,
// booleans, null, not finite) gives the fallback, which is not clamped.
double clampedNumberOr(const Json& value, double fallback, double min, double max);
// A string equal (case-sensitively) to one of allowed; else the fallback.
QString choiceOr(const Json& value, const QStringList& allowed, const QString& fallback);
// "#" and exactly six hexadecimal digits in either case, given in lower case; else the fallback.
QString hexColorOr(const Json& value, const QString& fallback);
// A JSON boolean as it is; anything else gives the fallback.
bool booleanOr(const Json& value, bool fallback);
// ---- end of the value-over-base readers.

}  // namespace vorlix::json_read
