#pragma once
// The host's "drevik/desktop_apps" channel as a test scripts it: the device it reports, the
// programs it finds installed, its answers to open and install, and every call it received.
// Also the address rewrite that sends the desktop installer hosts to the stand-in.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

#include "app/platform/system/method_channel.h"

namespace vorlix::test {

class FakeDesktopHost {
 public:
  struct Call {
    QString method;
    QVariant argument;
  };

  explicit FakeDesktopHost(MethodChannelRegistry& registry) : registry_(registry) {
    registry_.setHandler(QStringLiteral("drevik/desktop_apps"),
                         [this](QString method, QVariant argument) { return answer(method, argument); });
  }
  ~FakeDesktopHost() { registry_.removeHandler(QStringLiteral("drevik/desktop_apps")); }
  FakeDesktopHost(const FakeDesktopHost&) = delete;
  FakeDesktopHost& operator=(const FakeDesktopHost&) = delete;

  // What this machine's own host answers.
  static QVariant linuxDevice() {
    return QVariantMap{{QStringLiteral("platform"), QStringLiteral("linux")},
                       {QStringLiteral("arch"), QStringLiteral("x64")},
                       {QStringLiteral("version"), QStringLiteral("6.1")}};
  }
  static QVariant windowsDevice(const QString& arch = QStringLiteral("x64")) {
    return QVariantMap{{QStringLiteral("platform"), QStringLiteral("windows")},
                       {QStringLiteral("arch"), arch},
                       {QStringLiteral("version"), QStringLiteral("10.0.22631")}};
  }

  QVariant device = windowsDevice();
  // Identifier values ("upgrade_code" or "bundle_id") of the programs found installed.
  QSet<QString> installed;
  QVariant openAnswer = true;
  QVariant installAnswer = true;
  QList<Call> calls;

  QStringList methods() const {
    QStringList out;
    for (const Call& call : calls) out.append(call.method);
    return out;
  }
  int count(const QString& method) const { return static_cast<int>(methods().count(method)); }

 private:
  static QCoro::Task<QVariant> reply(QVariant value) { co_return value; }
  static QCoro::Task<QVariant> missing(QString method) {
    throw MissingPluginException(QStringLiteral("drevik/desktop_apps"), method);
    co_return QVariant();
  }

  QCoro::Task<QVariant> answer(const QString& method, const QVariant& argument) {
    calls.append({method, argument});
    if (method == QLatin1String("device")) return reply(device);
    if (method == QLatin1String("detect")) {
      const QVariantMap ids = argument.toMap();
      return reply(installed.contains(ids.value(QStringLiteral("upgrade_code")).toString()) ||
                   installed.contains(ids.value(QStringLiteral("bundle_id")).toString()));
    }
    if (method == QLatin1String("open")) return reply(openAnswer);
    if (method == QLatin1String("install")) return reply(installAnswer);
    return missing(method);
  }

  MethodChannelRegistry& registry_;
};

// Sends https requests for `hosts` to `loopback` (same path and query) over plain http.
inline std::function<QUrl(const QUrl&)> rewriteHostsTo(const QUrl& loopback, const QStringList& hosts) {
  return [loopback, hosts](const QUrl& url) {
    if (url.scheme() != QLatin1String("https") || !hosts.contains(url.host(), Qt::CaseInsensitive)) return url;
    QUrl out = url;
    out.setScheme(loopback.scheme());
    out.setHost(loopback.host());
    out.setPort(loopback.port());
    return out;
  };
}

}  // namespace vorlix::test
