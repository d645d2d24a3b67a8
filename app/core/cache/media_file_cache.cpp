#include "app/core/cache/media_file_cache.h"

#include "app/core/cache/media_cache_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/core/net/byte_stream.h"
#include "app/core/crypto.h"
#include "app/core/file_replace.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/json/json.h"

namespace vorlix {

namespace {

const QString kEmpty = QStringLiteral("media_download_empty");
const QString kFailed = QStringLiteral("media_download_failed");
const QString kIncomplete = QStringLiteral("media_download_incomplete");
const QString kRangeInvalid = QStringLiteral("media_download_range_invalid");
const QString kTooLarge = QStringLiteral("media_download_too_large");
// How often (in bytes written) a download of unknown length looks at the free space again.
constexpr qint64 kSpaceCheckInterval = 8 * 1024 * 1024;
const QString kContentRange = QStringLiteral("content-range");
const QString kContentLength = QStringLiteral("content-length");
const QString kRange = QStringLiteral("range");
const QString kIfRange = QStringLiteral("if-range");
const QString kBytesPrefix = QStringLiteral("bytes=");
const QString kMediaSuffix = QStringLiteral(".media");
const QString kPartSuffix = QStringLiteral(".part");
const QString kMetaSuffix = QStringLiteral(".json");
const QString kTmpSuffix = QStringLiteral(".tmp");
const QString kClearFailed = QStringLiteral("could not remove every file of the cache");

bool syncToDisk(QFile& file) {
  if (!file.flush()) return false;
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

// ---- metadata ----------------------------------------------------------------------------

using media_cache_format::Metadata;

// Missing or unreadable metadata is empty metadata.
Metadata readMetadata(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return media_cache_format::parseMetadata(file.readAll());
}

// Written beside and moved over the old file, so a reader never sees half of it. Runs off the
// UI thread: the flush to disk can wait for the disk. False when it failed.
bool writeMetadata(const QString& path, const Metadata& metadata) {
  Json object = Json::object();
  object["validator"] = metadata.validator ? jsonString(*metadata.validator) : Json(nullptr);
  object["total"] = metadata.total ? Json(*metadata.total) : Json(nullptr);
  const QString temporary = path + kTmpSuffix;
  QFile file(temporary);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (ok) {
    const QByteArray text = encodeJsonUtf8(object);
    ok = file.write(text) == text.size() && syncToDisk(file);
    file.close();
  }
  if (!ok || !moveOver(temporary, path)) {
    QFile::remove(temporary);
    return false;
  }
  return true;
}

// Both start work on the thread pool; made outside the coroutine, which must not hold
// temporaries across its suspension.
QFuture<bool> startMetadataWrite(const QString& meta, std::optional<QString> validator,
                                 std::optional<qint64> total) {
  Metadata metadata;
  metadata.validator = std::move(validator);
  metadata.total = total;
  return QtConcurrent::run([meta, metadata] { return writeMetadata(meta, metadata); });
}

// The entry becomes complete: its total is what was stored, and the part takes the media's name.
QFuture<bool> startCompletion(const QString& meta, std::optional<QString> validator, qint64 total,
                              const QString& part, const QString& media) {
  Metadata metadata;
  metadata.validator = std::move(validator);
  metadata.total = total;
  return QtConcurrent::run([meta, metadata, part, media] {
    return writeMetadata(meta, metadata) && moveOver(part, media);
  });
}

void removeIfExists(const QString& path) {
  if (QFileInfo::exists(path)) QFile::remove(path);
}

using media_cache_format::ContentRange;
using media_cache_format::parseContentRange;
using media_cache_format::Validators;
using media_cache_format::validatorsOf;

std::optional<qint64> contentLengthOf(const HttpHeaders& headers) {
  bool ok = false;
  const qint64 length = headers.value(kContentLength).trimmed().toLongLong(&ok);
  if (!ok || length < 0) return std::nullopt;
  return length;
}

void report(const MediaProgressCallback& progress, qint64 received, std::optional<qint64> total) {
  if (progress) progress(received, total.value_or(-1));
}

// ---- one download ------------------------------------------------------------------------

// The caller's copy, written beside the part file by a thread of its own, so the copy costs
// the download no time; dropped at the first trouble (then the caller copies afterwards).
class CopyWriter {
 public:
  explicit CopyWriter(std::shared_ptr<MediaCopy> copy) : copy_(std::move(copy)) {}
  ~CopyWriter() {
    stop(true);
    if (copy_ && !copy_->complete) QFile::remove(copy_->path);
  }
  CopyWriter(const CopyWriter&) = delete;
  CopyWriter& operator=(const CopyWriter&) = delete;

  void start(qint64 offset) {
    if (!copy_) return;
    // Resuming would mean copying the stored part first: the caller copies afterwards instead.
    if (offset > 0) {
      copy_.reset();
      return;
    }
    state_ = std::make_shared<State>();
    state_->file.setFileName(copy_->path);
    // Unbuffered: chunks are large, and what arrived is on disk at once.
    if (!state_->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      drop();
      return;
    }
    thread_ = std::thread([state = state_] { state->run(); });
  }

  void write(const QByteArray& chunk) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->failed || state_->queued > kMaxQueuedBytes) {
      state_->failed = true;  // the disk cannot keep up: the copy is made afterwards
    } else {
      state_->queue.push_back(chunk);  // shares the bytes, no copy
      state_->queued += chunk.size();
    }
    state_->wake.notify_one();
  }

