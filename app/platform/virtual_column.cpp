#include "app/platform/virtual_column.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/platform/keyed_rows.h"

namespace vorlix {

namespace {
constexpr int kDefaultEstimate = 96;
// Building rows changes heights, which can bring more rows into range: a few passes settle it.
constexpr int kMaxPasses = 6;
}  // namespace

VirtualColumn::VirtualColumn(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  content_->setObjectName(QStringLiteral("virtual-column-content"));
  content_->setAutoFillBackground(false);
  content_->installEventFilter(this);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  content_->resize(viewport()->width(), 0);
}

VirtualColumn::~VirtualColumn() = default;

void VirtualColumn::setRowSource(KeyOf keyOf, Builder builder, KeepAlive keepAlive) {
  keyOf_ = std::move(keyOf);
  builder_ = std::move(builder);
  keepAlive_ = std::move(keepAlive);
}

void VirtualColumn::reload(int count) {
  count_ = std::max(0, count);
  keys_.clear();
  keys_.reserve(count_);
  QHash<QString, int> indexOf;
  for (int i = 0; i < count_; ++i) {
    QString key = keyOf_ ? keyOf_(i) : QString::number(i);
    indexOf.insert(key, i);
    keys_.push_back(std::move(key));
  }
  // Rows whose key is gone go now; the others are rebuilt with their new index.
  const QList<QString> builtKeys = built_.keys();
  for (const QString& key : builtKeys) {
    auto found = indexOf.constFind(key);
    if (found == indexOf.constEnd()) {
      drop(key);
      continue;
    }
    Row& row = built_[key];
    row.index = *found;
    QWidget* before = row.widget;
    QWidget* after = builder_ ? builder_(row.index, before) : before;
    if (after != before) {
      if (before) {
        before->hide();
        before->deleteLater();
      }
      row.widget = after;
      if (after) adopt(after);
    }
  }
  layoutNow();
}

void VirtualColumn::setPadding(const QMargins& padding) {
  padding_ = padding;
  scheduleLayout();
}

void VirtualColumn::setSpacing(int spacing) {
  spacing_ = std::max(0, spacing);
  scheduleLayout();
}

void VirtualColumn::setOverscan(double screens) {
  overscan_ = std::max(0.0, screens);
  scheduleLayout();
}

QWidget* VirtualColumn::rowWidget(int index) const {
  if (index < 0 || index >= static_cast<int>(keys_.size())) return nullptr;
  return rowWidget(keys_[index]);
}

QWidget* VirtualColumn::rowWidget(const QString& key) const {
  auto it = built_.constFind(key);
  return it == built_.constEnd() ? nullptr : it->widget.data();
}

std::vector<int> VirtualColumn::builtRows() const {
  std::vector<int> rows;
  for (const Row& row : built_) {
    if (row.widget) rows.push_back(row.index);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

int VirtualColumn::rowTop(int index) const {
  if (index < 0 || index >= static_cast<int>(tops_.size())) return 0;
  return tops_[index];
}

int VirtualColumn::maximumScrollExtent() const { return verticalScrollBar()->maximum(); }
int VirtualColumn::scrollOffset() const { return verticalScrollBar()->value(); }

void VirtualColumn::jumpTo(int offset) {
  verticalScrollBar()->setValue(offset);
  layoutNow();
}

void VirtualColumn::jumpToEnd() {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    layoutNow();
    const int end = maximumScrollExtent();
    verticalScrollBar()->setValue(end);
    layoutNow();
    if (maximumScrollExtent() == end && scrollOffset() == end) break;
  }
}

void VirtualColumn::layoutNow() {
  layoutPending_ = false;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (!layoutPass()) break;
  }
  emit laidOut();
}

void VirtualColumn::scheduleLayout() {
  if (layoutPending_ || inLayout_) return;
  layoutPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (layoutPending_) layoutNow();
  });
}

int VirtualColumn::measure(QWidget* widget, int width) const {
  if (!widget || widget->isHidden()) return 0;
  if (widget->hasHeightForWidth()) return std::max(0, widget->heightForWidth(width));
  return std::max(0, widget->sizeHint().height());
}

