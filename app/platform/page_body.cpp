#include "app/platform/page_body.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

bool isInside(const QWidget* widget, const QWidget* container) {
  return widget && container && (widget == container || container->isAncestorOf(widget));
}

// The new content's counterpart of the control that had the focus: the same object name and
// kind, shown and taking focus.
QWidget* counterpart(QWidget* content, const QString& name, const char* className) {
  if (name.isEmpty()) return nullptr;
  for (QWidget* w : content->findChildren<QWidget*>(name)) {
    if (w->isVisibleTo(content) && w->isEnabled() && w->focusPolicy() != Qt::NoFocus &&
        w->inherits(className)) {
      return w;
    }
  }
  return nullptr;
}

}  // namespace

PageBody::PageBody(QWidget* page) : page_(page) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(page);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  auto* host = new QWidget(scaffold);
  host_ = new QVBoxLayout(host);
  host_->setContentsMargins(0, 0, 0, 0);
  host_->setSpacing(0);
  scaffold->setBody(host);
}

void PageBody::replace(QWidget* next, QScrollArea* scroll) {
  const int position = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  QString focusName;
  QByteArray focusClass;
  bool hadFocus = false;
  if (content_) {
    QWidget* old = content_;
    // Its popup (a combo's list, a menu) would outlive what it belongs to; closing it gives the
    // focus back to the control that opened it.
    for (int guard = 0; guard < 8; ++guard) {
      QWidget* popup = QApplication::activePopupWidget();
      if (!popup || !isInside(popup->parentWidget(), old)) break;
      popup->close();
    }
    QWidget* focus = QApplication::focusWidget();
    hadFocus = isInside(focus, old);
    if (hadFocus) {
      focusName = focus->objectName();
      focusClass = focus->metaObject()->className();
    }
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  content_ = next;
  scroll_ = scroll;
  host_->addWidget(next);
  // At once, not on the layout's queued show: no frame without content after a change.
  next->show();
  if (hadFocus) {
    if (QWidget* same = counterpart(next, focusName, focusClass.constData())) {
      same->setFocus(Qt::OtherFocusReason);
    } else if (page_) {
      // Not wherever hiding the old content sent it (the app bar's back button, say).
      page_->setFocus(Qt::OtherFocusReason);
    }
  }
  if (scroll && position > 0) {
    // Once the new content is laid out and its range known.
    QTimer::singleShot(0, scroll, [target = QPointer<QScrollArea>(scroll), position] {
      if (target) target->verticalScrollBar()->setValue(position);
    });
  }
}

}  // namespace vorlix
