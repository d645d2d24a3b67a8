#include "app/core/text/white_space.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// Every unit JavaScript's "\s" matches, and neighbours it does not.
constexpr char16_t kEcmaSpaces[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x00A0, 0x1680, 0x2000,
                                    0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
constexpr char16_t kNotEcmaSpaces[] = {0x0008, 0x000E, 0x001F, 0x0085, 0x180E, 0x200B, 0x2060, 0x3001, 'a', '_'};

TEST(WhiteSpaceTest, ClassAndPredicateHoldTheEcmaScriptSet) {
  const QRegularExpression one(QStringLiteral("^") + QString(ecmaScriptSpace) + QStringLiteral("$"));
  ASSERT_TRUE(one.isValid()) << one.errorString().toStdString();
  for (char16_t c : kEcmaSpaces) {
    EXPECT_TRUE(one.match(QString(QChar(c))).hasMatch()) << int(c);
    EXPECT_TRUE(isEcmaScriptSpace(c)) << int(c);
  }
  for (char16_t c : kNotEcmaSpaces) {
    EXPECT_FALSE(one.match(QString(QChar(c))).hasMatch()) << int(c);
    EXPECT_FALSE(isEcmaScriptSpace(c)) << int(c);
  }
  const QRegularExpression runs(QString(ecmaScriptSpace) + QLatin1Char('+'));
  EXPECT_EQ(QString::fromUtf16(u"a \u3000\u00a0b\ufeffc").remove(runs), "abc");
}

TEST(WhiteSpaceTest, TrimRemovesUnicodeWhiteSpaceAndByteOrderMarks) {
  const struct {
    QString text;
    QString trimmed;
  } cases[] = {
      {QString::fromUtf16(u"\ufeff 标题\u3000"), QString::fromUtf16(u"标题")},
      {QString::fromUtf16(u"\u0085\u00a0a b\u2029"), QStringLiteral("a b")},
      {QStringLiteral("\t\n"), QString()},
      {QString::fromUtf16(u"\u200ba\u200b"), QString::fromUtf16(u"\u200ba\u200b")},  // zero-width space is not white space
      {QStringLiteral("plain"), QStringLiteral("plain")},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed);
}

}  // namespace
}  // namespace vorlix
