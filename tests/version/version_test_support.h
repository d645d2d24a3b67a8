#pragma once

#include <QString>
#include <QUrl>

#include "app/core/config.h"

namespace vorlix::test {

// A configuration whose version check talks to `managerUrl` (empty turns it off).
inline AppConfig versionCheckConfig(const QString& managerUrl,
                                    AndroidDistributionChannel channel = AndroidDistributionChannel::generic) {
  return AppConfig(AppEnvironment::qa, QStringLiteral("Vorlix QA"), QUrl(QStringLiteral("http://127.0.0.1:9")),
                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"), QStringLiteral("vorlix-qa"),
                   QStringLiteral("ai.vorlix.app"), managerUrl, channel, false);
}

}  // namespace vorlix::test
