/*
 * Checks the JSON layer in both directions: the exact text the encoder writes, what the parser
 * accepts, and how the json_read helpers pick values out of an object. Text is compared character
 * by character, because key order, escapes and the form of numbers all matter. parseJson throws
 * FormatException where tryParseJson returns nothing, and the two must agree on every input tried
 * here. Nesting depth and integer range have fixed limits, tested on both sides of the edge.
 */
#include "app/core/json/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

TEST(JsonTest, EncodesLikeThePeers) {
  EXPECT_EQ(encodeJson(Json::array({"https://a/", "u", nullptr})), "[\"https://a/\",\"u\",null]");
  Json obj = Json::object();
  // "b" is added before "a" on purpose: the output has to keep insertion order and not sort the
  // keys.
  obj["b"] = 1;
  obj["a"] = 2.0;
  EXPECT_EQ(encodeJson(obj), "{\"b\":1,\"a\":2.0}");
  // Control characters with a short escape use it, and the others become a four-digit escape with
  // lower-case hex. Text outside ASCII is written as it is.
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json("a\nb\tc\r\b\f"), "\"a\\nb\\tc\\r\\b\\f\""},
      {Json(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\""},
      {Json("q\"\\"), "\"q\\\"\\\\\""},
      {Json("中文 é"), "\"中文 é\""},
      {Json(1.5), "1.5"},
      {Json(-3), "-3"},
      {Json(true), "true"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJsonUtf8(c.value), QByteArray(c.text));
}

TEST(JsonTest, LoneSurrogateEncodesWithoutThrowing) {
  QString text = QStringLiteral("a");
  // Half of a surrogate pair followed by an ordinary letter has no valid UTF-8 form, so a plain
  // conversion would lose it or fail.
  text.append(QChar(char16_t(0xD83D)));
  text.append(QStringLiteral("b"));
  QString encoded;
  EXPECT_NO_THROW(encoded = encodeJson(jsonString(text)));
  // The escape ends after four digits; the final b is the letter that was appended, not part of
  // the code.
  EXPECT_EQ(encoded, "\"a\\ud83db\"");
  // A proper pair stays one character; the lone one survives a round trip.
  EXPECT_EQ(encodeJson(jsonString(QStringLiteral("😀"))), "\"😀\"");
  EXPECT_EQ(jsonToQString(jsonString(text)), text);
}

TEST(JsonTest, ParsesScalarsAndRejectsGarbage) {
  EXPECT_EQ(parseJson("42"), Json(42));
  EXPECT_EQ(parseJson("\"x\""), Json("x"));
  EXPECT_THROW(parseJson("{"), FormatException);
  EXPECT_FALSE(tryParseJson("nope").has_value());
  // Key order does not count in an object, but element order does in an array.
  EXPECT_TRUE(jsonDeepEquals(parseJson("{\"a\":1,\"b\":[1,2]}"), parseJson("{\"b\":[1,2],\"a\":1}")));
  EXPECT_FALSE(jsonDeepEquals(parseJson("[1,2]"), parseJson("[2,1]")));
}

TEST(JsonReadTest, NamedRules) {
  using namespace json_read;
  const Json obj = parseJson(R"({"id":7,"name":null,"alt":"x","flag":"true","on":true,"n":"12"})");
  EXPECT_EQ(textOfFirstPresent(obj, {"id", "alt"}), "");  // a number under the deciding key
  // In contrast to the check above, the number and the null are skipped here until a string turns
  // up.
  EXPECT_EQ(textOfFirstString(obj, {"id", "name", "alt"}), "x");
  EXPECT_EQ(textOrNumberOfFirst(obj, {"id"}), "7");
  // The text "true" does not pass the strict reader, while truthyLenient accepts it.
  EXPECT_FALSE(isTrueOfFirst(obj, {"flag"}));
  EXPECT_TRUE(truthyLenient(obj["flag"]));
  EXPECT_TRUE(isTrueOfFirst(obj, {"missing", "on"}));
  EXPECT_EQ(json_read::integerOfFirst(obj, {"n"}), 12);
  EXPECT_FALSE(integerOfFirst(obj, {"alt"}).has_value());
}

TEST(JsonTest, NestingDeeperThanTheBoundIsNotJson) {
  // Builds balanced brackets, so nested(3, '[', ']') is "[[[]]]".
  auto nested = [](int depth, char open, char close) {
    return QByteArray(depth, open) + QByteArray(depth, close);
  };
  // The bound is 256 levels: that depth parses and 257 does not, whatever lies inside or around
  // the brackets. The escaped quote in the string case must not end the string, or the 1000 braces
  // after it would count as nesting.
  const struct {
    QByteArray text;
    bool parses;
  } cases[] = {
      {nested(256, '[', ']'), true},
      {nested(257, '[', ']'), false},
      {nested(100000, '[', ']'), false},
      {QByteArray(300, '[') + "1" + QByteArray(300, ']'), false},
      {"{\"a\":" + nested(300, '[', ']') + "}", false},
      // Brackets inside strings are text, not nesting.
      {"[\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\"]", true},
      // Unbalanced openings are still refused by the depth alone, before the parser sees them.
      {QByteArray(5000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(40).toStdString());
    EXPECT_EQ(tryParseJson(c.text).has_value(), c.parses);
    if (c.parses) {
      EXPECT_NO_THROW(parseJson(c.text));
    } else {
      EXPECT_THROW(parseJson(c.text), FormatException);
    }
  }
}

TEST(JsonTest, LenientIntegersOutsideTheRangeAreAbsent) {
  // A double has to be checked against the range before it is cast, since casting one that does
  // not fit is undefined in C++. 2^63 is one past the maximum and is absent, while -2^63 is
  // exactly the minimum and is kept. Fractions are not cut off: 42.5 is absent. Text is trimmed
  // and read as an integer, so " 12 " works.
  const struct {
    Json value;
    std::optional<qint64> read;
  } cases[] = {
      {Json(1e300), std::nullopt},
      {Json(-1e300), std::nullopt},
      {Json(9223372036854775808.0), std::nullopt},  // 2^63
      {Json(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
      {Json(9007199254740992.0), 9007199254740992LL},
      {Json(42.0), 42},
      {Json(42.5), std::nullopt},
      {Json(std::numeric_limits<double>::infinity()), std::nullopt},
      {Json(18446744073709551615ULL), std::nullopt},
      {Json(9223372036854775807ULL), std::numeric_limits<qint64>::max()},
      {Json(-7), -7},
      {Json("1e300"), std::nullopt},
      {Json(" 12 "), 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_read::integerLenient(c.value), c.read) << c.value.dump();
  }
  // A value out of range counts as absent, so the search goes on to "b" and finds 3.
  EXPECT_EQ(json_read::integerOfFirst(Json{{"a", 1e300}, {"b", 3}}, {"a", "b"}), 3);
}

}  // namespace
}  // namespace vorlix
