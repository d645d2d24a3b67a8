#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace vorlix {

// Runs a coroutine nobody awaits (from a slot, a timer, a button). Every exception is caught
// and reported through the diagnostic printer with `tag`: none may reach the event loop.
void launch(QCoro::Task<void> task, QString tag = QStringLiteral("[app]"));

// Liveness for objects that are not QObjects: a coroutine holds a Watch and checks it after
// every suspension; the owner's guard marks it dead on destruction.
class LifeGuard {
 public:
  class Watch {
   public:
    bool alive() const { return alive_ && *alive_; }
    explicit operator bool() const { return alive(); }

   private:
    friend class LifeGuard;
    explicit Watch(std::shared_ptr<const bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<const bool> alive_;
  };

  LifeGuard() : alive_(std::make_shared<bool>(true)) {}
  ~LifeGuard() { *alive_ = false; }
  LifeGuard(const LifeGuard&) = delete;
  LifeGuard& operator=(const LifeGuard&) = delete;

  Watch watch() const { return Watch(alive_); }
  // Ends the life early (dispose before destruction).
  void invalidate() { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace vorlix
