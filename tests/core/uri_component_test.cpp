#include "app/core/net/uri_component.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

TEST(EncodeUriComponentTest, KeepsTheUnreservedMarksAndEncodesTheRestAsUpperCaseUtf8) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral(""), QStringLiteral("")},
      {QStringLiteral("room-1_a.B~"), QStringLiteral("room-1_a.B~")},
      {QStringLiteral("!*'()"), QStringLiteral("!*'()")},
      {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
      {QStringLiteral("a b"), QStringLiteral("a%20b")},
      {QStringLiteral("?#&=+"), QStringLiteral("%3F%23%26%3D%2B")},
      {QStringLiteral("100%"), QStringLiteral("100%25")},
      {QStringLiteral(":@$,;"), QStringLiteral("%3A%40%24%2C%3B")},
      {QStringLiteral("[]{}|\\^`\"<>"), QStringLiteral("%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E")},
      {QString::fromUtf8("ü"), QStringLiteral("%C3%BC")},
      {QString::fromUtf8("房间"), QStringLiteral("%E6%88%BF%E9%97%B4")},
      {QString::fromUtf8("😀"), QStringLiteral("%F0%9F%98%80")},
      {QStringLiteral("\n\t"), QStringLiteral("%0A%09")},
      {QStringLiteral(".."), QStringLiteral("..")},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(encodeUriComponent(input), expected) << input.toStdString();
  }
}

}  // namespace
}  // namespace vorlix
