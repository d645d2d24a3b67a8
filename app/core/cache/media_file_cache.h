#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/async/shared_future.h"
#include "app/core/net/cancel_token.h"
#include "app/core/net/http_transport.h"

namespace vorlix {

// (bytes of the media now on disk, total size or -1 when unknown)
using MediaProgressCallback = std::function<void(qint64 received, qint64 total)>;

// Performs one GET for the cache: sends `headers` (empty, or "range" and "if-range"),
// honours the token, and answers 200, 206 and 416 as responses whose body is an unread
// stream (other statuses may be thrown as errors).
using MediaDownloader = std::function<QCoro::Task<HttpResponse>(HttpHeaders headers, CancelToken token)>;

// A second file a download writes as its bytes arrive, so that a caller who saves the media
// need not copy it from the cache afterwards. Best effort: the copy is dropped (and its file
// removed) when it cannot be written, when the download resumes a partial entry, or when the
// caller shares a download another caller started; `complete` then stays false. On success the
// caller owns the file at `path`; on failure it is gone.
struct MediaCopy {
  QString path;
  bool complete = false;
};

// Whether `bytes` more fit on the volume of `folder` with room left for everything else
// (an unreadable volume counts as roomy). Downloads check it before and while they write.
bool diskHasRoomFor(const QString& folder, qint64 bytes);

// Downloaded media (videos, images, artifacts the user saves or plays) kept as files under
// the application cache folder, so a second save or playback costs no download and an
// interrupted download resumes where it stopped. It knows nothing of the API: the caller gives
// a key and a downloader.
//
// Per key, in "drevik-downloads-v1": <sha256>.media (complete), <sha256>.media.part (bytes so
// far), <sha256>.media.json (metadata {"validator", "total"}), and <sha256>.media.json.tmp while
// the metadata is rewritten. A partial entry resumes with Range/If-Range when it has a strong
// validator; complete entries are only ever made by renaming a finished part into place.
//
// Failures: FormatException "media_download_empty", "media_download_failed",
// "media_download_incomplete", "media_download_range_invalid"; a cancellation fails with the
// token's TransportFailure (kind cancel, with its reason); a downloader's failure propagates.
class MediaFileCache : public QObject {
 public:
  // The folder the cache folder lives in.
  using RootProvider = std::function<QString()>;

  static constexpr const char* folderName = "drevik-downloads-v1";
  static constexpr const char* clearedReason = "cache_cleared";
  // The largest media of unknown length a download stores when the caller names no size.
  static constexpr qint64 defaultSizeLimit = 8LL * 1024 * 1024 * 1024;

  // Null provider: the platform's application cache folder.
  explicit MediaFileCache(RootProvider cacheRoot = nullptr, QObject* parent = nullptr);
  ~MediaFileCache() override;

  // The process-wide cache, made on first use with the default folder.
  static MediaFileCache& shared();

  // The complete media file of `key`, downloaded (or resumed) when needed. While a download of
  // the key runs, later callers share it: their downloader and progress callback are unused.
  // Waits for a running clear first.
  // A body is never stored beyond its announced length (a 206's range end); one of unknown
  // length stops at `sizeLimit` bytes (default: defaultSizeLimit), and none may fill the disk.
  // Such a download fails with "media_download_too_large" and keeps no part.
  QCoro::Task<QString> getFile(QString key, MediaDownloader downloader,
                               MediaProgressCallback progress = nullptr,
                               std::shared_ptr<MediaCopy> copy = nullptr,
                               std::optional<qint64> sizeLimit = std::nullopt);
  // The complete media file of `key`, or nothing; never downloads.
  QCoro::Task<std::optional<QString>> cachedFile(QString key) const;
  // Cancels every running download with the reason "cache_cleared", waits for them, then
  // deletes the cache folder. Concurrent callers share one clear; it fails (std::runtime_error)
  // when something in the folder could not be deleted.
  QCoro::Task<void> clear();
  // The total length of the files directly in the cache folder.
  QCoro::Task<qint64> sizeInBytes() const;

  // The cache folder.
  QString folderPath() const;
  // The lower-case hexadecimal SHA-256 of the key's UTF-8 bytes.
  static QString digestOf(const QString& key);
  bool isDownloading(const QString& key) const;

 private:
  struct InFlight {
    SharedFuture<QString> file;
    CancelToken token;
  };

  RootProvider cacheRoot_;
  std::map<QString, InFlight> inFlight_;
  SharedFuture<void> clearInProgress_;
};

}  // namespace vorlix
