#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace vorlix::test {

// Runs the event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Spins the event loop for about this long.
void pumpEvents(int ms);

// Folder for files a person may want to look at after a run (screenshots, logs).
QDir artifactsDir(const QString& area);

// Runs the event loop until the task ends; returns its value or rethrows its exception.
// (QCoro::waitFor never returns when the task throws; use this instead.) Throws
// std::runtime_error("await timed out") when the task has not ended in time.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 15000) {
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  };
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        out->value.emplace(co_await std::move(t));
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome);
  if (!waitUntil([&] { return outcome->done; }, timeoutMs)) {
    throw std::runtime_error("await timed out");
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace vorlix::test
