#include "app/core/version/app_version_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "app/core/async/shared_future.h"
#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

namespace {

constexpr int kDeviceIdBytes = 12;

// An integer written as a text of digits (an optional sign, surrounding blanks allowed).
qint64 integerOfDigits(const std::optional<QString>& text) {
  if (!text) return 0;
  const QString trimmed = text->trimmed();
  qsizetype start = 0;
  if (!trimmed.isEmpty() && (trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-'))) start = 1;
  if (start == trimmed.size()) return 0;
  for (qsizetype i = start; i < trimmed.size(); ++i) {
    if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return 0;
  }
  bool ok = false;
  const qint64 value = trimmed.toLongLong(&ok);
  return ok ? value : 0;
}

struct FetchState {
  SharedPromise<void> done;
  std::optional<AppVersionRequestException::Kind> cut;
  bool sent = false;
};

QNetworkRequest checkRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  return request;
}

// Arms the time-outs: until the request is out, between two pieces of the answer, and for
// the whole request. A time-out aborts the reply and records why.
void watchReply(QNetworkReply* reply, const std::shared_ptr<FetchState>& state,
                const AppVersionServiceTimeouts& timeouts) {
  using Kind = AppVersionRequestException::Kind;
  // The timers belong to the reply, so they go with it.
  auto* phaseTimer = new QTimer(reply);
  phaseTimer->setSingleShot(true);
  auto* wholeTimer = new QTimer(reply);
  wholeTimer->setSingleShot(true);
  const auto cut = [state, reply](Kind kind) {
    if (state->cut) return;
    state->cut = kind;
    reply->abort();
  };
  const auto markProgress = [state, phaseTimer, receive = timeouts.receive] {
    state->sent = true;
    phaseTimer->start(receive);
  };
  QObject::connect(phaseTimer, &QTimer::timeout, reply,
                   [state, cut] { cut(state->sent ? Kind::receiveTimeout : Kind::sendTimeout); });
  QObject::connect(wholeTimer, &QTimer::timeout, reply, [cut] { cut(Kind::timeout); });
  QObject::connect(reply, &QNetworkReply::requestSent, phaseTimer, markProgress);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, phaseTimer, markProgress);
  QObject::connect(reply, &QNetworkReply::downloadProgress, phaseTimer, markProgress);
  QObject::connect(reply, &QNetworkReply::finished, phaseTimer, [state, phaseTimer, wholeTimer] {
    phaseTimer->stop();
    wholeTimer->stop();
    state->done.complete();
  });
  QObject::connect(reply, &QObject::destroyed, [state] { state->done.complete(); });
  phaseTimer->start(timeouts.send);
  wholeTimer->start(timeouts.whole);
}

// The body of a finished reply, or the failure it ended with.
QByteArray readReply(QNetworkReply* reply, const FetchState& state) {
  using Kind = AppVersionRequestException::Kind;
  if (!reply) throw AppVersionRequestException(Kind::connection, QStringLiteral("Version check abandoned"));
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply,
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  if (state.cut) {
    switch (*state.cut) {
      case Kind::sendTimeout:
        throw AppVersionRequestException(Kind::sendTimeout, QStringLiteral("Version check send timed out"));
      case Kind::receiveTimeout:
        throw AppVersionRequestException(Kind::receiveTimeout,
                                         QStringLiteral("Version check receive timed out"));
      default:
        throw AppVersionTimeoutException(QStringLiteral("Version check timed out"));
    }
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int code = status.toInt();
    if (code < 200 || code > 299) {
      throw AppVersionRequestException(
          Kind::badStatus, QStringLiteral("Version check failed with status ") + QString::number(code), code);
    }
  }
  if (reply->error() != QNetworkReply::NoError) {
    throw AppVersionRequestException(Kind::connection, reply->errorString());
  }
  return reply->readAll();
}

// The update a reply body offers; an empty body offers none.
std::optional<AppVersionUpdate> parseCheckReply(const QByteArray& body) {
  if (body.trimmed().isEmpty()) return std::nullopt;
  const std::optional<Json> json = tryParseJson(body);
  if (!json) throw FormatException(QStringLiteral("Invalid version check reply"));
  return AppVersionUpdate::parse(*json);
}

}  // namespace

