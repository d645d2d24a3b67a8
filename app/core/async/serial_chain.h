#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "app/core/async/shared_future.h"

namespace vorlix {

// Runs operations strictly in the order they were queued: each starts only after the one
// before it finished. A read queued after writes sees them; a failure fails only its own
// caller and does not stop the next operation.
class SerialChain {
 public:
  template <typename T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
    SharedFuture<void> previous = tail_;
    SharedPromise<void> mine;
    tail_ = mine.future();
    return runAfter<T>(std::move(previous), std::move(mine), std::move(operation));
  }

  // Completes when everything queued so far has finished.
  QCoro::Task<void> idle() const {
    SharedFuture<void> tail = tail_;
    if (tail.isValid()) co_await tail.wait();
  }

 private:
  template <typename T>
  static QCoro::Task<T> runAfter(SharedFuture<void> previous, SharedPromise<void> mine,
                                 std::function<QCoro::Task<T>()> operation) {
    if (previous.isValid()) co_await previous.wait();
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await operation();
      } catch (...) {
        error = std::current_exception();
      }
      mine.complete();
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<T> result;
      try {
        result.emplace(co_await operation());
      } catch (...) {
        error = std::current_exception();
      }
      mine.complete();
      if (error) std::rethrow_exception(error);
      co_return std::move(*result);
    }
  }

  SharedFuture<void> tail_;
};

}  // namespace vorlix
