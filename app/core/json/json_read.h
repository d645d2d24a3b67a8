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
// The same as a reference: null when no key holds a value.
const Json& firstPresentOrNull(const Json& object, std::initializer_list<const char*> keys);
// The member under `key` of an object; null when it is absent or `value` is no object.
const Json& memberOrNull(const Json& value, const char* key);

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


// ---- Trimming record readers: the artifact storage models and the storage service.
// Texts are trimmed; an integer never comes from a real literal held in a text. Where a rule
// equals one above (mapValue, listValue, isTrue, isoDateTimeOrNone) the models use that one.

// A string whose trimmed form is not empty gives that trimmed form; anything else (null,
// numbers, booleans, containers, blank text) gives `fallback`.
QString trimmedTextOr(const Json& value, const QString& fallback = QString());
// The same test; the trimmed text, else nothing.
std::optional<QString> trimmedNullableText(const Json& value);
// A string's trimmed form (possibly empty); anything else the empty text.
QString trimmedText(const Json& value);
// The text form of an integer literal: blanks around it, an optional sign, then decimal digits
// or "0x" and hexadecimal digits (so never octal); nothing when it is not one or does not fit
// 64 bits.
std::optional<qint64> parseIntegerText(QStringView text);
// A number's integer part (a real truncated toward zero, clamped to 64 bits; NaN gives 0); any
// other non-null value's text form by parseIntegerText, 0 when that fails; null gives 0. So
// "512" is 512, 512.9 is 512, "512.0" is 0 and true is 0.
qint64 intValue(const Json& value);
// Null gives nothing; a number its integer part as intValue; anything else its text form by
// parseIntegerText (nothing when that fails).
std::optional<qint64> nullableIntValue(const Json& value);
// Null gives nothing; a number its value; anything else its text form read as a real literal
// (blanks around it allowed; digits with point, fraction and exponent, "NaN", "Infinity"; no
// hexadecimal), nothing when it is not one.
std::optional<double> nullableDoubleValue(const Json& value);
// The text form of each non-null element of a list, trimmed, empty results dropped, in order;
// anything but a list gives an empty list.
QStringList trimmedTextList(const Json& value);
// isoDateTimeOrNone, or the Unix epoch (UTC) when that gives nothing.
QDateTime dateOrEpoch(const Json& value);
// ---- end of the trimming record readers.

// ---- Media readers: the rules of the image studio and product-video records that none of the
// above has. (Their other readers are the record readers above: nullableString, mapValue for an
// object, listValue for the objects of a list, nullableNum for a number that a text may hold,
// and isoDateTimeOrNone for a date.)

// Image studio.

// A JSON number truncated toward zero (clamped to 64 bits; NaN and infinities give
// `fallback`); else a text read by parseNumber that is an integer literal; else `fallback`.
// "3" gives 3; "3.5", "x", booleans, null and containers give `fallback`.
qint64 intValueOr(const Json& value, qint64 fallback = 0);

// Product video.
// A JSON number as it is; a text read by parseNumber when the result is finite (so "NaN",
// "Infinity" and overflowing texts give nothing); anything else nothing.
std::optional<double> finiteNumber(const Json& value);
// finiteNumber truncated toward zero (clamped to 64 bits); 0 when there is none.
qint64 truncatedInt(const Json& value);
// Null stays nothing; otherwise finiteNumber truncated toward zero, nothing when there is none.
std::optional<qint64> nullableTruncatedInt(const Json& value);
// The text form of every element of an array: a string as it is, a number or boolean as
// written in JSON, null as "null", a container as its compact JSON; anything else no texts.
QStringList textFormList(const Json& value);
// An object as a new object of its entries whose value is not null, in order; anything else
// an empty object.
Json objectWithoutNulls(const Json& value);
// An array as a new array of objectWithoutNulls of each element (so an element that is no
// object becomes an empty object); anything else an empty array.
Json objectListWithoutNulls(const Json& value);
// ---- end of the media readers.


// ---- Marketplace record readers: the hosted marketplace's records. They differ from the
// billing readers above where noted; the rest of their rules (maps, lists of maps, plain
// numbers) are the billing readers' mapValue, listValue and numberValue.

// A string trimmed of surrounding white space (Unicode White_Space and U+FEFF); nothing when
// that leaves it empty or the value is no string.
std::optional<QString> trimmedNullableString(const Json& value);
// The strings of an array, each trimmed as above, empty results dropped, in order (duplicates
// kept); anything else an empty list.
QStringList trimmedStringList(const Json& value);
// Null gives nothing; a JSON number unchanged (an integer stays an integer); a text by
// parseNumber (nothing when it does not parse); anything else nothing.
std::optional<Json> nullableNumber(const Json& value);
// ---- end of the marketplace record readers.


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


// ---- Strict number readers: the story studio's records. Only a JSON number counts; a text
// holding digits ("3") is no number here. (Their other readers are the ones above: stringOnly
// for a text, nullableString for an optional text, isTrue for a flag, isoDateTimeOrNone for a
// date, mapValue for an object and listValue for the objects of a list.)

// A JSON number truncated toward zero (clamped to 64 bits; NaN gives `fallback`); anything
// else, texts and booleans included, `fallback`. 3.9 gives 3, -3.9 gives -3, "3" the fallback.
qint64 numberTruncatedOr(const Json& value, qint64 fallback = 0);
// A JSON number as a double; anything else `fallback`.
double numberOr(const Json& value, double fallback = 0);
// A JSON number as a double; anything else nothing.
std::optional<double> numberOrNone(const Json& value);
// ---- end of the strict number readers.


// ---- Rounding reader: the developer tools' records (API keys, the models of the plan). Their
// other readers are the ones above: trimmedNullableText, isoDateTimeOrNone, numberValueAsDouble,
// textForm.

// A JSON integer as it is (clamped to 64 bits); a real rounded to the nearest integer, halves
// away from zero; a text read by parseNumber the same way when the result is finite; anything
// else (and NaN or infinities) 0. So "7.5" is 8, -2.5 is -3 and "x" is 0.
qint64 roundedInt(const Json& value);
// ---- end of the rounding reader.


// ---- Rounding readers: the dashboard models. Where a rule equals one above (mapValue,
// listValue, trimmedNullableText, isoDateTimeOrNone, textOfFirstString) the models use that one.

// An integer number unchanged (clamped to 64 bits); a real rounded to the nearest integer,
// halves away from zero; a text (blanks around it allowed) read as a decimal integer, else as a
// real literal rounded the same way; anything else, text that parses as neither, NaN and the
// infinities give 0. Rounded values outside 64 bits are clamped. So 12.6 gives 13, "-4" gives
// -4, "12.5" gives 13, "x" and true give 0.
qint64 roundedIntValue(const Json& value);
// Null gives nothing; anything else roundedIntValue.
std::optional<qint64> nullableRoundedInt(const Json& value);
// ---- end of the rounding readers.


// ---- Referral readers: the whole numbers of the referral summary that have a fallback. Its
// other rules are readers above: truncatedInt (whole numbers), finiteNumber (numbers, and the
// numbers that may be absent), nullableString, isoDateTimeOrNone, mapValue and listValue.

// Absent (null pointer) or null gives `fallback`; anything else truncatedInt, and `fallback`
// when that is negative. A present value that does not read therefore gives 0.
qint64 nonNegativeIntValue(const Json* value, qint64 fallback);
// truncatedInt when it is above 0, else `fallback` (absent and null alike).
qint64 positiveIntValue(const Json* value, qint64 fallback);
// ---- end of the referral readers.

}  // namespace vorlix::json_read