  // Resolves true once every byte is written and the file has `length` bytes.
  QFuture<bool> finish(qint64 length) {
    if (!state_) return QtFuture::makeReadyFuture(false);
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
    }
    state_->wake.notify_one();
    return QtConcurrent::run([state = state_, length] { return state->waitDone() && state->size == length; });
  }
  // After finish() resolved true: the copy is the caller's.
  void markComplete() {
    stop(false);
    if (copy_) copy_->complete = true;
  }

 private:
  static constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;

  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    qint64 queued = 0;
    qint64 size = 0;
    bool closing = false;
    bool aborted = false;
    bool failed = false;
    bool done = false;
    QFile file;

    void run() {
      for (;;) {
        QByteArray chunk;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [this] { return aborted || failed || closing || !queue.empty(); });
          if (aborted || failed || queue.empty()) break;
          chunk = std::move(queue.front());
          queue.pop_front();
          queued -= chunk.size();
        }
        if (file.write(chunk) != chunk.size()) {
          std::lock_guard lock(mutex);
          failed = true;
          break;
        }
        size += chunk.size();
      }
      file.close();
      std::lock_guard lock(mutex);
      done = true;
      wake.notify_all();
    }
    bool waitDone() {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return done; });
      return !failed && !aborted;
    }
  };

  void stop(bool abort) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (abort) state_->aborted = true;
      state_->closing = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
    state_.reset();
  }
  void drop() {
    stop(true);
    if (copy_) QFile::remove(copy_->path);
    copy_.reset();
  }

  std::shared_ptr<MediaCopy> copy_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

