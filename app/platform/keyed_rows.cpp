#include "app/platform/keyed_rows.h"

#include <QApplication>

#include <algorithm>

namespace vorlix {

KeyedRows::KeyedRows(QBoxLayout* layout, int firstIndex, QObject* parent)
    : QObject(parent ? parent : layout), layout_(layout), first_(firstIndex) {
  connect(qApp, &QApplication::focusChanged, this, [this] {
    if (!lingering_.isEmpty()) dropReleased();
  });
  // Presses and popups end without a focus change: held rows are looked at again shortly.
  recheck_.setSingleShot(true);
  recheck_.setInterval(250);
  connect(&recheck_, &QTimer::timeout, this, [this] {
    if (!lingering_.isEmpty()) dropReleased();
  });
}

bool KeyedRows::isHeld(const QWidget* row) {
  if (!row) return false;
  if (QWidget* focus = QApplication::focusWidget(); focus && (focus == row || row->isAncestorOf(focus))) {
    return true;
  }
  if (QApplication::mouseButtons() != Qt::NoButton && row->underMouse()) return true;
  for (QWidget* popup = QApplication::activePopupWidget(); popup; popup = popup->parentWidget()) {
    if (popup == row || row->isAncestorOf(popup)) return true;
  }
  return false;
}

void KeyedRows::sync(const QStringList& keys, const Make& make, const Update& update) {
  if (!layout_) return;
  // Rows whose key went: removed unless a person holds them.
  QStringList kept;
  for (int i = 0; i < order_.size(); ++i) {
    const QString& key = order_[i];
    if (keys.contains(key)) continue;
    QPointer<QWidget> row = rows_.value(key);
    if (row && isHeld(row)) {
      kept.append(key);
      continue;
    }
    rows_.remove(key);
    if (row) {
      layout_->removeWidget(row);
      row->hide();
      row->deleteLater();
    }
  }
  lingering_ = kept;

  // The order to show: the keys, with the held rows left where they stood.
  QStringList order = keys;
  for (const QString& key : kept) {
    const int was = int(order_.indexOf(key));
    order.insert(std::clamp(was, 0, int(order.size())), key);
  }

  for (int i = 0; i < order.size(); ++i) {
    const QString& key = order[i];
    QPointer<QWidget> row = rows_.value(key);
    const bool fresh = !row;
    if (fresh) {
      row = make(key);
      if (!row) continue;
      rows_.insert(key, row);
    }
    if (update && !kept.contains(key)) update(row, key);
    const int at = first_ + i;
    if (layout_->indexOf(row) != at) {
      if (!fresh) layout_->removeWidget(row);
      layout_->insertWidget(at, row);
    }
    // A new row shows with the change that brought it, not a turn later when the layout would
    // show it; one its update hid stays hidden.
    if (fresh && !(row->testAttribute(Qt::WA_WState_Hidden) && row->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
      row->show();
    }
  }
  order_.clear();
  for (const QString& key : order) {
    if (rows_.value(key)) order_.append(key);
  }
  if (!lingering_.isEmpty()) recheck_.start();
}

void KeyedRows::dropReleased() {
  QStringList still;
  for (const QString& key : lingering_) {
    QPointer<QWidget> row = rows_.value(key);
    if (row && isHeld(row)) {
      still.append(key);
      continue;
    }
    rows_.remove(key);
    order_.removeAll(key);
    if (row && layout_) layout_->removeWidget(row);
    if (row) {
      row->hide();
      row->deleteLater();
    }
  }
  lingering_ = still;
  if (!lingering_.isEmpty()) recheck_.start();
}

QWidget* KeyedRows::row(const QString& key) const { return rows_.value(key); }

QStringList KeyedRows::keys() const { return order_; }

}  // namespace vorlix
