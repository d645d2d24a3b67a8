#pragma once

#include <QUrl>

namespace vorlix {

// Opens a URL in the application the system chooses for it (the browser for web links),
// outside the app. Answers whether the system accepted the URL.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool openExternal(const QUrl& url) = 0;
};

// The desktop's own launcher (QDesktopServices).
class SystemUrlLauncher final : public UrlLauncher {
 public:
  bool openExternal(const QUrl& url) override;
};

}  // namespace vorlix
