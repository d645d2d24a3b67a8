#include "app/platform/page_body.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/platform/page_scaffold.h"

namespace vorlix {

PageBody::PageBody(QWidget* page) {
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
  if (content_) {
    QWidget* old = content_;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  content_ = next;
  scroll_ = scroll;
  host_->addWidget(next);
  // At once, not on the layout's queued show: no frame without content after a change.
  next->show();
  if (scroll && position > 0) {
    // Once the new content is laid out and its range known.
    QTimer::singleShot(0, scroll, [target = QPointer<QScrollArea>(scroll), position] {
      if (target) target->verticalScrollBar()->setValue(position);
    });
  }
}

}  // namespace vorlix
