#pragma once

#include <QList>
#include <QUrl>

#include "app/platform/system/url_launcher.h"

namespace vorlix::test {

// Records every URL it is asked to open and answers as told.
class RecordingUrlLauncher final : public UrlLauncher {
 public:
  bool openExternal(const QUrl& url) override {
    opened.append(url);
    return answer;
  }

  QList<QUrl> opened;
  bool answer = true;
};

}  // namespace vorlix::test
