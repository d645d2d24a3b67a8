#pragma once

#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <utility>

#include "app/core/async/shared_future.h"

namespace vorlix {

// Concurrent identical work shared per key: the first caller for a key starts the work; later
// callers for that key await the same value or exception (their own arguments are ignored).
// The slot is cleared when the work completes, only if it still holds that work.
template <typename Key, typename T>
class SingleFlight {
 public:
  using Factory = std::function<QCoro::Task<T>()>;

  // The running work for `key`, or a new one made by `factory`.
  // The factory is kept alive until its work ends, so a coroutine lambda's captures stay valid.
  SharedFuture<T> join(const Key& key, Factory factory) {
    auto it = running_.find(key);
    if (it != running_.end()) return it->second;
    auto owned = std::make_shared<Factory>(std::move(factory));
    SharedFuture<T> future = SharedFuture<T>::start((*owned)());
    if (future.isFinished()) return future;  // finished without suspending
    running_.emplace(key, future);
    clearWhenDone(key, future, alive_, std::move(owned));
    return future;
  }

  QCoro::Task<T> run(const Key& key, Factory factory) { return join(key, std::move(factory)).get(); }

  bool isRunning(const Key& key) const { return running_.count(key) != 0; }
  std::size_t runningCount() const { return running_.size(); }
  // Every running future (for callers that must wait for all of them).
  std::vector<SharedFuture<T>> runningFutures() const {
    std::vector<SharedFuture<T>> all;
    for (const auto& [key, future] : running_) all.push_back(future);
    return all;
  }

  ~SingleFlight() { *alive_ = false; }

 private:
  QCoro::Task<void> clearWhenDone(Key key, SharedFuture<T> future, std::shared_ptr<bool> alive,
                                  std::shared_ptr<Factory> keepAlive) {
    Q_UNUSED(keepAlive);
    co_await future.wait();
    if (!*alive) co_return;
    auto it = running_.find(key);
    if (it != running_.end() && it->second == future) running_.erase(it);
  }

  std::map<Key, SharedFuture<T>> running_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Single-flight work without a key (one slot).
template <typename T>
class SingleFlightSlot {
 public:
  SharedFuture<T> join(std::function<QCoro::Task<T>()> factory) {
    return flight_.join(0, std::move(factory));
  }
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> factory) { return join(std::move(factory)).get(); }
  bool isRunning() const { return flight_.isRunning(0); }

 private:
  SingleFlight<int, T> flight_;
};

}  // namespace vorlix
