#pragma once

#include <QDateTime>

namespace vorlix {

// Where the app reads the time of day, so tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current time, in UTC.
  virtual QDateTime now() const = 0;
};

// The machine's clock.
class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

  // One shared instance for code that is given no other clock.
  static const SystemClock& instance();
};

}  // namespace vorlix
