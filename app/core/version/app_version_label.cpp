#include "app/core/version/app_version_label.h"

#include <QPointer>

#include <exception>

#include "app/core/async/launch.h"

namespace vorlix {

AppVersionLabel::AppVersionLabel(SharedFuture<AppVersionInfo> versionInfo, Qt::Alignment alignment,
                                 const TextStyle& style, QWidget* parent)
    : QLabel(parent) {
  setObjectName(QStringLiteral("app-version-label"));
  setAlignment(alignment);
  setTextFormat(Qt::PlainText);
  setFont(style.font(font()));
  if (style.color.isValid()) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, style.color);
    setPalette(p);
  }
  if (!versionInfo.isValid()) return;
  launch(follow(std::move(versionInfo)), QStringLiteral("[app_version]"));
}

QSize AppVersionLabel::sizeHint() const { return text().isEmpty() ? QSize(0, 0) : QLabel::sizeHint(); }
QSize AppVersionLabel::minimumSizeHint() const {
  return text().isEmpty() ? QSize(0, 0) : QLabel::minimumSizeHint();
}

void AppVersionLabel::showInfo(const AppVersionInfo& info) {
  setText(info.displayLabel());
  updateGeometry();
}

QCoro::Task<void> AppVersionLabel::follow(SharedFuture<AppVersionInfo> versionInfo) {
  QPointer<AppVersionLabel> self(this);
  std::optional<AppVersionInfo> info;
  try {
    info.emplace(co_await versionInfo.get());
  } catch (...) {
    // A version that cannot be read is simply not shown.
  }
  if (self && info) showInfo(*info);
}

}  // namespace vorlix
