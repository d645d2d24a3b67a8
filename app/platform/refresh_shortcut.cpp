#include "app/platform/refresh_shortcut.h"

#include <QEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QWidget>

#include "app/core/async/launch.h"

namespace vorlix {

namespace {
constexpr int kBarHeight = 3;
}

RefreshShortcut::RefreshShortcut(QWidget* page, Refresh refresh)
    : QObject(page), page_(page), refresh_(std::move(refresh)) {
  shortcut_ = new QShortcut(QKeySequence(Qt::Key_F5), page);
  shortcut_->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut_, &QShortcut::activated, this, &RefreshShortcut::trigger);

  bar_ = new QProgressBar(page);
  bar_->setObjectName(QStringLiteral("refresh-shortcut-bar"));
  bar_->setRange(0, 0);  // indeterminate
  bar_->setTextVisible(false);
  bar_->setFixedHeight(kBarHeight);
  bar_->setAccessibleName(QStringLiteral("Refreshing"));
  bar_->hide();
  page->installEventFilter(this);
}

RefreshShortcut::~RefreshShortcut() = default;

void RefreshShortcut::trigger() {
  if (refreshing_ || !refresh_ || !page_) return;
  launch(run(), QStringLiteral("[refresh]"));
}

QCoro::Task<void> RefreshShortcut::run() {
  QPointer<RefreshShortcut> self(this);
  setRefreshing(true);
  // The refresh's own failures are the page's to show; the bar only ends.
  std::exception_ptr failure;
  try {
    co_await refresh_();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) self->setRefreshing(false);
  if (failure) std::rethrow_exception(failure);
}

void RefreshShortcut::setRefreshing(bool refreshing) {
  if (refreshing_ == refreshing) return;
  refreshing_ = refreshing;
  if (bar_) {
    if (refreshing) {
      placeBar();
      bar_->raise();
      bar_->show();
    } else {
      bar_->hide();
    }
  }
  emit refreshingChanged(refreshing);
}

void RefreshShortcut::placeBar() {
  if (bar_ && page_) bar_->setGeometry(0, 0, page_->width(), kBarHeight);
}

bool RefreshShortcut::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) placeBar();
  return QObject::eventFilter(watched, event);
}

}  // namespace vorlix
