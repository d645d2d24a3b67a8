#include "app/core/net/sse_reader.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <utility>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/http_transport.h"

namespace vorlix {

namespace {

constexpr char kFrameTooLarge[] = "assistant_stream_frame_too_large";
constexpr char kMalformedUtf8[] = "Invalid UTF-8 in event stream";

class ByteStreamChunks final : public ChunkSource {
 public:
  ByteStreamChunks(std::shared_ptr<ByteStream> stream, std::optional<CancelToken> token)
      : stream_(std::move(stream)), token_(std::move(token)) {}
  ~ByteStreamChunks() override {
    if (stream_ && !stream_->isClosed()) stream_->cancel();
  }

  QCoro::Task<std::optional<QByteArray>> next() override {
    std::shared_ptr<ByteStream> stream = stream_;
    std::optional<CancelToken> token = token_;
    if (!stream) co_return std::nullopt;
    std::optional<TransportFailure> failure;
    try {
      std::optional<QByteArray> piece = co_await stream->next();
      co_return piece;
    } catch (const TransportFailure& caught) {
      failure = caught;
    }
    if (token && token->isCancelled()) co_return std::nullopt;
    throw noResponseException(*failure);
  }

  void cancel() override {
    if (stream_) stream_->cancel();
  }

 private:
  std::shared_ptr<ByteStream> stream_;
  std::optional<CancelToken> token_;
};

// Strict UTF-8 across pieces: knows whether a sequence is still waiting for its last bytes.
class Utf8Decoder final : public QStringDecoder {
 public:
  Utf8Decoder() : QStringDecoder(QStringDecoder::Utf8) {}
  bool holdsPartialSequence() const { return state.remainingChars > 0; }
};

// Cancels the source when the reader ends early, however it ends.
struct CancelUnlessFinished {
  std::shared_ptr<ChunkSource> source;
  bool finished = false;
  ~CancelUnlessFinished() {
    if (!finished && source) source->cancel();
  }
};

// The first "\r?\n\r?\n" at or after `from` as (start, end), the leftmost match a regular
// expression would find; (-1, -1) when there is none. A plain scan: this runs once per frame.
std::pair<qsizetype, qsizetype> findBlankLine(const QString& text, qsizetype from) {
  const QChar* data = text.constData();
  const qsizetype size = text.size();
  auto lineBreakAt = [&](qsizetype at) -> qsizetype {  // the end of "\r?\n" at `at`, or -1
    if (at < size && data[at] == u'\n') return at + 1;
    if (at + 1 < size && data[at] == u'\r' && data[at + 1] == u'\n') return at + 2;
    return -1;
  };
  for (qsizetype at = from; at < size; ++at) {
    const char16_t c = data[at].unicode();
    if (c != u'\n' && c != u'\r') continue;
    const qsizetype first = lineBreakAt(at);
    if (first < 0) continue;
    const qsizetype second = lineBreakAt(first);
    if (second >= 0) return {at, second};
  }
  return {-1, -1};
}

bool startsWith(const QString& line, const char* prefix) { return line.startsWith(QLatin1String(prefix)); }

// Every leading character that ECMAScript's trimLeft removes (PCRE's \s differs).
bool isJsWhiteSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x20 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 ||
         u == 0xFEFF;
}

QString trimmedJs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isJsWhiteSpace(text[begin])) ++begin;
  while (end > begin && isJsWhiteSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

QString trimmedLeftJs(const QString& text) {
  qsizetype begin = 0;
  while (begin < text.size() && isJsWhiteSpace(text[begin])) ++begin;
  return text.mid(begin);
}

}  // namespace

std::shared_ptr<ChunkSource> byteStreamChunks(std::shared_ptr<ByteStream> stream,
                                              std::optional<CancelToken> cancelToken) {
  return std::make_shared<ByteStreamChunks>(std::move(stream), std::move(cancelToken));
}

std::optional<SseFrame> parseSseFrame(const QString& block) {
  QString event = QStringLiteral("message");
  QStringList data;
  bool hasData = false;
  // Lines end at "\n" or "\r\n"; a lone "\r" stays part of its line.
  const QStringList lines = block.split(QLatin1Char('\n'));
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1Char(':'))) continue;
    if (startsWith(line, "event:")) {
      event = trimmedJs(line.mid(6));
    } else if (startsWith(line, "data:")) {
      data.append(trimmedLeftJs(line.mid(5)));
      hasData = true;
    }
  }
  if (!hasData) return std::nullopt;
  return SseFrame{event, data.join(QLatin1Char('\n'))};
}

std::optional<Json> decodeJsonObject(const QString& text) {
  std::optional<Json> parsed = tryParseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

QCoro::AsyncGenerator<SseFrame> readSseFrames(std::shared_ptr<ChunkSource> source) {
  CancelUnlessFinished guard{source};
  Utf8Decoder decoder;
  QString buffer;
  // Where the next search for a blank line starts: a match may begin up to three characters
  // before newly appended text, never earlier.
  qsizetype searchFrom = 0;
  for (;;) {
    std::optional<QByteArray> piece = co_await source->next();
    if (!piece) break;
    const QString text = decoder.decode(*piece);
    if (decoder.hasError()) throw FormatException(QString::fromLatin1(kMalformedUtf8));
    if (text.isEmpty()) continue;
    searchFrom = std::max<qsizetype>(0, buffer.size() - 3);
    buffer.append(text);
    // Blocks are taken from `start` on; the buffer is compacted once per piece.
    qsizetype start = 0;
    for (;;) {
      const auto [blankStart, blankEnd] = findBlankLine(buffer, std::max(start, searchFrom));
      if (blankStart < 0) break;
      const QString block = buffer.mid(start, blankStart - start);
      start = blankEnd;
      searchFrom = 0;
      std::optional<SseFrame> frame = parseSseFrame(block);
      if (frame) co_yield std::move(*frame);
    }
    if (start > 0) buffer.remove(0, start);
    searchFrom = std::max<qsizetype>(0, buffer.size() - 3);
    if (buffer.size() > kSseMaxBlockLength) throw ApiRequestException(QString::fromLatin1(kFrameTooLarge));
  }
  guard.finished = true;
  if (decoder.holdsPartialSequence()) throw FormatException(QString::fromLatin1(kMalformedUtf8));
  const QString rest = trimmedJs(buffer);
  if (!rest.isEmpty()) {
    std::optional<SseFrame> frame = parseSseFrame(rest);
    if (frame) co_yield std::move(*frame);
  }
}

}  // namespace vorlix
