#include "app/core/cache/image_file_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <chrono>

#include "app/core/diagnostics.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

const char* const kTag = "[image_cache]";

QString defaultCacheRoot() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

QString partFileName(const QString& digest) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QLatin1Char('.') + digest.left(48) + QLatin1Char('-') + QString::number(micros) +
         QStringLiteral(".part");
}

QString emptyResponseMessage(const QString& identity) {
  return QStringLiteral("The image response for ") + identity + QStringLiteral(" was empty.");
}

QString tooLargeMessage(qint64 limit) {
  return QStringLiteral("The image is larger than its announced length or %1 bytes").arg(limit);
}

// The stack's text names the whole link, query included: a signed link's credential. The
// image is named by host, path and digest instead.
QString errorTextOf(const QNetworkReply& reply, const QString& url) {
  QString text = reply.errorString();
  const QString name = ImageDiskCacheKey::fromUrl(url).logName();
  const QUrl asked(url);
  for (const QString& form : {reply.url().toString(), reply.url().toDisplayString(),
                              QString::fromUtf8(reply.url().toEncoded()), asked.toString(),
                              asked.toDisplayString(), url}) {
    if (!form.isEmpty()) text.replace(form, name);
  }
  return text;
}

QString cancelledMessage() { return QStringLiteral("The image cache was closed."); }

// Writes the bytes beside the final file, then moves them into place, so the final name only
// ever holds a complete image. The first complete file wins; a later writer's copy is dropped.
QString storeImage(const QString& folder, const QString& file, const QString& digest,
                   const QByteArray& bytes) {
  QDir().mkpath(folder);  // the folder may have been cleared while the download ran
  const QString temp = QDir(folder).filePath(partFileName(digest));
  struct RemoveLeftover {
    QString path;
    ~RemoveLeftover() {
      if (QFile::exists(path)) QFile::remove(path);
    }
  } leftover{temp};

  QFile out(temp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    throw std::runtime_error(("Could not create " + temp + ": " + out.errorString()).toStdString());
  }
  if (out.write(bytes) != bytes.size() || !out.flush()) {
    throw std::runtime_error(("Could not write " + temp + ": " + out.errorString()).toStdString());
  }
  out.close();
  const QFileInfo existing(file);
  if (existing.exists()) {
    if (existing.size() > 0) return file;  // another writer finished first
    QFile::remove(file);                    // an empty file is never kept (rename does not replace)
  }
  if (!QFile::rename(temp, file)) {
    if (QFileInfo(file).size() > 0) return file;  // another process finished first
    throw std::runtime_error(("Could not move the image into " + file).toStdString());
  }
  return file;
}

qint64 folderSize(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.exists()) total += info.size();  // a file gone meanwhile is skipped
  }
  return total;
}

bool removeFolder(const QString& folder) { return QDir(folder).removeRecursively(); }

}  // namespace

ImageDownloadException::ImageDownloadException(QString url, std::optional<int> statusCode,
                                               QString description)
    : std::runtime_error(
          (QStringLiteral("Image request failed") +
           (statusCode ? QStringLiteral(" (HTTP ") + QString::number(*statusCode) + QLatin1Char(')') : QString()) +
           QStringLiteral(": ") + description)
              .toStdString()),
      url_(std::move(url)),
      statusCode_(statusCode),
      description_(std::move(description)) {}

ImageFileCache::ImageFileCache(CacheRootProvider cacheRoot, QObject* parent)
    : QObject(parent),
      cacheRoot_(cacheRoot ? std::move(cacheRoot) : CacheRootProvider(defaultCacheRoot)),
      network_(new QNetworkAccessManager(this)) {}

ImageFileCache::~ImageFileCache() {
  // Downloads still running end now; their callers see the cache as gone.
  life_.invalidate();
  const auto replies = network_->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : replies) reply->abort();
}

ImageFileCache& ImageFileCache::shared() {
  static QPointer<ImageFileCache> instance;
  if (!instance) instance = new ImageFileCache({}, QCoreApplication::instance());
  return *instance;
}

QString ImageFileCache::imageFolder() const {
  return QDir(cacheRoot_()).filePath(QString::fromLatin1(kFolderName));
}

