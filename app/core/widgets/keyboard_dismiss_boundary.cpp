#include "app/core/widgets/keyboard_dismiss_boundary.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vorlix {
namespace {

bool isInside(const QWidget* widget, const QWidget* container) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == container) return true;
  }
  return false;
}

// The editor a focus widget belongs to (a line edit inside a spin box counts as the box).
QWidget* editorOf(QWidget* focus) {
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (qobject_cast<QAbstractSpinBox*>(w)) return w;
    if (w->isWindow()) break;
  }
  return focus;
}

}  // namespace

KeyboardDismissBoundary::KeyboardDismissBoundary(QWidget* child, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) setChild(child);
  qApp->installEventFilter(this);
}

KeyboardDismissBoundary::~KeyboardDismissBoundary() {
  if (qApp) qApp->removeEventFilter(this);
}

void KeyboardDismissBoundary::setChild(QWidget* child) {
  if (child_ == child) return;
  if (child_) {
    layout()->removeWidget(child_);
    child_->deleteLater();
  }
  child_ = child;
  if (child) layout()->addWidget(child);
}

bool KeyboardDismissBoundary::isTextField(const QWidget* widget) {
  if (!widget) return false;
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
    return true;
  }
  if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) return !edit->isReadOnly();
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return !edit->isReadOnly();
  return false;
}

bool KeyboardDismissBoundary::pressLandsIn(const QWidget* receiver, QWidget* focus) {
  return focus && isInside(receiver, editorOf(focus));
}

bool KeyboardDismissBoundary::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* receiver = static_cast<QWidget*>(watched);
  if (!isInside(receiver, this)) return false;
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !isInside(focus, this)) return false;
  QWidget* field = editorOf(focus);
  if (!isTextField(field) || pressLandsIn(receiver, focus)) return false;
  field->clearFocus();
  return false;
}

}  // namespace vorlix