QCoro::Task<QString> load(QString folder, QString digest, MediaDownloader downloader,
                          CancelToken token, MediaProgressCallback progress,
                          std::shared_ptr<MediaCopy> copy, qint64 sizeLimit) {
  CopyWriter copyWriter(std::move(copy));
  if (!QDir().mkpath(folder)) throw FormatException(kFailed);
  const QString media = QDir(folder).filePath(digest + kMediaSuffix);
  const QString part = media + kPartSuffix;
  const QString meta = media + kMetaSuffix;

  Metadata metadata = readMetadata(meta);
  const QFileInfo mediaInfo(media);
  if (mediaInfo.exists()) {
    const qint64 length = mediaInfo.size();
    if (length > 0 && metadata.total == length) {
      report(progress, length, length);
      co_return media;
    }
    QFile::remove(media);
  }

  bool restarted = false;
  for (;;) {
    if (token.isCancelled()) throw cancellationFailure(token.reason());
    const QFileInfo partInfo(part);
    qint64 offset = metadata.validator && partInfo.exists() ? partInfo.size() : 0;
    report(progress, offset, metadata.total);

    HttpHeaders headers;
    if (offset > 0) {
      headers.set(kRange, kBytesPrefix + QString::number(offset) + QLatin1Char('-'));
      headers.set(kIfRange, *metadata.validator);
    }
    HttpResponse response = co_await downloader(headers, token);
    std::shared_ptr<ByteStream> body = response.stream;
    if (!body) throw FormatException(kEmpty);

    const Validators validators = validatorsOf(response.headers);
    // The cache asks for identity: coded bytes are not the media.
    const QString coding = response.headers.value(QStringLiteral("content-encoding")).trimmed().toLower();
    if (validators.repeated || !(coding.isEmpty() || coding == QLatin1String("identity"))) {
      body->cancel();
      throw FormatException(kFailed);
    }
    const std::optional<ContentRange> range = parseContentRange(response.headers.value(kContentRange));
    bool rangeValid = range && range->start == offset && range->end >= offset && range->end < range->size;
    if (rangeValid && offset > 0) {
      rangeValid = validators.validator == metadata.validator &&
                   (!metadata.total || *metadata.total == range->size);
    }

    const int status = response.statusCode;
    std::optional<qint64> announcedTotal;
    if (status == 416 || (status == 206 && !rangeValid)) {
      // The stored part cannot be continued: start over once, without a range.
      co_await body->drain();
      removeIfExists(part);
      removeIfExists(meta);
      metadata = Metadata();
      if (restarted) throw FormatException(kRangeInvalid);
      restarted = true;
      continue;
    }
    if (status == 200) {
      offset = 0;
      announcedTotal = contentLengthOf(response.headers);
    } else if (status == 206) {
      announcedTotal = range->size;
    } else {
      co_await body->drain();
      throw FormatException(kFailed);
    }

    // Where the body must end: its announced end, else the size limit. A body announced larger
    // than the limit or than the disk can take is not started.
    const std::optional<qint64> announcedEnd =
        status == 206 ? std::optional<qint64>(range->end + 1) : announcedTotal;
    const qint64 end = announcedEnd.value_or(sizeLimit);
    if ((announcedEnd && *announcedEnd > sizeLimit) || !diskHasRoomFor(folder, announcedEnd.value_or(0) - offset)) {
      body->cancel();
      removeIfExists(part);
      removeIfExists(meta);
      throw FormatException(kTooLarge);
    }

    // Stored beside the body as it arrives; waited for before this download ends, so nothing
    // writes the entry once it is over. A part without its metadata only ever restarts.
    QFuture<bool> metadataWritten = startMetadataWrite(meta, validators.validator, announcedTotal);

    qint64 written = offset;
    qint64 nextSpaceCheck = offset + kSpaceCheckInterval;
    bool overflowed = false;
    std::exception_ptr failure;
    {
      QFile file(part);
      try {
        if (!file.open(offset == 0 ? (QIODevice::WriteOnly | QIODevice::Truncate)
                                   : (QIODevice::WriteOnly | QIODevice::Append))) {
          throw FormatException(kFailed);
        }
        copyWriter.start(offset);
        for (;;) {
          std::optional<QByteArray> chunk = co_await body->next();
          if (!chunk) break;
          if (token.isCancelled()) throw cancellationFailure(token.reason());
          // Nothing past the body's end is stored: a longer body fails with what belongs.
          const bool pastEnd = chunk->size() > end - written;
          if (pastEnd) chunk->truncate(end - written);
          if (file.write(*chunk) != chunk->size()) throw FormatException(kFailed);
          copyWriter.write(*chunk);
          written += chunk->size();
          report(progress, written, announcedTotal);
          if (pastEnd) {
            if (!announcedEnd) overflowed = true;
            throw FormatException(announcedEnd ? kIncomplete : kTooLarge);
          }
          if (!announcedEnd && written >= nextSpaceCheck) {
            nextSpaceCheck = written + kSpaceCheckInterval;
            if (!diskHasRoomFor(folder, 0)) {
              overflowed = true;
              throw FormatException(kTooLarge);
            }
          }
        }
        if (!file.flush()) throw FormatException(kFailed);
      } catch (...) {
        failure = std::current_exception();
      }
      file.close();
    }
    if (failure) body->cancel();
    const bool metadataStored = co_await metadataWritten;
    if (overflowed) {
      // A body without end is nothing to resume.
      removeIfExists(part);
      removeIfExists(meta);
    }
    if (failure) std::rethrow_exception(failure);
    if (!metadataStored) throw FormatException(kFailed);
    // The part and its metadata stay for a resume.
    if (token.isCancelled()) throw cancellationFailure(token.reason());

    const std::optional<qint64> expected =
        status == 206 ? std::optional<qint64>(range->end - offset + 1) : announcedTotal;
    if (written == 0 || (announcedTotal && *announcedTotal != written) ||
        (expected && *expected != written - offset)) {
      throw FormatException(kIncomplete);
    }

    QFuture<bool> completion = startCompletion(meta, validators.validator, written, part, media);
    const bool completed = co_await completion;
    if (!completed) throw FormatException(kFailed);
    QFuture<bool> copyWritten = copyWriter.finish(written);
    const bool copied = co_await copyWritten;
    if (copied) copyWriter.markComplete();
    co_return media;
  }
}

}  // namespace

// ---- the cache ---------------------------------------------------------------------------

MediaFileCache::MediaFileCache(RootProvider cacheRoot, QObject* parent)
    : QObject(parent), cacheRoot_(std::move(cacheRoot)) {
  if (!cacheRoot_) {
    cacheRoot_ = [] { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); };
  }
}

MediaFileCache::~MediaFileCache() {
  // Downloads still running end as cancelled; their coroutines no longer touch the cache.
  std::vector<CancelToken> tokens;
  for (auto& [digest, flight] : inFlight_) tokens.push_back(flight.token);
  inFlight_.clear();
  for (CancelToken& token : tokens) token.cancel(QLatin1String(clearedReason));
}

