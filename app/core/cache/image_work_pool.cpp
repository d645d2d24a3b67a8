#include "app/core/cache/image_work_pool.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace vorlix {
namespace {


struct ImageWorkPool : QThreadPool {
  ImageWorkPool() {
    setObjectName(QStringLiteral("image-work"));
    setMaxThreadCount(imageWorkThreads());
    setExpiryTimeout(kImageThreadExpiryMs);
  }
};

Q_GLOBAL_STATIC(ImageWorkPool, sharedImageWorkPool)

}  // namespace

QThreadPool& imageWorkPool() { return *sharedImageWorkPool(); }

// A screenful of pictures keeps every core busy; what their decoders may hold at once is
// bounded by the decode budget, not by fewer threads.
int imageWorkThreads() { return std::max(2, QThread::idealThreadCount()); }

struct ImageDecodeTurns::Wait {
  ImageDecodeTurns* turns;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { turns->waiting_.push_back(handle); }
  void await_resume() const noexcept {}
};

ImageDecodeTurns& ImageDecodeTurns::instance() {
  static ImageDecodeTurns turns;
  return turns;
}

QCoro::Task<void> ImageDecodeTurns::acquire() {
  if (held_ < imageWorkThreads() && waiting_.empty()) {
    ++held_;
    co_return;
  }
  Wait wait{this};
  co_await wait;  // release() passed its turn on to us
}

void ImageDecodeTurns::release() {
  if (waiting_.empty()) {
    held_ = std::max(0, held_ - 1);
    return;
  }
  // The turn passes straight on; the waiter resumes from the event loop, not inside the
  // caller's stack.
  std::coroutine_handle<> next = waiting_.front();
  waiting_.pop_front();
  QTimer::singleShot(0, [next] { next.resume(); });
}

}  // namespace vorlix
