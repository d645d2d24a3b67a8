#pragma once

#include <QDateTime>

#include <chrono>

namespace vorlix {

// Where the app reads the time of day, so tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current time, in UTC.
  virtual QDateTime now() const = 0;
  // The current time as microseconds since the Unix epoch: the source of the app's
  // time-based ids ("message-<µs>", "native-<µs>") and of limits counted in µs.
  virtual qint64 microsecondsSinceEpoch() const { return now().toMSecsSinceEpoch() * 1000; }
};

// The machine's clock.
class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
  qint64 microsecondsSinceEpoch() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // One shared instance for code that is given no other clock.
  static const SystemClock& instance();
};

}  // namespace vorlix
