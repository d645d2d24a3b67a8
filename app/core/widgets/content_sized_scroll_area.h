#pragma once

#include <QEvent>
#include <QScrollArea>

namespace vorlix {

// A scroll area that asks its content for its current size: a plain QScrollArea keeps the first
// size hint it read, so content that grows later is cut to a strip under a scroll bar instead of
// the area growing up to whatever maximum its layout allows.
class ContentSizedScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return widget()->sizeHint() + QSize(frame, frame);
  }
  bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    const int frame = 2 * frameWidth();
    return widget()->heightForWidth(width - frame) + frame;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

}  // namespace vorlix
