#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "app/core/async/shared_future.h"

namespace vorlix {

// The work the program has going on outside itself: child processes, rooms and sessions open on
// the platform, folders and partial files on disk. Whoever starts such work registers how to end
// it; before the event loop ends, the program asks every owner at once and waits for them all
// (the host bounds the wait). The root state owns one for the life of the app.
class OutsideWork {
 public:
  // Ends the owner's work; completes once nothing of it is left. Called at most once.
  using End = std::function<QCoro::Task<void>()>;
  // The work counts as registered as long as this lives; dropping it says the work ended by
  // itself.
  using Registration = std::shared_ptr<void>;

  OutsideWork();
  ~OutsideWork();
  OutsideWork(const OutsideWork&) = delete;
  OutsideWork& operator=(const OutsideWork&) = delete;

  // `owner` names the work in diagnostics. Work added once the end has begun is asked to end
  // at once.
  [[nodiscard]] Registration add(QString owner, End end);

  bool isEnding() const;
  // Asks every owner to end, all together. The future completes when every owner's end has
  // completed (a failure is written to the diagnostics and counts as ended) or its
  // registration was dropped. Later calls share the first one.
  SharedFuture<void> endAll();
  // The owners registered now whose work has not ended, in registration order.
  QStringList unfinished() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorlix
