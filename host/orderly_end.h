#pragma once

#include <QStringList>

#include <chrono>

namespace vorlix {

class OutsideWork;

// The whole end may take this long, however many owners there are and whatever they do.
constexpr std::chrono::milliseconds kOrderlyEndBound{5000};

struct OrderlyEndOutcome {
  qint64 elapsedMs = 0;
  // Owners whose end had not completed at the bound.
  QStringList unfinished;
  // Child groups that still ran at the bound (forced then).
  int forcedGroups = 0;
  // Files transfers had not finished (removed then).
  int removedPartials = 0;
};

// Asks every owner of outside work (when there is a registry) and every child process of the
// program to end, all together, and runs the event loop until all have or `bound` has passed;
// a child still running then is killed, and the files transfers have not finished are removed
// (nothing writes them any more). Runs whether or not the event loop was told to quit.
OrderlyEndOutcome endOutsideWork(OutsideWork* work, std::chrono::milliseconds bound = kOrderlyEndBound);

}  // namespace vorlix
