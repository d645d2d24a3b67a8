#include "app/core/async/outside_work.h"

#include <exception>
#include <vector>

#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

struct Entry {
  QString owner;
  OutsideWork::End end;
  bool started = false;
  bool finished = false;
  std::weak_ptr<OutsideWork::Shared> shared;
  ~Entry();
};

}  // namespace

struct OutsideWork::Shared {
  std::vector<std::weak_ptr<Entry>> entries;
  bool ending = false;
  SharedPromise<void> ended;

  void settle() {
    if (!ending || ended.isCompleted()) return;
    for (const std::weak_ptr<Entry>& weak : entries) {
      const std::shared_ptr<Entry> entry = weak.lock();
      if (entry && !entry->finished) return;
    }
    ended.complete();
  }

  void prune() {
    std::erase_if(entries, [](const std::weak_ptr<Entry>& weak) { return weak.expired(); });
  }
};

namespace {

Entry::~Entry() {
  // Work that ended by itself no longer holds up the end.
  if (const std::shared_ptr<OutsideWork::Shared> owner = shared.lock()) {
    owner->prune();
    owner->settle();
  }
}

QCoro::Task<void> runEnd(std::weak_ptr<Entry> weak, OutsideWork::End end) {
  QString owner;
  if (const std::shared_ptr<Entry> entry = weak.lock()) owner = entry->owner;
  try {
    if (end) co_await end();
  } catch (const std::exception& e) {
    debugLog("[ending]", owner + QStringLiteral(": ") + describeException(e));
  } catch (...) {
    debugLog("[ending]", owner + QStringLiteral(": failed"));
  }
  if (const std::shared_ptr<Entry> entry = weak.lock()) {
    entry->finished = true;
    if (const std::shared_ptr<OutsideWork::Shared> shared = entry->shared.lock()) shared->settle();
  }
}

void startEnd(const std::shared_ptr<Entry>& entry) {
  if (entry->started) return;
  entry->started = true;
  // Launched, not awaited: every owner ends at the same time as the others.
  launch(runEnd(entry, entry->end), QStringLiteral("[ending]"));
}

}  // namespace

OutsideWork::OutsideWork() : shared_(std::make_shared<Shared>()) {}

OutsideWork::~OutsideWork() {
  // Registrations that outlive the registry point at nothing from here on.
  for (const std::weak_ptr<Entry>& weak : shared_->entries) {
    if (const std::shared_ptr<Entry> entry = weak.lock()) entry->shared.reset();
  }
}

OutsideWork::Registration OutsideWork::add(QString owner, End end) {
  shared_->prune();
  auto entry = std::make_shared<Entry>();
  entry->owner = std::move(owner);
  entry->end = std::move(end);
  entry->shared = shared_;
  shared_->entries.push_back(entry);
  if (shared_->ending) startEnd(entry);
  return entry;
}

bool OutsideWork::isEnding() const { return shared_->ending; }

SharedFuture<void> OutsideWork::endAll() {
  if (!shared_->ending) {
    shared_->ending = true;
    shared_->prune();
    // A copy: an end that completes at once may add or drop registrations meanwhile.
    const std::vector<std::weak_ptr<Entry>> entries = shared_->entries;
    for (const std::weak_ptr<Entry>& weak : entries) {
      if (const std::shared_ptr<Entry> entry = weak.lock()) startEnd(entry);
    }
    shared_->settle();
  }
  return shared_->ended.future();
}

QStringList OutsideWork::unfinished() const {
  QStringList owners;
  for (const std::weak_ptr<Entry>& weak : shared_->entries) {
    const std::shared_ptr<Entry> entry = weak.lock();
    if (entry && !entry->finished) owners.append(entry->owner);
  }
  return owners;
}

}  // namespace vorlix
