#include "app/core/net/sse_reader.h"

#include <gtest/gtest.h>

#include <QList>

#include <memory>
#include <vector>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Pieces given in order, as a network would hand them over.
class MemoryChunks final : public ChunkSource {
 public:
  explicit MemoryChunks(QList<QByteArray> pieces) : pieces_(std::move(pieces)) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (served_ >= pieces_.size()) co_return std::nullopt;
    co_return pieces_[served_++];
  }
  void cancel() override { cancelled_ = true; }
  int served() const { return served_; }
  bool cancelled() const { return cancelled_; }

 private:
  QList<QByteArray> pieces_;
  int served_ = 0;
  bool cancelled_ = false;
};

struct ReadFrame {
  SseFrame frame;
  int piecesRead;  // how many pieces the reader had taken when the frame arrived
};

struct ReadOutcome {
  std::vector<ReadFrame> frames;
  QString error;  // empty when the stream ended normally
};

QCoro::Task<ReadOutcome> readAll(std::shared_ptr<MemoryChunks> source, int stopAfter = -1) {
  ReadOutcome outcome;
  try {
    QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(source);
    auto it = co_await frames.begin();
    while (it != frames.end()) {
      outcome.frames.push_back(ReadFrame{*it, source->served()});
      if (stopAfter >= 0 && static_cast<int>(outcome.frames.size()) >= stopAfter) break;
      co_await ++it;
    }
  } catch (const ApiRequestException& e) {
    outcome.error = e.message();
  } catch (const FormatException& e) {
    outcome.error = QString::fromLatin1("format: ") + e.message();
  }
  co_return outcome;
}

ReadOutcome read(QList<QByteArray> pieces, int stopAfter = -1) {
  return test::await(readAll(std::make_shared<MemoryChunks>(std::move(pieces)), stopAfter));
}

