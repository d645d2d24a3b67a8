// The event-stream framer fed the same bytes in arbitrary pieces: the first byte chooses the
// piece length, so a frame, a line ending or a UTF-8 sequence is cut anywhere.

#include <QCoreApplication>

#include <exception>
#include <memory>

#include "app/core/net/sse_reader.h"
#include "fuzz/fuzz_input.h"

namespace vorlix {
namespace {

class PieceSource final : public ChunkSource {
 public:
  PieceSource(QByteArray body, qsizetype pieceLength)
      : body_(std::move(body)), pieceLength_(pieceLength) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (at_ >= body_.size()) co_return std::nullopt;
    QByteArray piece = body_.mid(at_, pieceLength_);
    at_ += piece.size();
    co_return piece;
  }
  void cancel() override { at_ = body_.size(); }

 private:
  QByteArray body_;
  qsizetype pieceLength_;
  qsizetype at_ = 0;
};

QCoro::Task<void> readAll(std::shared_ptr<ChunkSource> source, bool* done) {
  try {
    QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(source);
    auto it = co_await frames.begin();
    while (it != frames.end()) {
      (void)decodeJsonObject((*it).data);
      co_await ++it;
    }
  } catch (const std::exception&) {
  }
  *done = true;
}

}  // namespace
}  // namespace vorlix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  fuzz::ensureApplication();
  if (size == 0) return 0;
  const qsizetype pieceLength = 1 + data[0] % 64;
  const QByteArray body = fuzz::bytes(data + 1, size - 1);
  bool done = false;
  QCoro::Task<void> task = readAll(std::make_shared<PieceSource>(body, pieceLength), &done);
  // Every piece is at hand, so the reader finishes without waiting; the loop is a safeguard.
  while (!done) QCoreApplication::processEvents();
  (void)parseSseFrame(QString::fromUtf8(body));
  return 0;
}
