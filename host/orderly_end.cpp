#include "host/orderly_end.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/core/async/launch.h"
#include "app/core/async/outside_work.h"
#include "app/platform/system/child_processes.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {
namespace {

QCoro::Task<void> endChildren(std::shared_ptr<bool> done) {
  co_await endChildProcesses();
  *done = true;
}

}  // namespace

OrderlyEndOutcome endOutsideWork(OutsideWork* work, std::chrono::milliseconds bound) {
  QElapsedTimer clock;
  clock.start();
  beginEndingChildProcesses();
  SharedFuture<void> owners;
  if (work) owners = work->endAll();
  auto childrenDone = std::make_shared<bool>(false);
  launch(endChildren(childrenDone), QStringLiteral("[ending]"));

  // A timer wakes the loop at the bound; events are processed directly, since a quit asked for
  // earlier (or during the end) ends every nested event loop at once.
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(bound);
  QTimer tick;  // the children's end polls; nothing else may wake the loop in time
  tick.start(50);
  const auto finished = [&] { return (!owners.isValid() || owners.isFinished()) && *childrenDone; };
  while (!finished() && clock.elapsed() < bound.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // What the owners' ends dropped at the last moment is deleted before the program goes on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  OrderlyEndOutcome outcome;
  if (work) outcome.unfinished = work->unfinished();
  outcome.forcedGroups = static_cast<int>(liveChildGroups().size());
  killChildProcessesNow();
  outcome.removedPartials = removePartialFiles();
  outcome.elapsedMs = clock.elapsed();
  return outcome;
}

}  // namespace vorlix
