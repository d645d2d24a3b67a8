#pragma once
// The stand-in platform's HTTP/1.1 core: a route table, scripted replies with fault injection,
// byte resources with ranges and validators, and a record of every request that arrived.
// It listens on 127.0.0.1 only and runs on the thread that made it, driven by the event loop.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/json/json.h"

class QTcpServer;
class QTcpSocket;

namespace vorlix::test {

using StandInJson = vorlix::Json;

// Header fields in arrival order; names compare case-insensitively.
class StandInHeaders {
 public:
  void add(const QByteArray& name, const QByteArray& value);
  // Replaces every field of that name.
  void set(const QByteArray& name, const QByteArray& value);
  void remove(const QByteArray& name);
  bool contains(const QByteArray& name) const;
  // The first value of that name, or empty.
  QByteArray value(const QByteArray& name) const;
  QList<QByteArray> values(const QByteArray& name) const;
  const QList<QPair<QByteArray, QByteArray>>& fields() const { return fields_; }
  bool isEmpty() const { return fields_.isEmpty(); }

 private:
  QList<QPair<QByteArray, QByteArray>> fields_;
};

// One part of a multipart/form-data body.
struct StandInPart {
  QString name;
  QString filename;  // empty for a plain field
  bool hasFilename = false;
  QByteArray contentType;
  StandInHeaders headers;
  QByteArray data;

  bool isFile() const { return hasFilename; }
};

// A request as it arrived, with its parsed forms.
struct StandInRequest {
  QByteArray method;      // "GET", "POST", ...
  QByteArray target;      // the raw request target, e.g. "/api/x?y=1"
  QByteArray rawPath;     // the path as sent, percent-encoded, without the query
  QString path;           // the decoded path without the query
  QUrlQuery query;
  StandInHeaders headers;
  QByteArray body;
  StandInJson json;       // the body parsed as JSON; null when it is not JSON
  bool jsonValid = false;
  std::vector<StandInPart> parts;           // multipart/form-data parts in order
  QHash<QString, QString> pathParameters;   // "{id}" segments of the matched route
  int connectionId = 0;                     // which TCP connection carried it (keep-alive checks)
  QDateTime receivedAt;
  int answeredStatus = 0;                   // the status the stand-in answered with; 0 before it did
  bool routed = false;                      // a route (not the fallback) took it

  QByteArray header(const QByteArray& name) const { return headers.value(name); }
  bool hasHeader(const QByteArray& name) const { return headers.contains(name); }
  QString queryValue(const QString& name) const;
  bool hasQuery(const QString& name) const { return query.hasQueryItem(name); }
  QString pathParameter(const QString& name) const { return pathParameters.value(name); }
  // The bearer token of the authorization header, or empty.
  QString bearerToken() const;
  const StandInPart* part(const QString& name) const;
  // The text of a plain multipart field, or empty.
  QString field(const QString& name) const;
};

// One server-sent event, written when its delay after the previous event has passed.
struct StandInEvent {
  int delayMs = 0;
  QByteArray event;  // "event:" line, omitted when empty
  QByteArray data;   // one "data:" line per line of text
  QByteArray id;     // "id:" line, omitted when empty
  QByteArray raw;    // when set, written exactly as given instead of the fields above

  static StandInEvent json(const StandInJson& data, int delayMs = 0, const QByteArray& event = {});
  static StandInEvent text(const QByteArray& data, int delayMs = 0, const QByteArray& event = {});
  static StandInEvent comment(const QByteArray& text, int delayMs = 0);
  QByteArray encode() const;
};

// One piece of a chunked reply, written when its delay after the previous one has passed.
struct StandInChunk {
  int delayMs = 0;
  QByteArray data;
};

// A stream the test feeds while it is open. Attached to a chunked or event reply, it takes
// over once the reply's scheduled pieces are written: each pushed piece is written at once,
// and the reply ends only when the test finishes or drops it (or the client goes away).
// One channel serves one reply: give each request its own (make it in a handler).
class StandInStreamChannel {
 public:
  void send(const StandInEvent& event) { push(Op::data, event.encode()); }
  void sendChunk(const QByteArray& data) { push(Op::data, data); }
  // Ends the body normally (the final empty chunk).
  void finish() { push(Op::finish, {}); }
  // Closes the connection without ending the body.
  void drop() { push(Op::drop, {}); }

  // A connection is writing this stream now.
  bool isAttached() const { return static_cast<bool>(sink_) && !closed_; }
  // The stream ended: finished, dropped, or the client disconnected.
  bool isClosed() const { return closed_; }

 private:
  friend class StandInServer;
  enum class Op { data, finish, drop };
  void push(Op op, const QByteArray& bytes);
  void attach(std::function<void(Op, const QByteArray&)> sink);
  void close();