MediaFileCache& MediaFileCache::shared() {
  static MediaFileCache* instance = new MediaFileCache();  // lives as long as the process
  return *instance;
}

QString MediaFileCache::folderPath() const {
  return QDir(cacheRoot_()).filePath(QLatin1String(folderName));
}

QString MediaFileCache::digestOf(const QString& key) { return sha256Hex(key); }

bool MediaFileCache::isDownloading(const QString& key) const {
  return inFlight_.count(digestOf(key)) != 0;
}

bool diskHasRoomFor(const QString& folder, qint64 bytes) {
  // Left free for the rest of the system whatever a download needs.
  constexpr qint64 kReserve = 64 * 1024 * 1024;
  const qint64 available = QStorageInfo(folder).bytesAvailable();
  if (available < 0) return true;
  return std::max<qint64>(bytes, 0) <= available - kReserve;
}

QCoro::Task<QString> MediaFileCache::getFile(QString key, MediaDownloader downloader,
                                             MediaProgressCallback progress,
                                             std::shared_ptr<MediaCopy> copy,
                                             std::optional<qint64> sizeLimit) {
  QPointer<MediaFileCache> self(this);
  // A request made during a clear starts after it (and after any clear begun meanwhile).
  while (clearInProgress_.isValid() && !clearInProgress_.isFinished()) {
    const SharedFuture<void> clearing = clearInProgress_;
    co_await clearing.wait();
    if (!self) throw cancellationFailure(QLatin1String(clearedReason));
  }

  const QString digest = digestOf(key);
  if (auto it = inFlight_.find(digest); it != inFlight_.end()) {
    const SharedFuture<QString> running = it->second.file;
    co_return co_await running.get();
  }

  SharedPromise<QString> promise;
  CancelToken token;
  inFlight_[digest] = InFlight{promise.future(), token};

  QString file;
  std::exception_ptr failure;
  try {
    const QString folder = folderPath();
    file = co_await load(folder, digest, std::move(downloader), token, std::move(progress),
                         std::move(copy), sizeLimit.value_or(defaultSizeLimit));
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    auto it = inFlight_.find(digest);
    if (it != inFlight_.end() && it->second.file == promise.future()) inFlight_.erase(it);
  }
  if (failure) {
    promise.fail(failure);
    std::rethrow_exception(failure);
  }
  promise.complete(file);
  co_return file;
}

QCoro::Task<std::optional<QString>> MediaFileCache::cachedFile(QString key) const {
  // Complete by the same rule getFile applies, so playback never uses what a download would
  // discard.
  const QString media = QDir(folderPath()).filePath(digestOf(key) + kMediaSuffix);
  const QFileInfo info(media);
  if (!info.exists() || info.size() < 1) co_return std::nullopt;
  if (readMetadata(media + kMetaSuffix).total != info.size()) co_return std::nullopt;
  co_return media;
}

QCoro::Task<void> MediaFileCache::clear() {
  if (clearInProgress_.isValid() && !clearInProgress_.isFinished()) {
    const SharedFuture<void> clearing = clearInProgress_;
    co_await clearing.get();
    co_return;
  }
  QPointer<MediaFileCache> self(this);
  // Looked up before the clear is marked as running: a failure here must not leave a marker
  // that every later clear and download would wait on for ever.
  const QString folder = folderPath();
  SharedPromise<void> promise;
  clearInProgress_ = promise.future();

  // Collected first: a cancellation may end a download (and drop its record) at once.
  std::vector<CancelToken> tokens;
  std::vector<SharedFuture<QString>> running;
  for (const auto& [digest, flight] : inFlight_) {
    tokens.push_back(flight.token);
    running.push_back(flight.file);
  }
  for (CancelToken& token : tokens) token.cancel(QLatin1String(clearedReason));
  for (const SharedFuture<QString>& download : running) co_await download.wait();

  const bool removed = !QFileInfo(folder).isDir() || QDir(folder).removeRecursively();
  if (!removed) debugLog("[media-cache]", kClearFailed);
  if (self && clearInProgress_ == promise.future()) clearInProgress_ = SharedFuture<void>();
  if (!removed) {
    // Every caller sharing this clear learns that files were left behind.
    const std::runtime_error failure(("Could not delete all of " + folder).toStdString());
    promise.fail(std::make_exception_ptr(failure));
    throw failure;
  }
  promise.complete();
}

QCoro::Task<qint64> MediaFileCache::sizeInBytes() const {
  const QDir folder(folderPath());
  if (!folder.exists()) co_return 0;
  qint64 total = 0;
  const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& info : files) {
    if (info.exists()) total += info.size();
  }
  co_return total;
}

}  // namespace vorlix
