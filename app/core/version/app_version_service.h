#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "app/core/config.h"
#include "app/core/json/json.h"
#include "app/platform/system/package_info.h"

class QNetworkAccessManager;

namespace vorlix {

class Preferences;

// What the version manager offers instead of the installed version.
struct AppVersionUpdate {
  bool force = false;
  QString latestVersion;        // may be empty
  qint64 latestBuildNumber = 0; // 0 when unknown
  std::optional<QString> releaseNotes;
  std::optional<QString> downloadUrl;

  // Reads a version-manager reply (the object itself, or its "data" member when that is an
  // object); nothing when it offers no update. A given `downloadBase` resolves the link.
  static std::optional<AppVersionUpdate> parse(const Json& body,
                                               const std::optional<QUrl>& downloadBase = std::nullopt);

  // Names one release: the latest version, "+" and the latest build number.
  QString key() const;
};

// A version check that did not get an answer: no connection, an error status, or a time-out.
class AppVersionRequestException : public std::runtime_error {
 public:
  enum class Kind { connection, badStatus, sendTimeout, receiveTimeout, timeout };

  AppVersionRequestException(Kind kind, const QString& message, int statusCode = 0)
      : std::runtime_error(message.toStdString()), kind_(kind), statusCode_(statusCode), message_(message) {}

  Kind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }
  const QString& message() const { return message_; }
  bool isTimeout() const {
    return kind_ == Kind::sendTimeout || kind_ == Kind::receiveTimeout || kind_ == Kind::timeout;
  }

 private:
  Kind kind_;
  int statusCode_;
  QString message_;
};

// The whole request took longer than its limit and was abandoned.
class AppVersionTimeoutException : public AppVersionRequestException {
 public:
  explicit AppVersionTimeoutException(const QString& message)
      : AppVersionRequestException(Kind::timeout, message) {}
};

// The preference holding this installation's identifier for the version manager.
inline constexpr char kAppVersionDeviceIdKey[] = "app_version_device_id";

// The installation's identifier: the stored one, or 24 lower-case hexadecimal characters from
// 12 secure random bytes, stored now and kept for good. When the store refuses the write the
// new identifier is still answered.
QString appVersionDeviceId(Preferences& preferences);

// The check URL: the manager URL's path without one trailing "/", then "/api/v1/apps/", the
// package name as one encoded path segment and "/check"; the query holds only the platform,
// the installed version and the device id.
QUrl appVersionCheckUrl(const QUrl& managerUrl, const QString& packageName, const QString& platform,
                        const QString& currentVersion, const QString& deviceId);

struct AppVersionServiceTimeouts {
  // Until the request has been sent.
  std::chrono::milliseconds send{15000};
  // Between two pieces of the answer once the request is out.
  std::chrono::milliseconds receive{15000};
  // The whole request.
  std::chrono::milliseconds whole{20000};
};

// Asks the version manager whether a newer release exists. It has its own plain HTTP client:
// no API headers, no base URL; a status outside 200 to 299 is an error.
class AppVersionService : public QObject {
  Q_OBJECT

 public:
  AppVersionService(AppConfig config, Preferences& preferences,
                    PackageInfo package = PackageInfo::current(),
                    AppVersionServiceTimeouts timeouts = {}, QObject* parent = nullptr);
  ~AppVersionService() override;

  // Nothing, without any request, when the configuration turns the check off. Throws
  // AppVersionRequestException for network failures, error statuses and time-outs, and
  // FormatException for a reply that is not JSON.
  QCoro::Task<std::optional<AppVersionUpdate>> check();

  const AppConfig& config() const { return config_; }
  const PackageInfo& package() const { return package_; }
  QNetworkAccessManager& client() { return *client_; }

 private:
  QCoro::Task<QByteArray> fetch(QUrl url);
  QString deviceId();

  AppConfig config_;
  Preferences& preferences_;
  PackageInfo package_;
  AppVersionServiceTimeouts timeouts_;
  QNetworkAccessManager* client_;
  QString deviceId_;
};

}  // namespace vorlix
