// The colour texts of generation settings and the icon preview.
#include <gtest/gtest.h>

#include "app/features/image/image_colors.h"

namespace vorlix {
namespace {

TEST(ImageColors, HexColorsKeepValidDistinctColoursInUpperCase) {
  // After upper-casing, "#ABCDEF" repeats "#abcdef" and is dropped; "abcdef" lacks the hash and
  // "#1234567" has seven digits. Two of the five entries survive, in input order.
  EXPECT_EQ(hexColors(parseJson(QByteArray(R"(["#abcdef", "#ABCDEF", "abcdef", "#1234567", "#0a0b0c"])"))),
            (QStringList{QStringLiteral("#ABCDEF"), QStringLiteral("#0A0B0C")}));
  // Six distinct valid colours go in and five come out, so the list is capped at five.
  EXPECT_EQ(hexColors(parseJson(QByteArray(R"(["#000001","#000002","#000003","#000004","#000005","#000006"])"))).size(), 5);
  EXPECT_TRUE(hexColors(parseJson(QByteArray(R"("#abcdef")"))).isEmpty()) << "only a list";
  EXPECT_EQ(hexColor(Json("#a1B2c3")), std::optional<QString>(QStringLiteral("#A1B2C3")));
  EXPECT_EQ(hexColor(Json(12)), std::nullopt);
  EXPECT_EQ(hexColor(Json("#ggg000")), std::nullopt);
}

TEST(ImageColors, ParseHexColorFallsBackForAnythingElse) {
  const QColor fallback(1, 2, 3);
  // The four rejected inputs below are no text, a missing hash, five digits, and a last character
  // that is not hexadecimal.
  EXPECT_EQ(parseHexColor(QStringLiteral("#11FF80"), fallback), QColor(0x11, 0xFF, 0x80, 255));
  EXPECT_EQ(parseHexColor(std::nullopt, fallback), fallback);
  EXPECT_EQ(parseHexColor(QStringLiteral("11FF80"), fallback), fallback);
  EXPECT_EQ(parseHexColor(QStringLiteral("#11FF8"), fallback), fallback);
  EXPECT_EQ(parseHexColor(QStringLiteral("#11FF8Z"), fallback), fallback);
}

}  // namespace
}  // namespace vorlix
