#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/async/single_flight.h"
#include "app/core/cache/image_disk_cache_key.h"
#include "app/core/cache/image_memory_cache.h"

class QNetworkAccessManager;

namespace vorlix {

// Header fields sent with an image request (none when empty).
using ImageRequestHeaders = QMap<QString, QString>;

// An image request that produced no usable response: no connection, or a status outside
// 200 to 299 (then statusCode holds it).
class ImageDownloadException : public std::runtime_error {
 public:
  ImageDownloadException(QString url, std::optional<int> statusCode, QString description);
  const QString& url() const { return url_; }
  std::optional<int> statusCode() const { return statusCode_; }
  const QString& description() const { return description_; }

 private:
  QString url_;
  std::optional<int> statusCode_;
  QString description_;
};

// Network images kept on disk, one complete file per image, named by the digest of its
// identity, in the "drevik-images" folder under the cache root; an image seen once is read
// from disk afterwards, also after a restart. Images are fetched with a plain HTTP client of
// the cache's own: the URL as given, the first caller's headers, nothing of the platform's
// (no base URL, no platform headers, no bearer token). Also holds the decoded images in memory.
class ImageFileCache : public QObject {
  Q_OBJECT
 public:
  // The folder the image folder lives in.
  using CacheRootProvider = std::function<QString()>;

  // Without a provider: the platform's application cache folder.
  explicit ImageFileCache(CacheRootProvider cacheRoot = {}, QObject* parent = nullptr);
  ~ImageFileCache() override;

  // The one instance of the app, made on first use and owned by the application object.
  static ImageFileCache& shared();

  // The cached file of the image (never empty), downloaded first when it is not on disk.
  // Loads of one identity share one download; a later caller's headers are not used.
  QCoro::Task<QString> getFile(QString url, ImageRequestHeaders headers = {});
  // Where the image of that URL is or would be kept (creates the image folder).
  QCoro::Task<QString> fileForUrl(QString url);
  // Deletes that file when it exists.
  QCoro::Task<void> remove(QString url);
  // Empties the decoded images in memory, then deletes the image folder with its content.
  // Throws std::runtime_error when something below the folder could not be deleted.
  QCoro::Task<void> clear();
  // Total length of the files below the image folder (0 when there is none).
  QCoro::Task<qint64> sizeInBytes();

  // The image folder (cache root joined with "drevik-images"); not created here.
  QString imageFolder() const;
  ImageMemoryCache& memoryCache() { return memory_; }
  // Downloads under way now.
  std::size_t downloadsInFlight() const { return inFlight_.runningCount(); }

  static constexpr const char* kFolderName = "drevik-images";
  static constexpr qint64 kMaxDownloadBytes = 50LL * 1024 * 1024;
  // Longest image body accepted (kMaxDownloadBytes unless set).
  void setMaxDownloadBytes(qint64 bytes) { maxDownloadBytes_ = bytes; }

 private:
  QCoro::Task<QString> loadOrDownload(QString url, ImageRequestHeaders headers, ImageDiskCacheKey key);
  QCoro::Task<QByteArray> download(QString url, ImageRequestHeaders headers);

  CacheRootProvider cacheRoot_;
  QNetworkAccessManager* network_;
  SingleFlight<QString, QString> inFlight_;
  ImageMemoryCache memory_;
  LifeGuard life_;
  qint64 maxDownloadBytes_ = kMaxDownloadBytes;
};

}  // namespace vorlix