namespace {

// Images come from the web only: a "file:" URL would copy a local file into the cache (and a
// FIFO would never end), other schemes mean nothing here.
bool isWebUrl(const QString& url) {
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QCoro::Task<QString> refuseScheme(QString url) {
  throw ImageDownloadException(url, std::nullopt, QStringLiteral("only http and https images are loaded"));
  co_return QString();
}

}  // namespace

QCoro::Task<QString> ImageFileCache::getFile(QString url, ImageRequestHeaders headers) {
  if (!isWebUrl(url)) return refuseScheme(std::move(url));
  ImageDiskCacheKey key = ImageDiskCacheKey::fromUrl(url);
  const QString identity = key.identity();
  return inFlight_.run(identity, [this, url = std::move(url), headers = std::move(headers),
                                  key = std::move(key)]() {
    return loadOrDownload(url, headers, key);
  });
}

QCoro::Task<QString> ImageFileCache::fileForUrl(QString url) {
  const QString folder = imageFolder();
  QDir().mkpath(folder);
  co_return QDir(folder).filePath(ImageDiskCacheKey::fromUrl(url).digest());
}

QCoro::Task<void> ImageFileCache::remove(QString url) {
  const QString file = QDir(imageFolder()).filePath(ImageDiskCacheKey::fromUrl(url).digest());
  if (QFile::exists(file)) QFile::remove(file);
  co_return;
}

QCoro::Task<void> ImageFileCache::clear() {
  memory_.clear();
  const QString folder = imageFolder();
  if (!QFileInfo::exists(folder)) co_return;
  // The future is a named local: GCC 12 destroys temporaries of a co_await expression twice.
  QFuture<bool> removal = QtConcurrent::run(removeFolder, folder);
  const bool removed = co_await removal;
  if (!removed) {
    debugLog(kTag, QString::fromLatin1("could not delete all of ") + folder);
    throw std::runtime_error(("Could not delete all of " + folder).toStdString());
  }
}

QCoro::Task<qint64> ImageFileCache::sizeInBytes() {
  const QString folder = imageFolder();
  if (!QFileInfo(folder).isDir()) co_return 0;
  QFuture<qint64> total = QtConcurrent::run(folderSize, folder);
  co_return co_await total;
}

QCoro::Task<QString> ImageFileCache::loadOrDownload(QString url, ImageRequestHeaders headers,
                                                    ImageDiskCacheKey key) {
  const LifeGuard::Watch alive = life_.watch();
  const QString file = co_await fileForUrl(url);
  const QFileInfo info(file);
  if (info.exists()) {
    if (info.size() > 0) co_return file;
    QFile::remove(file);  // an empty file is never a valid image
  }

  const QByteArray bytes = co_await download(url, headers);
  if (!alive) throw StateError(cancelledMessage());
  if (bytes.isEmpty()) throw StateError(emptyResponseMessage(key.logName()));
  co_return storeImage(imageFolder(), file, key.digest(), bytes);
}

QCoro::Task<QByteArray> ImageFileCache::download(QString url, ImageRequestHeaders headers) {
  const LifeGuard::Watch alive = life_.watch();
  QNetworkRequest request{QUrl(url)};
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  }
  QNetworkReply* reply = network_->get(request);
  // Taken as it arrives, so the stack's own buffer stays small (it stops reading from the peer
  // while it is full). Never more than the limit, nor past the announced length of an
  // uncompressed body: an endless or lying peer is cut off instead of filling memory.
  const qint64 cap = maxDownloadBytes_;
  QByteArray body;
  bool tooLarge = false;
  const auto collect = [reply, cap, &body, &tooLarge] {
    if (tooLarge) return;
    if (reply->bytesAvailable() > 0) body += reply->readAll();
    qint64 limit = cap;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && !reply->hasRawHeader("content-encoding")) {
      limit = std::min(limit, announced.toLongLong());
    }
    if (body.size() > limit || (announced.isValid() && announced.toLongLong() > cap)) {
      tooLarge = true;
      body.clear();
      reply->abort();
    }
  };
  reply->setReadBufferSize(1024 * 1024);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, collect);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, collect);
  co_await reply;
  reply->disconnect();
  if (!alive) throw StateError(cancelledMessage());
  reply->deleteLater();
  collect();  // what arrived with the end

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const std::optional<int> statusCode = status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
  if (tooLarge) throw ImageDownloadException(url, statusCode, tooLargeMessage(cap));
  if (statusCode && (*statusCode < 200 || *statusCode > 299)) {
    throw ImageDownloadException(url, statusCode, errorTextOf(*reply, url));
  }
  if (reply->error() != QNetworkReply::NoError || !statusCode) {
    throw ImageDownloadException(url, statusCode, errorTextOf(*reply, url));
  }
  co_return body;
}

}  // namespace vorlix