  std::vector<std::pair<Op, QByteArray>> pending_;
  std::function<void(Op, const QByteArray&)> sink_;
  bool closed_ = false;
};

// What a handler answers, and how the bytes go out.
class StandInReply {
 public:
  enum class Body { whole, chunked, events, endless };

  StandInReply() = default;
  static StandInReply json(const StandInJson& body, int status = 200);
  static StandInReply text(const QByteArray& body, int status = 200,
                           const QByteArray& contentType = "text/plain; charset=utf-8");
  static StandInReply bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);
  static StandInReply empty(int status = 204);
  // An error in the platform's shape: {"error": code} plus "message" when given.
  static StandInReply error(int status, const QString& code, const QString& message = {});
  // A body sent with chunked transfer coding, piece by piece on schedule.
  static StandInReply chunked(std::vector<StandInChunk> chunks, int status = 200,
                              const QByteArray& contentType = "application/octet-stream");
  // A text/event-stream body; the stream ends after the last event unless keepOpen is set.
  static StandInReply events(std::vector<StandInEvent> events, int status = 200);
  // A chunked body that never ends: `piece` again and again, as fast as the client reads,
  // until it goes away. `written` (when given) counts the body bytes handed to the socket.
  static StandInReply endless(const QByteArray& piece, const QByteArray& contentType,
                              std::shared_ptr<qint64> written = nullptr, int status = 200);

  StandInReply& withStatus(int status);
  StandInReply& withHeader(const QByteArray& name, const QByteArray& value);
  // Waits this long before anything (status line included) is sent.
  StandInReply& withDelay(int ms);
  // Sends status and headers, then nothing more; the connection stays open until the client gives up.
  StandInReply& stallAfterHeaders();
  // Closes the connection after this many body bytes (as the client decodes them); a whole
  // body is still announced in full by Content-Length, a streamed one never gets its end.
  StandInReply& dropAfter(qint64 bodyBytes);
  // Sends this many body bytes, then nothing more, leaving the connection open (a peer that
  // stops in the middle of a body).
  StandInReply& stallAfter(qint64 bodyBytes);
  // For chunked and event replies: closes the connection after this many chunks or events,
  // without the final empty chunk.
  StandInReply& dropAfterChunks(int count);
  // For chunked and event replies: keep the stream open after the last piece (the client must
  // end it).
  StandInReply& keepOpen();
  // For chunked and event replies: after the scheduled pieces, write what the test pushes.
  StandInReply& withChannel(std::shared_ptr<StandInStreamChannel> channel);
  // Closes the connection after this reply even if the client asked to keep it.
  StandInReply& closeConnection();
  // Closes the connection without answering at all, once the request was read (a server that
  // goes away while a request is in flight).
  StandInReply& hangUp();

  int status() const { return status_; }
  const StandInHeaders& headers() const { return headers_; }
  StandInHeaders& headers() { return headers_; }
  const QByteArray& body() const { return body_; }
  Body bodyKind() const { return kind_; }
  const std::vector<StandInChunk>& chunks() const { return chunks_; }
  const std::vector<StandInEvent>& eventList() const { return events_; }
  const std::shared_ptr<qint64>& endlessCounter() const { return endlessWritten_; }
  int delayMs() const { return delayMs_; }
  bool stalls() const { return stall_; }
  qint64 dropAfterBytes() const { return dropAfter_; }
  int dropAfterChunkCount() const { return dropAfterChunks_; }
  qint64 stallAfterBytes() const { return stallAfter_; }
  bool keepsOpen() const { return keepOpen_; }
  const std::shared_ptr<StandInStreamChannel>& channel() const { return channel_; }
  bool closesConnection() const { return close_; }
  bool hangsUp() const { return hangUp_; }

 private:
  int status_ = 200;
  StandInHeaders headers_;
  QByteArray body_;
  Body kind_ = Body::whole;
  std::vector<StandInChunk> chunks_;
  std::vector<StandInEvent> events_;
  int delayMs_ = 0;
  bool stall_ = false;
  qint64 dropAfter_ = -1;
  int dropAfterChunks_ = -1;
  qint64 stallAfter_ = -1;
  std::shared_ptr<StandInStreamChannel> channel_;
  std::shared_ptr<qint64> endlessWritten_;
  bool keepOpen_ = false;
  bool close_ = false;
  bool hangUp_ = false;
};

// Bytes served with Range support and validators (media, downloads).
struct StandInByteResource {
  QByteArray data;
  QByteArray contentType = "application/octet-stream";
  QByteArray etag;          // without quotes; empty means no ETag
  bool weakEtag = false;
  QDateTime lastModified;   // invalid means no Last-Modified
  bool acceptRanges = true; // false: every request gets the whole body with 200

  QByteArray etagHeader() const;
  // Answers a GET or HEAD for these bytes: 200, 206 with content-range, or 416, honouring
  // "range" and "if-range" (a weak ETag never matches "if-range", as RFC 9110 requires).
  StandInReply serve(const StandInRequest& request) const;
};