TEST(SseReaderTest, CutsFramesAsTheirBlankLinesArrive) {
  struct Case {
    const char* name;
    QList<QByteArray> pieces;
    std::vector<SseFrame> frames;
    std::vector<int> piecesRead;
    const char* error;
  };
  const QByteArray euro = "data: \xe2\x82\xac\n\n";  // a three-byte character
  const Case cases[] = {
      {"blank line split over two pieces", {"data: x\n", "\n"}, {{"message", "x"}}, {2}, ""},
      {"character split over pieces", {euro.left(7), euro.mid(7, 1), euro.mid(8)}, {{"message", "\u20ac"}}, {3}, ""},
      {"invalid byte after a frame", {"data: a\n\n", "data: \xff\n\n"}, {{"message", "a"}}, {1},
       "format: Invalid UTF-8 in event stream"},
      {"character cut off at the end", {"data: a\n\n", "data: \xe2\x82"}, {{"message", "a"}}, {1},
       "format: Invalid UTF-8 in event stream"},
      {"last frame without blank line", {"event: done\ndata: {}\n\ndata: tail"}, {{"done", "{}"}, {"message", "tail"}},
       {1, 1}, ""},
      {"trailing blanks", {"data: a\n\n", "\n\r\n  \n"}, {{"message", "a"}}, {1}, ""},
      {"crlf and lf blocks", {"data: a\r\n\r\ndata: b\n\ndata: c\r\n\ndata: d\n\r\n"},
       {{"message", "a"}, {"message", "b"}, {"message", "c"}, {"message", "d"}}, {1, 1, 1, 1}, ""},
      {"crlf pair split over pieces", {"data: a\r", "\n\r", "\ndata: b\n", "\n"}, {{"message", "a"}, {"message", "b"}},
       {3, 4}, ""},
      {"blocks without data are skipped", {"event: ping\n\n: comment\n\nevent: x\ndata:\n\n"}, {{"x", ""}}, {1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = read(c.pieces);
    ASSERT_EQ(outcome.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(outcome.frames[i].frame.event, c.frames[i].event);
      EXPECT_EQ(outcome.frames[i].frame.data, c.frames[i].data);
      EXPECT_EQ(outcome.frames[i].piecesRead, c.piecesRead[i]);
    }
    EXPECT_EQ(outcome.error, QString::fromUtf8(c.error));
  }
}

TEST(SseReaderTest, FailsABlockThatNeverEnds) {
  // 9 MiB without a blank line, after one real frame.
  QList<QByteArray> pieces{"data: first\n\ndata: "};
  const QByteArray piece(64 * 1024, 'x');
  for (int i = 0; i < 9 * 16; ++i) pieces.append(piece);
  auto source = std::make_shared<MemoryChunks>(pieces);
  const ReadOutcome outcome = test::await(readAll(source));
  ASSERT_EQ(outcome.frames.size(), 1u);
  EXPECT_EQ(outcome.frames[0].frame.data, "first");
  EXPECT_EQ(outcome.error, "assistant_stream_frame_too_large");
  EXPECT_LT(source->served(), pieces.size());  // it gave up before the end
  EXPECT_TRUE(source->cancelled());
}

TEST(SseReaderTest, FailsAFiftyMegabyteLineThatArrivesInOnePiece) {
  // The network may hand over one huge piece: it is refused by the same bound, not held.
  QByteArray line = "data: ";
  line.append(QByteArray(50 * 1024 * 1024, 'y'));
  auto source = std::make_shared<MemoryChunks>(QList<QByteArray>{"data: first\n\n", line, "\n\n"});
  const ReadOutcome outcome = test::await(readAll(source));
  ASSERT_EQ(outcome.frames.size(), 1u);
  EXPECT_EQ(outcome.error, "assistant_stream_frame_too_large");
}

TEST(SseReaderTest, AReaderThatStopsCancelsTheSource) {
  auto source = std::make_shared<MemoryChunks>(QList<QByteArray>{"data: a\n\n", "data: b\n\n", "data: c\n\n"});
  const ReadOutcome outcome = test::await(readAll(source, 1));
  ASSERT_EQ(outcome.frames.size(), 1u);
  EXPECT_EQ(source->served(), 1);
  EXPECT_TRUE(source->cancelled());

  auto whole = std::make_shared<MemoryChunks>(QList<QByteArray>{"data: a\n\n"});
  test::await(readAll(whole));
  EXPECT_FALSE(whole->cancelled());
}

TEST(SseFrameTest, ParsesFieldsAsTheProtocolWritesThem) {
  struct Case {
    const char* block;
    bool frame;
    const char* event;
    const char* data;
  };
  const Case cases[] = {
      {"data:   x", true, "message", "x"},
      {"data: a\ndata: b", true, "message", "a\nb"},
      {"data: a\r\ndata: b", true, "message", "a\nb"},
      {"event: first\nevent:  delta \ndata: {}", true, "delta", "{}"},
      {"event: only", false, "", ""},
      {"event: x\ndata:", true, "x", ""},
      {": note\nid: 7\nretry: 10\nDATA: no\nplain\ndata: yes", true, "message", "yes"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const std::optional<SseFrame> frame = parseSseFrame(QString::fromUtf8(c.block));
    ASSERT_EQ(frame.has_value(), c.frame);
    if (!frame) continue;
    EXPECT_EQ(frame->event, c.event);
    EXPECT_EQ(frame->data, c.data);
  }
}

TEST(SseFrameTest, DecodesOnlyJsonObjects) {
  EXPECT_EQ(decodeJsonObject(QStringLiteral(R"({"a":1,"b":[2]})")), Json::parse(R"({"a":1,"b":[2]})"));
  for (const char* text : {"[1]", "\"x\"", "3", "null", "{broken", "", "plain text"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeJsonObject(QString::fromUtf8(text)).has_value());
  }
}

}  // namespace
}  // namespace vorlix
