#include "app/core/cache/image_disk_cache_key.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>

#include "app/core/crypto.h"

namespace vorlix {
namespace {

const QStringList& imageExtensions() {
  static const QStringList extensions = {
      QStringLiteral("avif"), QStringLiteral("bmp"),  QStringLiteral("gif"),
      QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("jpeg"),
      QStringLiteral("jpg"),  QStringLiteral("png"),  QStringLiteral("svg"),
      QStringLiteral("webp")};
  return extensions;
}

// Form decoding: "+" is a space, then percent escapes.
QString decodeQueryComponent(QByteArray text) {
  text.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// Form encoding: unreserved characters stay, a space becomes "+", everything else is escaped.
QString encodeQueryComponent(const QString& text) {
  QByteArray encoded = QUrl::toPercentEncoding(text);
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("http")) return 80;
  if (scheme == QLatin1String("https")) return 443;
  return -1;
}

QString identityOfUri(const QUrl& uri) {
  // Every value of every parameter, names in code-unit order (std::map on QString compares
  // UTF-16 code units); a name given several times keeps all its values, sorted.
  std::map<QString, QStringList> parameters;
  const QByteArray query = uri.query(QUrl::FullyEncoded).toUtf8();
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype equals = pair.indexOf('=');
    const QString name = decodeQueryComponent(equals < 0 ? pair : pair.left(equals));
    const QString value = equals < 0 ? QString() : decodeQueryComponent(pair.mid(equals + 1));
    // Session tokens change per visit but name the same picture.
    if (name.toLower() == QLatin1String("session")) continue;
    parameters[name].append(value);
  }

  QStringList written;
  for (auto& [name, values] : parameters) {
    std::sort(values.begin(), values.end());
    const QString encodedName = encodeQueryComponent(name);
    for (const QString& value : values) {
      written.append(value.isEmpty() ? encodedName : encodedName + QLatin1Char('=') + encodeQueryComponent(value));
    }
  }

  QString text;
  const QString scheme = uri.scheme().toLower();
  if (!scheme.isEmpty()) text += scheme + QLatin1Char(':');
  if (uri.authority().size() > 0 || !uri.host().isEmpty()) {
    text += QStringLiteral("//");
    const QString userInfo = uri.userInfo(QUrl::FullyEncoded);
    if (!userInfo.isEmpty()) text += userInfo + QLatin1Char('@');
    const QString host = uri.host(QUrl::FullyEncoded).toLower();
    text += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const int port = uri.port();
    if (port >= 0 && port != defaultPort(scheme)) text += QLatin1Char(':') + QString::number(port);
  }
  text += stripImageExtension(uri.path(QUrl::FullyEncoded));
  text += QLatin1Char('?') + written.join(QLatin1Char('&'));
  return text;
}

}  // namespace

QString stripImageExtension(const QString& text) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot <= slash || dot == text.size() - 1) return text;
  const QString extension = text.mid(dot + 1).toLower();
  return imageExtensions().contains(extension) ? text.left(dot) : text;
}

QString imageIdentity(const QString& url) {
  const QString trimmed = url.trimmed();
  const QUrl uri(trimmed, QUrl::TolerantMode);
  if (!uri.isValid()) {
    QString rest = trimmed;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) rest.truncate(hash);
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) rest.truncate(question);
    return stripImageExtension(rest);
  }
  return identityOfUri(uri);
}

ImageDiskCacheKey ImageDiskCacheKey::fromUrl(const QString& url) {
  QString identity = imageIdentity(url);
  QString digest = sha256Hex(identity);
  return ImageDiskCacheKey(std::move(identity), std::move(digest));
}

QString ImageDiskCacheKey::logName() const {
  const QUrl uri(identity_, QUrl::TolerantMode);
  QString place;
  if (uri.isValid() && !uri.host().isEmpty()) {
    place = uri.host() + uri.path(QUrl::FullyEncoded);
  } else {
    place = identity_.left(identity_.indexOf(QLatin1Char('?')));
  }
  return place + QStringLiteral(" #") + digest_;
}

}  // namespace vorlix
