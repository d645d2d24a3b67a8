#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vorlix {

class AppStrings;

// Whole seconds as "1h2m5s": hours and minutes only when not zero, seconds always; with the
// Chinese table the hour and minute suffixes are "小时" and "分". Negative counts as 0.
QString formatLiveElapsed(qint64 seconds, const AppStrings& strings);

// A text that follows a running duration: every tick (1 s unless given) it asks `seconds`
// again and shows the formatted value, passed through `builder` (for example the string
// table's "elapsed" sentence; the plain value without one). It ticks from creation until it
// is destroyed, shown or not.
class LiveElapsedTime : public QLabel {
  Q_OBJECT

 public:
  using SecondsFn = std::function<qint64()>;
  using Builder = std::function<QString(const QString& elapsed)>;

  explicit LiveElapsedTime(SecondsFn seconds, Builder builder = {}, QWidget* parent = nullptr,
                           std::chrono::milliseconds interval = std::chrono::seconds(1));

  // The formatted elapsed value of the last build (before the builder).
  QString elapsedText() const { return elapsed_; }
  // Builds again now.
  void refresh();

 signals:
  // After each build, with the formatted elapsed value.
  void built(const QString& elapsed);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  SecondsFn seconds_;
  Builder builder_;
  QTimer timer_;
  QString elapsed_;
};

}  // namespace vorlix
