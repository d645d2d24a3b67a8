// Reals as the platform's peers print them, compact and indented.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/json/json.h"
#include "app/core/json/json_indented.h"

namespace vorlix {
namespace {

TEST(JsonRealTest, ShortestDigitsAndThePeersExponentRule) {
  struct Case {
    double value;
    const char* text;
  };
  // Reals are written out from 1e-6 up to below 1e21 and take an exponent outside that range: 1e20
  // is spelled in full, 1e21 becomes "1e+21", and 1e-7 has no padding zero. A whole real keeps
  // ".0" when written out, so it stays apart from an integer, and -0.0 keeps its sign. The digits
  // are the fewest that read back as the same double, which for 0.1 + 0.2 still takes seventeen.
  const Case cases[] = {
      {5.0, "5.0"},          {0.96, "0.96"},          {-2.5, "-2.5"},        {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"}, {1e20, "100000000000000000000.0"}, {1e21, "1e+21"}, {1.5e22, "1.5e+22"},
      {1e-6, "0.000001"},   {1.25e-6, "0.00000125"}, {1e-7, "1e-7"},        {-3.5e-8, "-3.5e-8"},
      {0.0, "0.0"},          {-0.0, "-0.0"},          {123.456, "123.456"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeJson(Json(c.value)), c.text) << c.text;
    EXPECT_EQ(encodeJsonIndented(Json(c.value)), c.text) << c.text;
  }
  // JSON has no notation for NaN, so null takes its place.
  EXPECT_EQ(encodeJson(Json(std::numeric_limits<double>::quiet_NaN())), "null");
  // Integers keep their form.
  EXPECT_EQ(encodeJson(Json{{"a", 5}, {"b", -7}, {"c", 5.0}}), R"({"a":5,"b":-7,"c":5.0})");
}

TEST(JsonRealTest, IndentedText) {
  const Json value = Json{{"a", 1}, {"b", Json::array({true, nullptr, "x/ü\n"})}, {"c", Json::object()}, {"d", Json::array()},
                          {"e", Json{{"f", 1e-7}}}};
  // Empty objects and arrays stay on one line even inside an indented parent.
  EXPECT_EQ(encodeJsonIndented(value),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    \"x/ü\\n\"\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": {\n    \"f\": 1e-7\n  }\n}");
  EXPECT_EQ(encodeJsonIndented(Json::array()), "[]");
}

}  // namespace
}  // namespace vorlix
