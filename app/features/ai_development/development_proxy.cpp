/*
 * Works out the proxy variables for a child process from an existing environment plus a system
 * settings text. Variables already configured win, and the settings text is parsed just to fill an
 * HTTP or HTTPS gap. Names are compared in lower case but copied with the spelling they came in.
 * The resolve functions are coroutine wrappers around this same calculation, which keeps no state
 * between calls.
 */
#include "app/features/ai_development/development_proxy.h"

#include <QRegularExpression>
#include <QSet>

namespace vorlix {

namespace {

const QStringList& proxyNames() {
  static const QStringList names = {QStringLiteral("http_proxy"), QStringLiteral("https_proxy"),
                                    QStringLiteral("all_proxy"), QStringLiteral("no_proxy")};
  return names;
}

// A blank value counts as not configured here, so HTTP_PROXY holding just spaces still lets the
// system settings fill the gap.
bool isConfigured(const DevelopmentEnvironment& taken, const QString& lowerName) {
  for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
    if (it.key().toLower() == lowerName && !it.value().trimmed().isEmpty()) return true;
  }
  return false;
}

// Unlike isConfigured, this accepts a blank value: a no_proxy that is present but empty is a
// choice to keep, not a gap to fill.
bool hasName(const DevelopmentEnvironment& taken, const QString& lowerName) {
  for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
    if (it.key().toLower() == lowerName) return true;
  }
  return false;
}

// "1" to "65535" and nothing else.
bool isPort(const QString& text) {
  if (text.isEmpty() || text.size() > 5) return false;
  for (const QChar c : text) {
    // Comparing characters keeps out signs, spaces and non-ASCII digits, and the five-character
    // cap above means toInt sees 99999 at most and can't overflow.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  const int port = text.toInt();
  return port >= 1 && port <= 65535;
}

// The URL of the system proxy for a prefix ("SOCKS", "HTTP", "HTTPS"), or an empty text.
QString systemProxy(const DevelopmentSystemProxySettings& settings, const QString& prefix, const QString& scheme) {
  const QString enabled = settings.values.value(prefix + QStringLiteral("Enable"));
  const QString host = settings.values.value(prefix + QStringLiteral("Proxy"));
  const QString port = settings.values.value(prefix + QStringLiteral("Port"));
  if (enabled != QLatin1String("1") || host.isEmpty() || !isPort(port)) return QString();
  return scheme + QStringLiteral("://") + host + QLatin1Char(':') + port;
}

}  // namespace

DevelopmentSystemProxySettings parseDevelopmentSystemProxySettings(const QString& text) {
  // The key can't contain a colon, so the split falls on the first one and the value keeps the
  // rest: "2 : ::1" gives key 2 and value ::1. Lines without a colon, such as a lone brace, don't
  // match and are skipped.
  static const QRegularExpression line(QStringLiteral("^\\s*([A-Za-z0-9_]+)\\s*:(.*)$"));
  static const QRegularExpression close(QStringLiteral("^\\s*\\}\\s*$"));
  DevelopmentSystemProxySettings settings;
  bool inExceptions = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    if (inExceptions && close.match(raw).hasMatch()) {
      inExceptions = false;
      continue;
    }
    const QRegularExpressionMatch match = line.match(raw);
    if (!match.hasMatch()) continue;
    const QString key = match.captured(1);
    const QString value = match.captured(2).trimmed();
    if (inExceptions) {
      // The index before the colon is dropped; the exceptions keep the order of their lines.
      if (!value.isEmpty()) settings.exceptions.append(value);
      continue;
    }
    if (key == QLatin1String("ExceptionsList") && value.startsWith(QLatin1String("<array>"))) {
      inExceptions = true;
      continue;
    }
    settings.values.insert(key, value);
  }
  return settings;
}

DevelopmentEnvironment developmentProxyEnvironment(const DevelopmentEnvironment& environment,
                                                   const QString& systemSettings) {
  DevelopmentEnvironment taken;
  for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
    if (proxyNames().contains(it.key().toLower())) taken.insert(it.key(), it.value());
  }
  // A configured all_proxy covers both protocols, so nothing from the system settings is added
  // beside it.
  if (isConfigured(taken, QStringLiteral("all_proxy"))) return taken;
  const bool http = isConfigured(taken, QStringLiteral("http_proxy"));
  const bool https = isConfigured(taken, QStringLiteral("https_proxy"));
  if (http && https) return taken;
  if (systemSettings.trimmed().isEmpty()) return taken;

  const DevelopmentSystemProxySettings settings = parseDevelopmentSystemProxySettings(systemSettings);
  const QString socks = systemProxy(settings, QStringLiteral("SOCKS"), QStringLiteral("socks5h"));
  bool setAny = false;
  const struct {
    bool configured;
    QString prefix;
    QString name;
  } targets[] = {{http, QStringLiteral("HTTP"), QStringLiteral("http_proxy")},
                 {https, QStringLiteral("HTTPS"), QStringLiteral("https_proxy")}};
  for (const auto& target : targets) {
    if (target.configured) continue;
    QString url = systemProxy(settings, target.prefix, QStringLiteral("http"));
    if (url.isEmpty()) url = socks;
    if (url.isEmpty()) continue;
    taken.insert(target.name, url);
    // Programs differ in which spelling they read, so both are written. This also replaces a blank
    // value left under either name.
    taken.insert(target.name.toUpper(), url);
    setAny = true;
  }
  // Exceptions from the settings go with proxies from the settings: if neither URL was added, or a
  // no_proxy was supplied in some spelling, the result stays without them.
  if (!setAny || hasName(taken, QStringLiteral("no_proxy"))) return taken;

  QStringList exceptions;
  if (settings.values.value(QStringLiteral("ExcludeSimpleHostnames")) == QLatin1String("1")) {
    exceptions << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
  }
  for (QString host : settings.exceptions) {
    // Dropping the asterisk turns *.example.com into .example.com, the suffix form usual in
    // no_proxy.
    if (host.startsWith(QLatin1String("*."))) host.remove(0, 1);
    exceptions.append(host);
  }
  exceptions.removeDuplicates();
  if (!exceptions.isEmpty()) {
    const QString joined = exceptions.join(QLatin1Char(','));
    taken.insert(QStringLiteral("no_proxy"), joined);
    taken.insert(QStringLiteral("NO_PROXY"), joined);
  }
  return taken;
}

DevelopmentEnvironment developmentProxyEnvironment(const QProcessEnvironment& environment,
                                                   const QString& systemSettings) {
  DevelopmentEnvironment map;
  for (const QString& name : environment.keys()) map.insert(name, environment.value(name));
  return developmentProxyEnvironment(map, systemSettings);
}

QString developmentSystemProxySettingsText() { return QString(); }

QCoro::Task<DevelopmentEnvironment> resolveDevelopmentProxyEnvironment() {
  return resolveDevelopmentProxyEnvironment(QProcessEnvironment::systemEnvironment());
}

// The environment is taken by value so that the coroutine frame owns it; a reference could dangle
// once the temporary passed by the overload above is gone.
QCoro::Task<DevelopmentEnvironment> resolveDevelopmentProxyEnvironment(QProcessEnvironment environment) {
  co_return developmentProxyEnvironment(environment, developmentSystemProxySettingsText());
}

}  // namespace vorlix
