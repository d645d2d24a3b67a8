#include "app/platform/qr_matrix.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace vorlix {
namespace {

TEST(QrMatrix, TakesTheSmallestVersionThatHoldsTheText) {
  struct Case {
    QString text;
    QrErrorLevel level;
    int version;
  };
  // 8-bit capacities: version 1 holds 17 bytes at L and 7 at H; version 2 holds 14 at H.
  const Case cases[] = {
      {QString(17, QLatin1Char('a')), QrErrorLevel::low, 1},
      {QString(18, QLatin1Char('a')), QrErrorLevel::low, 2},
      {QString(7, QLatin1Char('a')), QrErrorLevel::high, 1},
      {QString(14, QLatin1Char('a')), QrErrorLevel::high, 2},
      // 38 bytes: version 4 holds 34 at H, version 5 holds 44.
      {QStringLiteral("https://vorlix.example/invite/ABCDEFGH"), QrErrorLevel::high, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const std::optional<QrMatrix> matrix = QrMatrix::encode(c.text, c.level);
    ASSERT_TRUE(matrix.has_value());
    EXPECT_EQ(matrix->version(), c.version);
    EXPECT_EQ(matrix->size(), 17 + 4 * c.version);
  }
}

TEST(QrMatrix, HasItsFinderPatterns) {
  const std::optional<QrMatrix> matrix = QrMatrix::encode(QStringLiteral("邀请 link"));
  ASSERT_TRUE(matrix.has_value());
  const int last = matrix->size() - 1;
  for (const auto& [x, y] : {std::pair{0, 0}, {6, 6}, {last, 0}, {0, last}, {2, 2}}) {
    EXPECT_TRUE(matrix->dark(x, y)) << x << "," << y;
  }
  // The white ring inside each finder, and its separator.
  EXPECT_FALSE(matrix->dark(1, 1));
  EXPECT_FALSE(matrix->dark(7, 7));
  EXPECT_FALSE(matrix->dark(-1, 0));
  EXPECT_FALSE(matrix->dark(0, last + 1));
}

TEST(QrMatrix, TextTooLongGivesNothing) {
  // Version 40 at H holds 1273 bytes.
  EXPECT_TRUE(QrMatrix::encode(QString(1273, QLatin1Char('x')), QrErrorLevel::high).has_value());
  EXPECT_FALSE(QrMatrix::encode(QString(1274, QLatin1Char('x')), QrErrorLevel::high).has_value());
  EXPECT_FALSE(QrMatrix::encode(QString(3000, QLatin1Char('x')), QrErrorLevel::low).has_value());
}

TEST(PaintQrMatrix, FillsDarkModulesWithoutSeamsInsideTheMargin) {
  const std::optional<QrMatrix> matrix = QrMatrix::encode(QStringLiteral("seams"));
  ASSERT_TRUE(matrix.has_value());
  // A module size that is no whole number of pixels.
  const qreal margin = 10;
  const qreal side = 173;
  QImage image{int(side), int(side), QImage::Format_ARGB32};
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    paintQrMatrix(painter, *matrix, QRectF(0, 0, side, side), QColor(0x11, 0x18, 0x27), margin);
  }
  const qreal module = (side - 2 * margin) / matrix->size();
  // Every pixel inside the top-left finder's outer ring row is fully dark: no lighter seam
  // where one module meets the next.
  const int y = int(margin + module * 0.5);
  for (int x = int(margin + 1); x < int(margin + 7 * module - 1); ++x) {
    EXPECT_EQ(image.pixelColor(x, y), QColor(0x11, 0x18, 0x27)) << x;
  }
  // The margin stays clear, and a light module is light.
  EXPECT_EQ(image.pixelColor(int(margin / 2), int(margin / 2)), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(int(margin + 1.5 * module), int(margin + 1.5 * module)), QColor(Qt::white));
}

TEST(QrModulesPath, IsOneRectanglePerRunOfDarkModules) {
  const std::optional<QrMatrix> matrix = QrMatrix::encode(QStringLiteral("x"), QrErrorLevel::low);
  ASSERT_TRUE(matrix.has_value());
  const QPainterPath path = qrModulesPath(*matrix, QRectF(0, 0, 21, 21));
  EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 21, 21));
  EXPECT_TRUE(path.contains(QPointF(0.5, 0.5)));
  EXPECT_FALSE(path.contains(QPointF(1.5, 1.5)));
}

}  // namespace
}  // namespace vorlix
