#pragma once

#include <QDateTime>

#include "app/platform/system/clock.h"

namespace vorlix::test {

// A clock that stands still until the test moves it.
class TestClock final : public Clock {
 public:
  explicit TestClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC))
      : now_(start.toUTC()) {}

  QDateTime now() const override { return now_; }
  void set(const QDateTime& time) { now_ = time.toUTC(); }
  void advanceMs(qint64 ms) { now_ = now_.addMSecs(ms); }
  void advanceSeconds(qint64 seconds) { now_ = now_.addSecs(seconds); }

 private:
  QDateTime now_;
};

}  // namespace vorlix::test
