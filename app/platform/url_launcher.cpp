#include "app/platform/url_launcher.h"

#include <QUrl>

namespace vorlix {

bool openWebLink(UrlLauncher& launcher, const QString& address, WebLinkOptions options) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty()) return false;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
  const bool mail = options.allowMail && scheme == QLatin1String("mailto") && !url.path().isEmpty();
  if (!web && !mail) return false;
  return launcher.openExternal(url);
}

}  // namespace vorlix
