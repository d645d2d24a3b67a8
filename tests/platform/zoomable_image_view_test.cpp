#include "app/platform/zoomable_image_view.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

void wheel(QWidget& view, QPoint at, int notches) { drive::wheel(&view, notches, at); }

class ZoomableImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    view.resize(200, 200);
    view.setImage(image);
    view.show();
  }
  ZoomableImageView view{nullptr, 0.8, 5.0};
};

TEST_F(ZoomableImageViewTest, FitsTheImageInsideCentred) {
  EXPECT_EQ(view.scale(), 1.0);
  EXPECT_EQ(view.imageRect(), QRectF(0, 50, 200, 100));
}

TEST_F(ZoomableImageViewTest, WheelZoomsAboutTheCursorWithinTheRange) {
  QSignalSpy changes(&view, &ZoomableImageView::scaleChanged);
  wheel(view, QPoint(100, 100), 1);
  EXPECT_GT(view.scale(), 1.1);
  EXPECT_LT(view.scale(), 1.3);
  // Zooming at the centre keeps the image centred.
  EXPECT_EQ(view.imageRect().center(), QPointF(100, 100));

  wheel(view, QPoint(30, 100), 40);
  EXPECT_EQ(view.scale(), 5.0);
  wheel(view, QPoint(100, 100), -80);
  EXPECT_EQ(view.scale(), 0.8);
  EXPECT_EQ(view.imageRect().size(), QSizeF(160, 80));
  EXPECT_GE(changes.size(), 3);
}

TEST_F(ZoomableImageViewTest, DragPansAZoomedImageUpToItsEdges) {
  view.zoomTo(2.0, QPointF(100, 100));
  EXPECT_EQ(view.imageRect(), QRectF(-100, 0, 400, 200));
  drive::drag(&view, QPoint(100, 100), QPoint(130, 120));
  // Sideways it moves; vertically the image exactly fills the view and stays.
  EXPECT_EQ(view.imageRect(), QRectF(-70, 0, 400, 200));
  drive::drag(&view, QPoint(0, 100), QPoint(190, 100));
  EXPECT_EQ(view.imageRect().left(), 0);
}

TEST_F(ZoomableImageViewTest, DoubleClickResetsToTheFit) {
  wheel(view, QPoint(20, 60), 5);
  ASSERT_NE(view.scale(), 1.0);
  drive::doubleClick(&view, QPoint(50, 50));
  EXPECT_EQ(view.scale(), 1.0);
  EXPECT_EQ(view.imageRect(), QRectF(0, 50, 200, 100));
}

TEST_F(ZoomableImageViewTest, ANarrowerRangeClampsTheCurrentScale) {
  view.zoomTo(4.0, QPointF(100, 100));
  view.setScaleRange(0.6, 3.0);
  EXPECT_EQ(view.scale(), 3.0);
}

}  // namespace
}  // namespace vorlix
