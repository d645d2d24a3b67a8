#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/core/async/shared_future.h"

namespace vorlix {

// The value a task gives, with `void` as an empty value so it fits in an optional.
template <typename T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {
template <typename T>
struct FirstOfRace {
  SharedPromise<bool> decided;  // true: the task came first
  std::optional<TaskValue<T>> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> settleFirstOf(QCoro::Task<T> task, std::shared_ptr<FirstOfRace<T>> race) {
  std::exception_ptr error;
  std::optional<TaskValue<T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (race->decided.isCompleted()) co_return;  // the signal came first: the outcome is dropped
  race->value = std::move(value);
  race->error = error;
  race->decided.complete(true);
}
}  // namespace detail

// Waits for whichever comes first: the end of `task` or an emission of `signal` by `sender`.
// Answers the task's value (an empty value for void tasks), or nullopt when the signal came
// first; a task that failed first rethrows here. The losing task runs on by itself and its
// outcome is dropped; the signal connection ends when this returns. The signal is taken on
// the next event-loop turn, so whoever emits it is not re-entered.
template <typename T, typename Sender, typename Signal>
QCoro::Task<std::optional<TaskValue<T>>> firstOf(QCoro::Task<T> task, const Sender* sender,
                                                 Signal signal) {
  auto race = std::make_shared<detail::FirstOfRace<T>>();
  QObject connections;
  QObject::connect(
      sender, signal, &connections, [race] { race->decided.complete(false); },
      Qt::QueuedConnection);
  detail::settleFirstOf<T>(std::move(task), race);
  SharedFuture<bool> decided = race->decided.future();
  const bool taskFirst = co_await decided.get();
  if (!taskFirst) co_return std::nullopt;
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(race->value);
}

}  // namespace vorlix