int VirtualColumn::estimateFor(const QString& key) const {
  auto it = measured_.constFind(key);
  if (it != measured_.constEnd()) return *it;
  if (measured_.isEmpty()) return kDefaultEstimate;
  qint64 sum = 0;
  for (int h : measured_) sum += h;
  return static_cast<int>(sum / measured_.size());
}

bool VirtualColumn::layoutPass() {
  inLayout_ = true;
  const int width = viewport()->width();
  const int rowWidth = std::max(0, width - padding_.left() - padding_.right());
  const int oldValue = verticalScrollBar()->value();

  // The row at the top of the view before this pass, to keep it in place.
  int anchor = -1;
  int anchorOffset = 0;
  for (int i = 0; i < static_cast<int>(tops_.size()) && i < count_; ++i) {
    if (tops_[i] + heights_[i] > oldValue) {
      anchor = i;
      anchorOffset = oldValue - tops_[i];
      break;
    }
  }

  std::vector<int> heights(count_);
  for (int i = 0; i < count_; ++i) {
    auto it = built_.constFind(keys_[i]);
    if (it != built_.constEnd() && it->widget) {
      heights[i] = measure(it->widget, rowWidth);
      measured_.insert(keys_[i], heights[i]);
    } else {
      heights[i] = estimateFor(keys_[i]);
    }
  }
  const bool changed = heights != heights_;
  heights_ = std::move(heights);
  tops_.assign(count_, 0);
  int y = padding_.top();
  for (int i = 0; i < count_; ++i) {
    tops_[i] = y;
    y += heights_[i];
    if (i + 1 < count_) y += spacing_;
  }
  const int total = y + padding_.bottom();
  content_->resize(width, std::max(total, 0));

  int value = oldValue;
  if (changed && anchor >= 0 && anchor < count_) value = tops_[anchor] + anchorOffset;
  value = std::clamp(value, 0, verticalScrollBar()->maximum());
  if (value != verticalScrollBar()->value()) verticalScrollBar()->setValue(value);
  value = verticalScrollBar()->value();

  // Build what is in range, drop what left it.
  const int reach = static_cast<int>(std::ceil(viewport()->height() * overscan_));
  const int from = value - reach;
  const int to = value + viewport()->height() + reach;
  bool built = false;
  for (int i = 0; i < count_; ++i) {
    const bool inRange = tops_[i] + heights_[i] >= from && tops_[i] <= to;
    const QString& key = keys_[i];
    auto it = built_.find(key);
    const bool isBuilt = it != built_.end() && it->widget;
    // A row a person holds (focus, a press, an open popup) stays built while scrolled away.
    if (inRange || (keepAlive_ && isBuilt && keepAlive_(i)) || (isBuilt && KeyedRows::isHeld(it->widget))) {
      if (!isBuilt && builder_) {
        QWidget* widget = builder_(i, nullptr);
        if (widget) {
          built_.insert(key, Row{widget, i});
          adopt(widget);
          built = true;
        }
      }
    } else if (isBuilt) {
      drop(key);
    }
  }
  for (auto it = built_.begin(); it != built_.end(); ++it) {
    QWidget* widget = it->widget;
    if (!widget || it->index < 0 || it->index >= count_) continue;
    const QRect target(padding_.left(), tops_[it->index], rowWidth, heights_[it->index]);
    if (widget->geometry() != target) widget->setGeometry(target);
    if (!widget->isVisible()) widget->show();
  }
  inLayout_ = false;
  return changed || built;
}

void VirtualColumn::adopt(QWidget* widget) {
  widget->setParent(content_);
  widget->installEventFilter(this);
}

void VirtualColumn::drop(const QString& key) {
  auto it = built_.find(key);
  if (it == built_.end()) return;
  if (QWidget* widget = it->widget) {
    widget->removeEventFilter(this);
    widget->hide();
    widget->deleteLater();
  }
  built_.erase(it);
}

bool VirtualColumn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && !inLayout_) scheduleLayout();
  return QScrollArea::eventFilter(watched, event);
}

void VirtualColumn::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutNow();
}

void VirtualColumn::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  if (!inLayout_) scheduleLayout();
}

}  // namespace vorlix
