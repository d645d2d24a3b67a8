#include "app/core/async/launch.h"

#include "app/core/diagnostics.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

QCoro::Task<void> runDetached(QCoro::Task<void> task, QString tag) {
  QString failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!failure.isNull()) debugLog(tag + QStringLiteral(" unhandled failure: ") + failure);
}

}  // namespace

void launch(QCoro::Task<void> task, QString tag) {
  // The wrapper task is dropped at once: the coroutine runs on and frees itself when done.
  runDetached(std::move(task), std::move(tag));
}

}  // namespace vorlix