// A scripted failure of a route: replaces or alters its reply for a number of requests.
struct StandInFault {
  std::optional<int> status;  // replaces the reply with this status and errorBody
  StandInJson errorBody;      // null: {"error":"injected_fault"}
  int delayMs = 0;
  bool stallAfterHeaders = false;
  qint64 dropAfterBytes = -1;
  qint64 stallAfterBytes = -1;
  bool chunked = false;       // resend the reply's body with chunked coding
  int times = -1;             // how many matching requests it hits; -1 for all

  static StandInFault httpError(int status, StandInJson body = nullptr, int times = -1);
  static StandInFault delay(int ms, int times = -1);
  static StandInFault stall(int times = -1);
  static StandInFault drop(qint64 afterBodyBytes, int times = -1);
};

using StandInHandler = std::function<StandInReply(const StandInRequest&)>;

class StandInServer : public QObject {
  Q_OBJECT
 public:
  explicit StandInServer(QObject* parent = nullptr);
  ~StandInServer() override;

  // Listens on 127.0.0.1; port 0 picks a free one. False when the port cannot be bound.
  bool start(quint16 port = 0);
  void stop();
  bool isListening() const;
  quint16 port() const;
  // "http://127.0.0.1:<port>", no trailing slash.
  QUrl baseUrl() const;
  // The base URL joined with a path (and query) such as "/api/x?y=1".
  QUrl url(const QString& pathAndQuery) const;

  // Routes: method ("GET", "POST", ... or "*") and a path pattern whose "{name}" segments match
  // one segment each and whose final "{name*}" matches the rest. A later route for the same
  // method and pattern replaces the earlier one; otherwise the first registered match wins.
  void route(const QByteArray& method, const QString& pattern, StandInHandler handler);
  void removeRoute(const QByteArray& method, const QString& pattern);
  bool hasRoute(const QByteArray& method, const QString& pattern) const;
  // Shorthands for fixed replies and byte resources (GET and HEAD).
  void reply(const QByteArray& method, const QString& pattern, const StandInReply& reply);
  // Answers successive requests with successive replies; the last one repeats.
  void replySequence(const QByteArray& method, const QString& pattern, std::vector<StandInReply> replies);
  void resource(const QString& pattern, StandInByteResource resource);
  // What unmatched requests get (404 {"error":"not_found"} by default).
  void setFallback(StandInHandler handler);

  // Faults, matched by method and path pattern like routes; the newest matching fault wins.
  void injectFault(const QByteArray& method, const QString& pattern, StandInFault fault);
  void clearFaults();

  // Every request received, in arrival order.
  const std::vector<StandInRequest>& requests() const { return requests_; }
  std::vector<StandInRequest> requestsTo(const QByteArray& method, const QString& path) const;
  int countOf(const QByteArray& method, const QString& path) const;
  // The newest request to that path (any method when method is empty), or null.
  const StandInRequest* lastRequest(const QByteArray& method = {}, const QString& path = {}) const;
  void clearRequests();
  // Runs the event loop until `count` requests to that path (any method when empty) arrived.
  bool waitForRequests(const QByteArray& method, const QString& path, int count = 1, int timeoutMs = 5000) const;

  // TCP connections accepted so far, and those still open.
  int connectionsAccepted() const { return connectionsAccepted_; }
  int openConnections() const;
  // Closes every open connection at once (e.g. a server restart in the middle of a stream).
  void dropAllConnections();

 signals:
  void requestReceived(const QString& method, const QString& path);

 private:
  struct Route;
  struct FaultEntry;
  class Connection;
  friend class Connection;

  void onNewConnection();
  StandInReply dispatch(StandInRequest& request);

  QTcpServer* listener_ = nullptr;
  std::vector<Route> routes_;
  std::vector<FaultEntry> faults_;
  StandInHandler fallback_;
  std::vector<StandInRequest> requests_;
  std::vector<QPointer<Connection>> connections_;
  int connectionsAccepted_ = 0;
};

// Accepts TCP connections on 127.0.0.1 and never reads or answers: connect and handshake
// time-outs meet a peer that is there but silent.
class SilentListener : public QObject {
  Q_OBJECT
 public:
  explicit SilentListener(QObject* parent = nullptr);
  ~SilentListener() override;
  bool start(quint16 port = 0);
  quint16 port() const;
  QUrl url(const QString& scheme = QStringLiteral("http")) const;
  int connectionsAccepted() const { return accepted_; }

 private:
  QTcpServer* listener_ = nullptr;
  QList<QTcpSocket*> held_;
  int accepted_ = 0;
};

// Matches a route pattern against a request path as it arrived (percent-encoded, no query);
// each segment is decoded before it is compared or stored as a parameter.
bool matchStandInPattern(const QString& pattern, const QByteArray& rawPath,
                         QHash<QString, QString>* parameters);

}  // namespace vorlix::test
