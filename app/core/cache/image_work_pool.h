#pragma once

#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>

namespace vorlix {

// The threads that decode, scale and read the colours of images, apart from the shared pool.
// As many as a screenful of pictures keeps busy, up to one per core; the memory their decoders
// hold at once has a budget of its own (large pictures take turns), and threads that have
// nothing to do go after a moment, so a closed page leaves none of them behind.
QThreadPool& imageWorkPool();

// How many images are decoded or scaled at once at most.
int imageWorkThreads();
// How long an image thread without work stays.
inline constexpr int kImageThreadExpiryMs = 2000;

// Turns for decoding on the image threads, handed out on the UI thread in the order asked.
// A decode asks for its turn first and only then looks at whether it is still wanted (its
// picture may have been scrolled past while it waited), so no thread is spent on a picture
// nobody sees.
class ImageDecodeTurns {
 public:
  static ImageDecodeTurns& instance();

  // Waits (UI thread) until fewer than imageWorkThreads() decodes hold a turn, then holds one.
  QCoro::Task<void> acquire();
  // Gives the turn back; the longest waiting decode goes on.
  void release();

  int held() const { return held_; }
  int waiting() const { return static_cast<int>(waiting_.size()); }

 private:
  struct Wait;
  int held_ = 0;
  std::deque<std::coroutine_handle<>> waiting_;
};

// Holds a decode turn for its own lifetime (acquire it first).
class ImageDecodeTurn {
 public:
  ImageDecodeTurn() = default;
  ~ImageDecodeTurn() { release(); }
  ImageDecodeTurn(const ImageDecodeTurn&) = delete;
  ImageDecodeTurn& operator=(const ImageDecodeTurn&) = delete;
  void hold() { held_ = true; }
  void release() {
    if (held_) ImageDecodeTurns::instance().release();
    held_ = false;
  }

 private:
  bool held_ = false;
};

}  // namespace vorlix
