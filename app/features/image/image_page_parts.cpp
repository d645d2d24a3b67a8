/*
 * Keeps one child widget inside a holder and replaces it only when a signature string differs from
 * the last one. The state between calls lives in two dynamic properties on the holder, the last
 * signature and the current child. syncPart lays the child out through the layout that
 * makePartHolder installs, so a holder must come from there.
 */
#include "app/features/image/image_page_parts.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace vorlix {

namespace {

constexpr char kSignature[] = "vorlixPartSignature";
constexpr char kChild[] = "vorlixPartChild";

}  // namespace

QWidget* makePartHolder(const QString& name, QWidget* parent) {
  auto* holder = new QWidget(parent);
  if (!name.isEmpty()) holder->setObjectName(name);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  holder->hide();
  return holder;
}

QWidget* partChild(const QWidget* holder) {
  return holder ? qobject_cast<QWidget*>(holder->property(kChild).value<QObject*>()) : nullptr;
}

bool syncPart(QWidget* holder, const QString& signature, const std::function<QWidget*()>& make) {
  if (!holder) return false;
  QWidget* old = partChild(holder);
  const QVariant known = holder->property(kSignature);
  // The property is invalid until the first sync, so a first call builds the child even when its
  // signature is an empty string.
  if (known.isValid() && known.toString() == signature) return false;
  // The control holding the focus, by name, to hand the focus on to its successor.
  QString focusName;
  // Stays -1 when the focused control is not a text field; the caret is then left alone.
  int caret = -1;
  QWidget* focus = QApplication::focusWidget();
  if (old && focus && old->isAncestorOf(focus)) {
    focusName = focus->objectName();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) caret = edit->textCursor().position();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) caret = line->cursorPosition();
  }
  QWidget* next = make ? make() : nullptr;
  // Stored even when the factory gave null, so a repeat with the same signature returns false
  // without calling it again.
  holder->setProperty(kSignature, signature);
  holder->setProperty(kChild, QVariant::fromValue<QObject*>(next));
  if (next) {
    holder->layout()->addWidget(next);
    next->show();
  }
  // The successor is already in place here, and deletion waits for the event loop, so a handler of
  // the old child may still be running when it triggers this sync.
  if (old) {
    old->hide();
    holder->layout()->removeWidget(old);
    old->deleteLater();
  }
  holder->setVisible(next != nullptr);
  if (next && !focusName.isEmpty()) {
    QWidget* again = next->objectName() == focusName ? next : next->findChild<QWidget*>(focusName);
    if (again && again->isEnabled() && again->focusPolicy() != Qt::NoFocus) {
      again->setFocus(Qt::OtherFocusReason);
      if (auto* edit = qobject_cast<QPlainTextEdit*>(again); edit && caret >= 0) {
        QTextCursor cursor = edit->textCursor();
        // The new text may be shorter: a caret at 12 in a text of 5 characters goes to 5.
        cursor.setPosition(std::min(caret, static_cast<int>(edit->toPlainText().size())));
        edit->setTextCursor(cursor);
      }
      if (auto* line = qobject_cast<QLineEdit*>(again); line && caret >= 0) line->setCursorPosition(caret);
    }
  }
  return true;
}

}  // namespace vorlix
