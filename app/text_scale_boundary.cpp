#include "app/text_scale_boundary.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/scope.h"

namespace vorlix {

DrevikTextScaleBoundary::DrevikTextScaleBoundary(QWidget* child, SystemTextScale systemTextScale,
                                                 QWidget* parent)
    : QWidget(parent), systemTextScale_(std::move(systemTextScale)), baseFont_(QApplication::font()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  Scope<DrevikTextScaleBoundary>::provide(this, this);
  refresh();
}

double DrevikTextScaleBoundary::clampTextScale(double systemFactor) {
  if (!std::isfinite(systemFactor)) systemFactor = 1.0;
  return std::clamp(systemFactor, 0.0, kMaxTextScale);
}

double DrevikTextScaleBoundary::textScaleOf(const QWidget* widget) {
  const auto* boundary = Scope<DrevikTextScaleBoundary>::maybeOf(widget);
  return boundary ? boundary->textScaleFactor() : 1.0;
}

void DrevikTextScaleBoundary::refresh() {
  factor_ = clampTextScale(systemTextScale_ ? systemTextScale_() : 1.0);
  QFont font = baseFont_;
  if (factor_ != 1.0) {
    if (font.pointSizeF() > 0) {
      font.setPointSizeF(std::max(1.0, font.pointSizeF() * factor_));
    } else if (font.pixelSize() > 0) {
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * factor_))));
    }
    setFont(font);
  } else {
    setFont(QFont());  // inherit the application's font unchanged
  }
}

}  // namespace vorlix
