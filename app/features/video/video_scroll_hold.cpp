#include "app/features/video/video_scroll_hold.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>

#include <memory>

namespace vorlix::video {

namespace {

constexpr char kHeldOffset[] = "vorlixHeldScrollOffset";

struct Hold {
  QMetaObject::Connection range;
  QMetaObject::Connection value;
  QMetaObject::Connection action;
};

void drop(const std::shared_ptr<Hold>& hold) {
  QObject::disconnect(hold->range);
  QObject::disconnect(hold->value);
  QObject::disconnect(hold->action);
}

}  // namespace

int wantedScrollOffset(const QScrollArea* scroll) {
  const QScrollBar* bar = scroll->verticalScrollBar();
  const QVariant held = bar->property(kHeldOffset);
  return held.isValid() ? held.toInt() : bar->value();
}

void holdScrollOffset(QScrollArea* scroll, int offset) {
  if (!scroll) return;
  QScrollBar* bar = scroll->verticalScrollBar();
  if (offset <= 0) return;
  // New content lays itself out over several turns of the event loop and its height may dip on
  // the way, cutting the offset: the hold puts it back on every change of the range, until the
  // person scrolls (or something else moves the bar on purpose).
  const int serial = bar->property("vorlixHoldSerial").toInt() + 1;
  bar->setProperty("vorlixHoldSerial", serial);
  bar->setProperty(kHeldOffset, offset);
  bar->setValue(offset);
  auto hold = std::make_shared<Hold>();
  QPointer<QScrollBar> guard(bar);
  auto current = [guard, serial] { return guard && guard->property("vorlixHoldSerial").toInt() == serial; };
  auto release = [guard, hold, current] {
    if (current()) guard->setProperty(kHeldOffset, QVariant());
    drop(hold);
  };
  // A range change re-bounds the value inside its signal: the hold puts its own value there,
  // so any other move of the bar is someone else's (the person's, or a scroll to a control).
  auto applying = std::make_shared<bool>(false);
  hold->range = QObject::connect(bar, &QScrollBar::rangeChanged, bar, [guard, hold, offset, current, applying](int, int) {
    if (!current()) return drop(hold);
    *applying = true;
    guard->setValue(offset);
    *applying = false;
  });
  hold->value = QObject::connect(bar, &QScrollBar::valueChanged, bar, [hold, current, release, applying](int) {
    if (!current()) return drop(hold);
    if (!*applying) release();
  });
  hold->action = QObject::connect(bar, &QScrollBar::actionTriggered, bar, [release](int) { release(); });
}

QScrollArea* enclosingScrollArea(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) return scroll;
  }
  return nullptr;
}

}  // namespace vorlix::video
