#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/net/cancel_token.h"

class QNetworkReply;

namespace vorlix {

class TransportFailure;

// The failure a cancelled exchange ends with, carrying the token's reason.
TransportFailure cancellationFailure(const QString& reason);

// The body of a response whose headers have arrived, read piece by piece as the network
// delivers it (event streams, downloads to disk). Nothing is kept beyond what the network
// stack buffers for the next read, so a large body never sits in memory as a whole.
// Owned through a shared pointer; the connection closes when the last owner lets go.
class ByteStream : public QObject, public std::enable_shared_from_this<ByteStream> {
 public:
  // How much the network stack may buffer ahead of the reader; it stops reading the socket
  // when that much waits unread.
  static constexpr qint64 readAheadBytes = 4 * 1024 * 1024;

  // Takes over `reply` (its headers have arrived). `receiveTimeoutMs` bounds the silence
  // between two arriving pieces; the token, when cancelled, ends the stream.
  ByteStream(QNetworkReply* reply, std::optional<int> receiveTimeoutMs,
             std::optional<CancelToken> cancelToken);
  ~ByteStream() override;

  // The next piece of the body in arrival order, or nothing once the body has ended. Throws
  // TransportFailure when the body cannot be read to its end: the connection was lost, the
  // receive time-out passed, or the stream was cancelled.
  QCoro::Task<std::optional<QByteArray>> next();

  // Reads what is left and drops it, at most `limit` bytes; a longer rest is not waited for
  // (the connection is closed instead). Never throws.
  QCoro::Task<void> drain(qint64 limit = 1024 * 1024);

  // Stops reading: closes the connection without waiting for the rest. Later reads end with
  // a cancellation.
  void cancel(const QString& reason = QString());

  // The body ended (normally or not) and nothing is left to read.
  bool isClosed() const;
  qint64 bytesReceived() const { return received_; }

  // Called once when the connection is let go (ended, cancelled or dropped).
  void setOnRelease(std::function<void()> onRelease);

 private:
  // Resumes a reader waiting in next() at once (not through the event loop: a burst of
  // arrivals then costs no extra round trips, and none can reach a reader that left).
  struct Wake {
    ByteStream* stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> reader) noexcept { stream->reader_ = reader; }
    void await_resume() const noexcept {}
  };
  // Something changed: data arrived, the body ended, or it failed.
  void wake();

  void onFinished();
  void failWith(const TransportFailure& failure);
  void restartReceiveTimer();
  void stopReceiveTimer();
  void release();
  void timerEvent(QTimerEvent* event) override;

  QPointer<QNetworkReply> reply_;
  std::optional<int> receiveTimeoutMs_;
  std::optional<CancelToken> cancelToken_;
  int receiveTimer_ = 0;
  bool finished_ = false;
  qint64 received_ = 0;
  // Why the body ended early; empty while it is fine.
  std::shared_ptr<const TransportFailure> failure_;
  // A failure of our own (time-out, cancellation) discards what is still buffered; one the
  // network reported comes after the bytes that did arrive.
  bool ownFailure_ = false;
  std::function<void()> onRelease_;
  bool released_ = false;
  std::coroutine_handle<> reader_;
};

}  // namespace vorlix
