#include "app/core/cache/image_fit.h"

#include <algorithm>

namespace vorlix {
namespace {

struct FittedSizes {
  QSizeF source;
  QSizeF destination;
};

FittedSizes fittedSizes(ImageFit fit, const QSizeF& input, const QSizeF& output) {
  if (input.width() <= 0 || input.height() <= 0 || output.width() <= 0 || output.height() <= 0) {
    return {QSizeF(), QSizeF()};
  }
  const double inputRatio = input.width() / input.height();
  const double outputRatio = output.width() / output.height();
  QSizeF source = input;
  QSizeF destination = output;
  switch (fit) {
    case ImageFit::fill:
      break;
    case ImageFit::contain:
      destination = outputRatio > inputRatio ? QSizeF(input.width() * output.height() / input.height(), output.height())
                                             : QSizeF(output.width(), input.height() * output.width() / input.width());
      break;
    case ImageFit::cover:
      source = outputRatio > inputRatio ? QSizeF(input.width(), input.width() * output.height() / output.width())
                                        : QSizeF(input.height() * output.width() / output.height(), input.height());
      break;
    case ImageFit::fitWidth:
      if (outputRatio > inputRatio) {
        source = QSizeF(input.width(), input.width() * output.height() / output.width());
      } else {
        destination = QSizeF(output.width(), input.height() * output.width() / input.width());
      }
      break;
    case ImageFit::fitHeight:
      if (outputRatio > inputRatio) {
        destination = QSizeF(input.width() * output.height() / input.height(), output.height());
      } else {
        source = QSizeF(input.height() * output.width() / output.height(), input.height());
      }
      break;
    case ImageFit::none:
      source = QSizeF(std::min(input.width(), output.width()), std::min(input.height(), output.height()));
      destination = source;
      break;
    case ImageFit::scaleDown:
      destination = outputRatio > inputRatio ? QSizeF(input.width() * output.height() / input.height(), output.height())
                                             : QSizeF(output.width(), input.height() * output.width() / input.width());
      if (destination.width() > input.width() || destination.height() > input.height()) destination = input;
      break;
  }
  return {source, destination};
}

// 0 for the leading edge, 0.5 for the centre, 1 for the trailing edge.
double horizontalFactor(Qt::Alignment alignment) {
  if (alignment & Qt::AlignLeft) return 0.0;
  if (alignment & Qt::AlignRight) return 1.0;
  return 0.5;
}

double verticalFactor(Qt::Alignment alignment) {
  if (alignment & Qt::AlignTop) return 0.0;
  if (alignment & Qt::AlignBottom) return 1.0;
  return 0.5;
}

}  // namespace

ImagePlacement placeImage(ImageFit fit, Qt::Alignment alignment, const QSizeF& imageSize,
                          const QRectF& box) {
  const FittedSizes sizes = fittedSizes(fit, imageSize, box.size());
  if (sizes.source.isEmpty() || sizes.destination.isEmpty()) return {};
  const double h = horizontalFactor(alignment);
  const double v = verticalFactor(alignment);
  const QPointF sourceOrigin((imageSize.width() - sizes.source.width()) * h,
                             (imageSize.height() - sizes.source.height()) * v);
  const QPointF destinationOrigin(box.left() + (box.width() - sizes.destination.width()) * h,
                                  box.top() + (box.height() - sizes.destination.height()) * v);
  return {QRectF(sourceOrigin, sizes.source), QRectF(destinationOrigin, sizes.destination)};
}

}  // namespace vorlix
