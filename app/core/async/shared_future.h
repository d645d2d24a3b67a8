#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vorlix {

namespace detail {
// Non-template carrier of the completion signal (templates cannot declare signals).
class SharedFutureSignal : public QObject {
  Q_OBJECT
 signals:
  void completed();
};

template <typename T>
struct SharedFutureState {
  SharedFutureSignal signal;
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};
}  // namespace detail

// A result that any number of callers can await: each gets the same value, or the same
// exception rethrown. Completed once by its `SharedPromise` (or by `SharedFuture::start`).
template <typename T>
class SharedFuture {
 public:
  SharedFuture() = default;

  // Starts `task` now; the future completes with its result.
  static SharedFuture start(QCoro::Task<T> task) {
    SharedFuture future(std::make_shared<detail::SharedFutureState<T>>());
    run(future.state_, std::move(task));
    return future;
  }

  bool isValid() const { return static_cast<bool>(state_); }
  bool isFinished() const { return state_ && state_->done; }
  bool hasError() const { return state_ && state_->done && state_->error; }
  // Identity: two copies of one future are the same.
  bool operator==(const SharedFuture& other) const { return state_ == other.state_; }

  // The value, or the exception rethrown.
  QCoro::Task<T> get() const {
    auto state = state_;
    if (!state->done) co_await qCoro(&state->signal, &detail::SharedFutureSignal::completed);
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
      // A const reference, so the value is copied: QCoro's return_value moves from a
      // non-const lvalue, which would leave later awaiters an emptied value.
      const T& value = *state->value;
      co_return value;
    }
  }

  // Waits for completion without rethrowing a failure.
  QCoro::Task<void> wait() const {
    auto state = state_;
    if (!state->done) co_await qCoro(&state->signal, &detail::SharedFutureSignal::completed);
  }

 private:
  template <typename>
  friend class SharedPromise;
  explicit SharedFuture(std::shared_ptr<detail::SharedFutureState<T>> state)
      : state_(std::move(state)) {}

  static QCoro::Task<void> run(std::shared_ptr<detail::SharedFutureState<T>> state,
                               QCoro::Task<T> task) {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        state->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    state->error = error;
    state->done = true;
    emit state->signal.completed();
  }

  std::shared_ptr<detail::SharedFutureState<T>> state_;
};

// The completing side of a SharedFuture.
template <typename T>
class SharedPromise {
 public:
  SharedPromise() : state_(std::make_shared<detail::SharedFutureState<T>>()) {}

  SharedFuture<T> future() const { return SharedFuture<T>(state_); }
  bool isCompleted() const { return state_->done; }

  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  void complete(U value) {
    if (state_->done) return;
    state_->value.emplace(std::move(value));
    finish();
  }
  template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
  void complete() {
    if (state_->done) return;
    finish();
  }
  void fail(std::exception_ptr error) {
    if (state_->done) return;
    state_->error = std::move(error);
    finish();
  }

 private:
  void finish() {
    state_->done = true;
    auto keep = state_;  // an awaiter resumed here may drop the last other reference
    emit keep->signal.completed();
  }
  std::shared_ptr<detail::SharedFutureState<T>> state_;
};

}  // namespace vorlix
