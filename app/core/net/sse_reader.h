#pragma once
// The app's one reader of server-sent event streams: the legacy assistant reply, the agentic
// run events and any later event stream cut their bodies into frames here.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/net/cancel_token.h"

namespace vorlix {

class ByteStream;

// One frame of an event stream.
struct SseFrame {
  QString event;  // "message" when the frame names none
  QString data;   // its data lines joined with "\n"
  bool operator==(const SseFrame&) const = default;
};

// Where the bytes of a stream come from: a response body, or a list of pieces in tests.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next piece, or nothing once the body has ended. Throws when it cannot be read.
  virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
  // The reader wants nothing more: close the body without reading the rest.
  virtual void cancel() = 0;
};

// A response body as a chunk source. A body that breaks off fails with the API client's
// exception for an exchange without a response (no status, the transport's text); once
// `cancelToken` is cancelled the body simply ends instead.
std::shared_ptr<ChunkSource> byteStreamChunks(std::shared_ptr<ByteStream> stream,
                                              std::optional<CancelToken> cancelToken = std::nullopt);

// The longest unfinished block the reader holds (UTF-16 code units). Real frames are far
// smaller; a peer that never sends a blank line must not grow memory without end.
inline constexpr qsizetype kSseMaxBlockLength = 8 * 1024 * 1024;

// The frames of a stream, each as soon as its closing blank line has arrived. The bytes are
// decoded as strict UTF-8 across pieces (a malformed sequence fails the stream with
// FormatException after the frames before it); a block is cut at the first "\r?\n\r?\n"; what
// is left at the end, trimmed, is a last block. An unfinished block longer than
// kSseMaxBlockLength fails with ApiRequestException "assistant_stream_frame_too_large".
// Stopping early (the reader is dropped, or it failed) cancels the source.
QCoro::AsyncGenerator<SseFrame> readSseFrames(std::shared_ptr<ChunkSource> source);

// One block's frame: "event:" names it (trimmed, the last wins), each "data:" adds a line
// (leading white space removed), comments and other fields are ignored. Nothing when the block
// has no data line.
std::optional<SseFrame> parseSseFrame(const QString& block);

// The text parsed as JSON when it is an object; nothing for invalid JSON or any other value.
std::optional<Json> decodeJsonObject(const QString& text);

}  // namespace vorlix
