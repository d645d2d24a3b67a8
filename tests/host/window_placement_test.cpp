#include <gtest/gtest.h>

#include "host/window_placement.h"

namespace vorlix {
namespace {

struct PlacementCase {
  const char* name;
  double scale;
  std::optional<QSize> remembered;
  std::optional<QRect> workArea;
  QRect expected;
};

class PlaceMainWindowTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlaceMainWindowTest, PlacesAsTheRuleSays) {
  const PlacementCase& c = GetParam();
  EXPECT_EQ(placeMainWindow(QPoint(10, 10), QSize(1280, 720), c.scale, c.remembered, c.workArea),
            c.expected)
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceMainWindowTest,
    ::testing::Values(
        PlacementCase{"default at 96 dpi", 1.0, std::nullopt, QRect(0, 0, 1920, 1040),
                      QRect(10, 10, 1280, 720)},
        PlacementCase{"default at 144 dpi", 1.5, std::nullopt, QRect(0, 0, 2880, 1560),
                      QRect(15, 15, 1920, 1080)},
        PlacementCase{"default truncates toward zero", 1.25, std::nullopt, QRect(0, 0, 800, 600),
                      QRect(12, 12, 1600, 900)},
        PlacementCase{"default is not clamped to a small work area", 1.0, std::nullopt,
                      QRect(0, 0, 800, 600), QRect(10, 10, 1280, 720)},
        PlacementCase{"remembered size that fits", 1.0, QSize(1000, 700), QRect(0, 0, 1920, 1040),
                      QRect(10, 10, 1000, 700)},
        PlacementCase{"remembered size is scaled", 1.5, QSize(1000, 700),
                      QRect(0, 0, 2880, 1560), QRect(15, 15, 1500, 1050)},
        PlacementCase{"too large: work area size at its corner", 1.0, QSize(3000, 2000),
                      QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040)},
        PlacementCase{"fits beside the origin", 1.0, QSize(1900, 1000),
                      QRect(0, 0, 1920, 1040), QRect(10, 10, 1900, 1000)},
        PlacementCase{"far edge wins over origin", 1.0, QSize(1915, 1035),
                      QRect(0, 0, 1920, 1040), QRect(5, 5, 1915, 1035)},
        PlacementCase{"work area starting right of the origin", 1.0, QSize(800, 600),
                      QRect(100, 50, 1920, 1040), QRect(100, 50, 800, 600)},
        PlacementCase{"work area of a monitor left of the primary", 1.0, QSize(3000, 600),
                      QRect(-1920, 0, 1920, 1040), QRect(-1920, 10, 1920, 600)},
        PlacementCase{"no work area: the default stays", 1.0, QSize(1000, 700), std::nullopt,
                      QRect(10, 10, 1280, 720)},
        PlacementCase{"zero size is ignored", 1.0, QSize(0, 700), QRect(0, 0, 1920, 1040),
                      QRect(10, 10, 1280, 720)}));

struct StoredCase {
  QByteArray bytes;
  std::optional<QSize> size;
};

class DecodeWindowSizeTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(DecodeWindowSizeTest, OnlyEightBytesOfPositiveNumbersAreASize) {
  EXPECT_EQ(decodeWindowSize(GetParam().bytes), GetParam().size) << GetParam().bytes.toHex().data();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeWindowSizeTest,
    ::testing::Values(
        StoredCase{QByteArray::fromHex("00050000d0020000"), QSize(1280, 720)},
        StoredCase{QByteArray::fromHex("0100000001000000"), QSize(1, 1)},
        StoredCase{QByteArray::fromHex("00050000"), std::nullopt},
        StoredCase{QByteArray::fromHex("00050000d002000000000000"), std::nullopt},
        StoredCase{QByteArray(), std::nullopt},
        StoredCase{QByteArray::fromHex("00000000d0020000"), std::nullopt},
        StoredCase{QByteArray::fromHex("0005000000000000"), std::nullopt},
        StoredCase{QByteArray::fromHex("ffffffffd0020000"), std::nullopt},  // -1 wide
        StoredCase{QByteArray::fromHex("00050000000000ff"), std::nullopt}));

TEST(EncodeWindowSizeTest, WritesLittleEndianWidthThenHeight) {
  EXPECT_EQ(encodeWindowSize(QSize(1280, 720)).toHex(), QByteArray("00050000d0020000"));
  EXPECT_EQ(decodeWindowSize(encodeWindowSize(QSize(70000, 3))), QSize(70000, 3));
}

}  // namespace
}  // namespace vorlix
