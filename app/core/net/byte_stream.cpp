#include "app/core/net/byte_stream.h"

#include <QNetworkReply>
#include <QTimerEvent>


#include "app/core/net/http_transport.h"

namespace vorlix {

TransportFailure cancellationFailure(const QString& reason) {
  return TransportFailure(TransportFailureKind::cancel,
                          reason.isEmpty() ? QStringLiteral("Request cancelled")
                                           : QStringLiteral("Request cancelled: ") + reason,
                          QString(), reason);
}

ByteStream::ByteStream(QNetworkReply* reply, std::optional<int> receiveTimeoutMs,
                       std::optional<CancelToken> cancelToken)
    : reply_(reply), receiveTimeoutMs_(receiveTimeoutMs), cancelToken_(std::move(cancelToken)) {
  if (!reply) {
    finished_ = true;
    return;
  }
  reply->setReadBufferSize(readAheadBytes);
  // Each handler ends with the signal: a reader resumed by it may let go of the stream.
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    auto keep = shared_from_this();
    restartReceiveTimer();
    wake();
  });
  connect(reply, &QNetworkReply::finished, this, [this] {
    auto keep = shared_from_this();
    onFinished();
    wake();
  });
  connect(reply, &QObject::destroyed, this, [this] {
    if (finished_) return;
    auto keep = shared_from_this();
    failWith(cancellationFailure(QString()));
    wake();
  });
  if (cancelToken_) {
    if (cancelToken_->isCancelled()) {
      failWith(cancellationFailure(cancelToken_->reason()));
      return;
    }
    connect(cancelToken_->notifier(), &detail::CancelTokenState::cancelRequested, this, [this] {
      auto keep = shared_from_this();
      failWith(cancellationFailure(cancelToken_->reason()));
      wake();
    });
  }
  if (reply->isFinished()) {
    onFinished();
  } else {
    restartReceiveTimer();
  }
}

ByteStream::~ByteStream() {
  stopReceiveTimer();
  if (QNetworkReply* reply = reply_) {
    reply->disconnect(this);
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
  }
  release();
}

void ByteStream::wake() {
  if (std::coroutine_handle<> reader = std::exchange(reader_, {})) reader.resume();
}

void ByteStream::setOnRelease(std::function<void()> onRelease) {
  if (released_) {
    if (onRelease) onRelease();
    return;
  }
  onRelease_ = std::move(onRelease);
}

void ByteStream::release() {
  if (released_) return;
  released_ = true;
  if (auto onRelease = std::move(onRelease_)) onRelease();
}

bool ByteStream::isClosed() const {
  if (failure_) return true;
  return finished_ && (!reply_ || reply_->bytesAvailable() == 0);
}

void ByteStream::onFinished() {
  if (finished_) return;
  finished_ = true;
  stopReceiveTimer();
  if (!failure_ && reply_) {
    if (auto failure = transportFailureOf(*reply_)) failure_ = std::make_shared<TransportFailure>(*failure);
  }
  release();
}

void ByteStream::failWith(const TransportFailure& failure) {
  if (failure_ || (finished_ && !reply_)) return;
  failure_ = std::make_shared<TransportFailure>(failure);
  ownFailure_ = true;
  stopReceiveTimer();
  finished_ = true;
  if (QNetworkReply* reply = reply_) {
    reply->disconnect(this);
    if (reply->isRunning()) reply->abort();
  }
  release();
}

void ByteStream::cancel(const QString& reason) {
  auto keep = weak_from_this().lock();  // null while the last owner is letting go
  failWith(cancellationFailure(reason));
  if (keep) wake();
}

void ByteStream::restartReceiveTimer() {
  if (!receiveTimeoutMs_ || *receiveTimeoutMs_ <= 0 || finished_) return;
  stopReceiveTimer();
  receiveTimer_ = startTimer(*receiveTimeoutMs_);
}

void ByteStream::stopReceiveTimer() {
  if (receiveTimer_ != 0) killTimer(receiveTimer_);
  receiveTimer_ = 0;
}

void ByteStream::timerEvent(QTimerEvent* event) {
  if (event->timerId() != receiveTimer_) return;
  stopReceiveTimer();
  auto keep = shared_from_this();
  failWith(TransportFailure(TransportFailureKind::receiveTimeout,
                            QStringLiteral("Nothing received for %1 ms").arg(*receiveTimeoutMs_)));
  wake();
}

QCoro::Task<std::optional<QByteArray>> ByteStream::next() {
  auto keep = shared_from_this();
  for (;;) {
    if (failure_ && ownFailure_) throw *failure_;
    if (reply_ && reply_->bytesAvailable() > 0) {
      QByteArray bytes = reply_->readAll();
      received_ += bytes.size();
      // A reader that takes its time is not the network's silence.
      if (!finished_) restartReceiveTimer();
      co_return bytes;
    }
    if (failure_) throw *failure_;
    if (finished_) co_return std::nullopt;
    Wake wake{this};
    co_await wake;
  }
}

QCoro::Task<void> ByteStream::drain(qint64 limit) {
  auto keep = shared_from_this();
  qint64 dropped = 0;
  try {
    while (dropped <= limit) {
      std::optional<QByteArray> piece = co_await next();
      if (!piece) co_return;
      dropped += piece->size();
    }
  } catch (const TransportFailure&) {
    co_return;
  }
  cancel();
}

}  // namespace vorlix
