/*
 * Formats a number of seconds as a short text and keeps a label showing it up to date. The timer,
 * the constructor and changeEvent() all go through refresh(), which stores the formatted value,
 * sets the label and then emits built().
 */
#include "app/core/text/live_elapsed_time.h"

#include <QEvent>

#include <algorithm>

#include "app/core/text/app_strings.h"

namespace vorlix {

QString formatLiveElapsed(qint64 seconds, const AppStrings& table) {
  const qint64 s = std::max<qint64>(0, seconds);
  const qint64 h = s / 3600;
  // The modulo drops the hours already counted in h: 3725 s gives h = 1, m = 62 % 60 = 2 and r =
  // 5.
  const qint64 m = (s / 60) % 60;
  const qint64 r = s % 60;
  const bool chinese = table.isChinese();
  QString text;
  if (h > 0) text += QString::number(h) + (chinese ? QStringLiteral("小时") : QStringLiteral("h"));
  if (m > 0) text += QString::number(m) + (chinese ? QStringLiteral("分") : QStringLiteral("m"));
  text += QString::number(r) + QStringLiteral("s");
  return text;
}

LiveElapsedTime::LiveElapsedTime(SecondsFn seconds, Builder builder, QWidget* parent,
                                 std::chrono::milliseconds interval)
    : QLabel(parent), seconds_(std::move(seconds)), builder_(std::move(builder)) {
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &LiveElapsedTime::refresh);
  timer_.start();
  // This first built() goes out before a caller can connect to it; elapsedText() has the value.
  refresh();
}

void LiveElapsedTime::refresh() {
  elapsed_ = formatLiveElapsed(seconds_ ? seconds_() : 0, strings(this));
  setText(builder_ ? builder_(elapsed_) : elapsed_);
  emit built(elapsed_);
}

void LiveElapsedTime::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new language or a new parent (and so perhaps a new string scope) changes the suffixes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
}

}  // namespace vorlix
