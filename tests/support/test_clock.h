#pragma once

#include <QDateTime>

#include "app/platform/system/clock.h"

namespace vorlix::test {

// A clock that stands still until the test moves it. It keeps microseconds, so ids made from
// it are exact; now() shows the same instant to the millisecond.
class TestClock final : public Clock {
 public:
  explicit TestClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC))
      : micros_(start.toMSecsSinceEpoch() * 1000) {}

  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(floorDiv(micros_, 1000), Qt::UTC); }
  qint64 microsecondsSinceEpoch() const override { return micros_; }

  void set(const QDateTime& time) { micros_ = time.toMSecsSinceEpoch() * 1000; }
  void setMicrosecondsSinceEpoch(qint64 micros) { micros_ = micros; }
  void advanceMicroseconds(qint64 micros) { micros_ += micros; }
  void advanceMs(qint64 ms) { micros_ += ms * 1000; }
  void advanceSeconds(qint64 seconds) { micros_ += seconds * 1000 * 1000; }

 private:
  static qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
  qint64 micros_;
};

}  // namespace vorlix::test
