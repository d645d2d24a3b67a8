#pragma once

#include <QLabel>

#include <qcoro/qcorotask.h>

#include "app/core/version/app_version_info.h"
#include "app/core/async/shared_future.h"
#include "app/core/theme/drevik_app_theme.h"

namespace vorlix {

// The installed version's display label ("1.3.0 (28)") in the given style and alignment.
// Nothing (a zero-size box) until the version is known, and also when reading it failed.
class AppVersionLabel : public QLabel {
  Q_OBJECT

 public:
  AppVersionLabel(SharedFuture<AppVersionInfo> versionInfo, Qt::Alignment alignment, const TextStyle& style,
                  QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  QCoro::Task<void> follow(SharedFuture<AppVersionInfo> versionInfo);
  void showInfo(const AppVersionInfo& info);
};

}  // namespace vorlix
