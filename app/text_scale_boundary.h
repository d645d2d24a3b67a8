#pragma once

#include <QFont>
#include <QWidget>

#include <functional>

namespace vorlix {

// Everything below renders text at most 1.2 times its nominal size, whatever the system's
// text-scaling setting. The system factor comes from a seam (1.0 where the desktop exposes none).
class DrevikTextScaleBoundary : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMaxTextScale = 1.2;

  using SystemTextScale = std::function<double()>;
  explicit DrevikTextScaleBoundary(QWidget* child, SystemTextScale systemTextScale = {},
                                   QWidget* parent = nullptr);

  // The factor in effect below this boundary.
  double textScaleFactor() const { return factor_; }
  static double clampTextScale(double systemFactor);
  // The nearest boundary's factor; 1.0 with none.
  static double textScaleOf(const QWidget* widget);

  // Reads the system factor again (after a settings change).
  void refresh();

 private:
  SystemTextScale systemTextScale_;
  QFont baseFont_;
  double factor_ = 1.0;
};

}  // namespace vorlix
