#include "app/platform/system/url_launcher.h"

#include <QDesktopServices>

namespace vorlix {

bool SystemUrlLauncher::openExternal(const QUrl& url) {
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace vorlix