std::optional<AppVersionUpdate> AppVersionUpdate::parse(const Json& body,
                                                        const std::optional<QUrl>& downloadBase) {
  if (!body.is_object()) return std::nullopt;
  const auto data = body.find("data");
  const Json& fields = data != body.end() && data->is_object() ? *data : body;

  using json_read::textFormOfFirstPresent;
  const QString type = textFormOfFirstPresent(fields, {"upgradeType", "upgrade_type"})
                           .value_or(QStringLiteral("NONE"))
                           .toUpper();
  if (type.isEmpty() || type == QLatin1String("NONE")) return std::nullopt;

  AppVersionUpdate update;
  update.force = type == QLatin1String("FORCE");
  update.latestVersion = textFormOfFirstPresent(fields, {"latestVersion", "latest_version"})
                             .value_or(QString(QLatin1String("")));
  update.latestBuildNumber =
      integerOfDigits(textFormOfFirstPresent(fields, {"latestBuildNumber", "latest_build_number"}));
  update.releaseNotes = textFormOfFirstPresent(fields, {"releaseNotes", "release_notes", "message"});
  update.downloadUrl = textFormOfFirstPresent(fields, {"downloadUrl", "download_url"});
  if (update.downloadUrl && downloadBase) {
    update.downloadUrl = downloadBase->resolved(QUrl(*update.downloadUrl)).toString();
  }
  return update;
}

QString AppVersionUpdate::key() const {
  return latestVersion + QLatin1Char('+') + QString::number(latestBuildNumber);
}

QString appVersionDeviceId(Preferences& preferences) {
  const QString key = QString::fromLatin1(kAppVersionDeviceIdKey);
  if (const auto stored = preferences.getString(key); stored && !stored->isEmpty()) return *stored;
  const QString id = randomHex(kDeviceIdBytes);
  if (!preferences.setString(key, id)) {
    debugLog("[app_version]", QStringLiteral("device id not persisted"));
  }
  return id;
}

QUrl appVersionCheckUrl(const QUrl& managerUrl, const QString& packageName, const QString& platform,
                        const QString& currentVersion, const QString& deviceId) {
  QString path = managerUrl.path(QUrl::FullyEncoded);
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  path += QStringLiteral("/api/v1/apps/") + QString::fromLatin1(QUrl::toPercentEncoding(packageName)) +
          QStringLiteral("/check");
  const auto item = [](const char* name, const QString& value) {
    return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
  };
  QUrl url = managerUrl;
  url.setPath(path, QUrl::StrictMode);
  url.setQuery(item("platform", platform) + QLatin1Char('&') + item("currentVersion", currentVersion) +
                   QLatin1Char('&') + item("deviceId", deviceId),
               QUrl::StrictMode);
  url.setFragment(QString());
  return url;
}

AppVersionService::AppVersionService(AppConfig config, Preferences& preferences, PackageInfo package,
                                     AppVersionServiceTimeouts timeouts, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      preferences_(preferences),
      package_(std::move(package)),
      timeouts_(timeouts),
      client_(new QNetworkAccessManager(this)) {}

AppVersionService::~AppVersionService() = default;

QString AppVersionService::deviceId() {
  // Kept for the run, so a store that refuses writes still gives one identifier per run.
  if (deviceId_.isEmpty()) deviceId_ = appVersionDeviceId(preferences_);
  return deviceId_;
}

QCoro::Task<std::optional<AppVersionUpdate>> AppVersionService::check() {
  if (!config_.usesMarketplaceVersionCheck()) co_return std::nullopt;
  const QUrl url = appVersionCheckUrl(QUrl(config_.appVersionManagerUrl()), package_.packageName,
                                      package_.platform, package_.version, deviceId());
  const QByteArray body = co_await fetch(url);
  co_return parseCheckReply(body);
}

QCoro::Task<QByteArray> AppVersionService::fetch(QUrl url) {
  QPointer<QNetworkReply> reply = client_->get(checkRequest(url));
  auto state = std::make_shared<FetchState>();
  watchReply(reply, state, timeouts_);
  if (!reply->isFinished()) co_await state->done.future().wait();
  co_return readReply(reply, *state);
}

}  // namespace vorlix
