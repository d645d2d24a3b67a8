// Counts the widgets made inside a screen (or moved into it) and those of it deleted, for tests
// that show a keystroke, poll or tick updates the screen in place.
#pragma once

#include <QApplication>
#include <QChildEvent>
#include <QPointer>
#include <QWidget>

namespace vorlix::test {

class WidgetChurn : public QObject {
 public:
  explicit WidgetChurn(QWidget* root) : root_(root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
      QObject::connect(w, &QObject::destroyed, this, [this] { ++deleted; });
    }
    qApp->installEventFilter(this);
  }
  ~WidgetChurn() override { qApp->removeEventFilter(this); }

  int made = 0;
  int deleted = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ChildAdded || !watched->isWidgetType()) return false;
    QObject* child = static_cast<QChildEvent*>(event)->child();
    auto* parent = static_cast<QWidget*>(watched);
    if (child->isWidgetType() && root_ && (parent == root_ || root_->isAncestorOf(parent))) ++made;
    return false;
  }

 private:
  QPointer<QWidget> root_;
};

}  // namespace vorlix::test
