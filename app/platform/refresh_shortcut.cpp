#include "app/platform/refresh_shortcut.h"

#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QWidget>

#include "app/core/async/launch.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {
constexpr int kBarHeight = 3;

// Every live shortcut, oldest first: one F5 is matched by every shown page's shortcut in the
// window, and the chosen one answers for all of them.
QList<QPointer<RefreshShortcut>>& registry() {
  static QList<QPointer<RefreshShortcut>> shortcuts;
  return shortcuts;
}

int depthOf(const QWidget* widget) {
  int depth = 0;
  for (const QWidget* w = widget; w; w = w->parentWidget()) ++depth;
  return depth;
}
}  // namespace

RefreshShortcut::RefreshShortcut(QWidget* page, Refresh refresh)
    : QObject(page), page_(page), refresh_(std::move(refresh)) {
  // Window-wide, so F5 works when nothing in the page has the focus; which page answers is
  // chosen on activation. Several matching shortcuts make Qt report the press as ambiguous to
  // one of them, so both signals lead to the same choice and a press runs once.
  shortcut_ = new QShortcut(QKeySequence(Qt::Key_F5), page);
  shortcut_->setContext(Qt::WindowShortcut);
  const auto pressed = [this] {
    if (page_) dispatch(page_->window());
  };
  connect(shortcut_, &QShortcut::activated, this, pressed);
  connect(shortcut_, &QShortcut::activatedAmbiguously, this, pressed);
  registry().append(QPointer<RefreshShortcut>(this));

  bar_ = new QProgressBar(page);
  bar_->setObjectName(QStringLiteral("refresh-shortcut-bar"));
  bar_->setRange(0, 0);  // indeterminate
  bar_->setTextVisible(false);
  bar_->setFixedHeight(kBarHeight);
  bar_->setAccessibleName(QStringLiteral("Refreshing"));
  bar_->hide();
  page->installEventFilter(this);
}

RefreshShortcut::~RefreshShortcut() {
  registry().removeIf([this](const QPointer<RefreshShortcut>& s) { return s.isNull() || s == this; });
}

bool RefreshShortcut::isAnswering() const {
  return page_ && page_->isVisible() && page_->isEnabled() && !Navigator::isCoveredByDialog(page_);
}

void RefreshShortcut::dispatch(const QWidget* window) {
  const QWidget* focus = QApplication::focusWidget();
  RefreshShortcut* chosen = nullptr;
  int chosenDepth = -1;
  bool chosenHoldsFocus = false;
  for (const QPointer<RefreshShortcut>& s : registry()) {
    if (!s || !s->page_ || s->page_->window() != window || !s->isAnswering()) continue;
    const bool holdsFocus = focus && (focus == s->page_ || s->page_->isAncestorOf(focus));
    const int depth = depthOf(s->page_);
    if (chosen && chosenHoldsFocus && !holdsFocus) continue;
    if (chosen && chosenHoldsFocus == holdsFocus && holdsFocus && depth < chosenDepth) continue;
    chosen = s;
    chosenDepth = depth;
    chosenHoldsFocus = holdsFocus;
  }
  if (chosen) chosen->trigger();
}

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
