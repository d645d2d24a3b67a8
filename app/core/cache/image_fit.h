#pragma once

#include <QRectF>
#include <QSizeF>
#include <Qt>

namespace vorlix {

// How an image fills the box it is shown in.
enum class ImageFit {
  fill,       // stretched to the box, aspect ratio lost
  contain,    // as large as possible inside the box
  cover,      // as small as possible while covering the box, cropped
  fitWidth,   // the box's width, cropped or letterboxed vertically
  fitHeight,  // the box's height, cropped or letterboxed horizontally
  none,       // natural size, cropped to the box
  scaleDown,  // natural size, or contain when that is smaller
};

// Where in the box the image sits, and which part of it is shown when it is cropped.
struct ImagePlacement {
  QRectF source;       // the part of the image drawn, in image pixels
  QRectF destination;  // where it lands, in box coordinates
};

// The part of an image of imageSize drawn into a box of boxSize at the given fit and alignment.
ImagePlacement placeImage(ImageFit fit, Qt::Alignment alignment, const QSizeF& imageSize,
                          const QRectF& box);

}  // namespace vorlix
