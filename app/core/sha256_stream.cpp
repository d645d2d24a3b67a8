/*
 * Computes SHA-256 digests, of a stream on a worker thread and of a file on the calling thread.
 * add() queues a piece under the mutex and wakes the worker, which takes one piece at a time,
 * hashes it with the mutex released and then lowers the backlog. That step may complete the future
 * a reader got from room(). finish() only sets a flag, and the worker delivers the digest once the
 * queue is empty. The destructor stops the worker, joins it and completes whichever futures are
 * still open, so a waiter is not left hanging.
 */
#include "app/core/sha256_stream.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace vorlix {
namespace {

struct DigestContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  DigestContext() {
    // A failed setup leaves `context` null, which update() and hex() report as failure.
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      context = nullptr;
    }
  }
  ~DigestContext() { EVP_MD_CTX_free(context); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  bool update(const char* data, qsizetype size) {
    return context && (size == 0 || EVP_DigestUpdate(context, data, static_cast<size_t>(size)) == 1);
  }
  // Empty when the library failed on the way.
  QString hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestFinal_ex(context, digest, &length) != 1) return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
  }
};

}  // namespace

struct Sha256Stream::State {
  const qint64 maxBacklog;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QByteArray> pieces;
  qint64 backlog = 0;
  bool finishing = false;
  bool stopping = false;
  bool failed = false;
  std::optional<QPromise<void>> room;
  QPromise<QString> digest;
  std::thread thread;

  explicit State(qint64 limit) : maxBacklog(limit) {}

  void run() {
    DigestContext context;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || finishing || !pieces.empty(); });
      // Stopping wins over queued pieces and leaves without a digest; the destructor fills that in
      // after the join.
      if (stopping) return;
      if (pieces.empty()) break;  // finishing, all hashed
      QByteArray piece = std::move(pieces.front());
      pieces.pop_front();
      // Read now, because `piece` is emptied before the backlog is lowered.
      const qsizetype size = piece.size();
      // Hashing runs unlocked, so add() and room() do not wait for it.
      lock.unlock();
      const bool ok = context.update(piece.constData(), size);
      piece = QByteArray();  // let go of the network's buffer before waking the reader
      lock.lock();
      if (!ok) failed = true;
      backlog -= size;
      releaseRoom();
    }
    // Only this thread touches `failed`, so it can be read unlocked.
    lock.unlock();
    const QString hex = failed ? QString() : context.hex();
    digest.addResult(hex);
    digest.finish();
  }

  // With the mutex held: lets a waiting reader go on once the backlog is within the limit.
  void releaseRoom() {
    // With a limit of 16 and a backlog of 20, hashing 3 bytes leaves 17 and the reader waits on; 5
    // more leave 12 and it goes on. The reset lets a later room() open a new promise.
    if (room && backlog <= maxBacklog) {
      room->finish();
      room.reset();
    }
  }
};

Sha256Stream::Sha256Stream(qint64 maxBacklogBytes) : state_(std::make_shared<State>(maxBacklogBytes)) {
  state_->digest.start();
  state_->thread = std::thread([state = state_] { state->run(); });
}

Sha256Stream::~Sha256Stream() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    if (state_->room) {
      state_->room->finish();
      state_->room.reset();
    }
  }
  state_->wake.notify_one();
  state_->thread.join();
  // Still open when the worker left through `stopping`. After the join no other thread uses the
  // promise.
  if (!state_->digest.future().isFinished()) {
    state_->digest.addResult(QString());
    state_->digest.finish();
  }
}

void Sha256Stream::add(QByteArray piece) {
  if (piece.isEmpty()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->backlog += piece.size();
    state_->pieces.push_back(std::move(piece));
  }
  state_->wake.notify_one();
}

QFuture<void> Sha256Stream::room() {
  std::lock_guard lock(state_->mutex);
  if (state_->backlog <= state_->maxBacklog || state_->stopping) {
    QPromise<void> ready;
    ready.start();
    ready.finish();
    return ready.future();
  }
  // Calls made during the same wait share one promise.
  if (!state_->room) {
    state_->room.emplace();
    state_->room->start();
  }
  return state_->room->future();
}

QFuture<QString> Sha256Stream::finish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->finishing = true;
  }
  state_->wake.notify_one();
  return state_->digest.future();
}

qint64 Sha256Stream::backlogBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->backlog;
}

bool Sha256Stream::isFull() const {
  std::lock_guard lock(state_->mutex);
  return state_->backlog > state_->maxBacklog;
}

QString sha256FileHex(const QString& path, qint64 expectedSize) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() != expectedSize) return QString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  DigestContext context;
  QByteArray buffer(1024 * 1024, Qt::Uninitialized);
  qint64 total = 0;
  for (;;) {
    const qint64 read = file.read(buffer.data(), buffer.size());
    if (read < 0) return QString();
    if (read == 0) break;
    total += read;
    // A file that grows during the read ends here; one that shrinks fails the check after the
    // loop.
    if (total > expectedSize || !context.update(buffer.constData(), read)) return QString();
  }
  if (total != expectedSize) return QString();
  return context.hex();
}

}  // namespace vorlix
