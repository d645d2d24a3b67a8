#include "app/core/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace vorlix {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // Everything on one line.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (shown++ ? hSpacing_ : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const bool toEnd = alignment() & Qt::AlignRight;
  struct Line {
    QList<QLayoutItem*> items;
    int width = 0;
    int height = 0;
  };
  QList<Line> lines;
  Line current;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    const int w = std::min(hint.width(), std::max(0, area.width()));
    const int needed = current.items.isEmpty() ? w : current.width + hSpacing_ + w;
    if (!current.items.isEmpty() && needed > area.width()) {
      lines.append(current);
      current = Line();
    }
    current.width = current.items.isEmpty() ? w : current.width + hSpacing_ + w;
    const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
    current.height = std::max(current.height, h);
    current.items.append(item);
  }
  if (!current.items.isEmpty()) lines.append(current);

  int y = area.y();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (apply) {
      int x = toEnd ? area.right() + 1 - line.width : area.x();
      for (QLayoutItem* item : line.items) {
        const QSize hint = item->sizeHint();
        const int w = std::min(hint.width(), std::max(0, area.width()));
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
        item->setGeometry(QRect(x, y + (line.height - h) / 2, w, h));
        x += w + hSpacing_;
      }
    }
    y += line.height + (i + 1 < lines.size() ? vSpacing_ : 0);
  }
  const QMargins m = contentsMargins();
  return y - area.y() + m.top() + m.bottom();
}

}  // namespace vorlix
