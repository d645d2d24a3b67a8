#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace vorlix {

namespace detail {
// Carrier of the cancellation signal, shared by every copy of one token.
class CancelTokenState : public QObject {
  Q_OBJECT
 public:
  bool cancelled = false;
  QString reason;
 signals:
  void cancelRequested();
};
}  // namespace detail

// Cancels requests made with it. Copies share one state: cancelling any copy cancels them all.
// A default-made token is a real token too (it can be cancelled); `isNull` tells one that was
// never given apart only for callers that care.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<detail::CancelTokenState>()) {}

  // Cancels every request made with this token; later requests fail at once. Idempotent: the
  // first reason stays.
  void cancel(const QString& reason = QString()) {
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->reason = reason;
    auto keep = state_;  // a receiver may drop the last other copy
    emit keep->cancelRequested();
  }

  bool isCancelled() const { return state_->cancelled; }
  const QString& reason() const { return state_->reason; }

  // The object whose cancelRequested() signal fires once on cancellation.
  detail::CancelTokenState* notifier() const { return state_.get(); }
  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<detail::CancelTokenState> state_;
};

}  // namespace vorlix
