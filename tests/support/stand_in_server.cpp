/*
 * Answers HTTP/1.1 requests on the loopback address from registered routes, and can be told to
 * answer late, partly or not at all. Each accepted socket gets a connection object that gathers
 * bytes, cuts out one request at a time and hands it to dispatch, which picks a fault and a route,
 * records the request and returns a reply. A reply is plain data built by factories and chained
 * setters; its delays, stalls, drops and streaming happen only when the connection carries them
 * out with timers. All of this runs on the Qt event loop, so no request is read or answered until
 * that loop turns. A separate listener accepts connections and leaves them unanswered.
 */
#include "tests/support/stand_in_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace vorlix::test {

namespace {

// Applies while the blank line that ends the head has not arrived: takeRequest ends the connection
// once more than 65536 bytes are buffered without it. Bodies are not measured against it.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// A status outside the table still needs some phrase on its status line, so 418 goes out as
// "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The C locale keeps day and month names English on every machine. The time is converted to UTC
// first because GMT in the pattern is quoted text, not something worked out from the value.
QByteArray httpDate(const QDateTime& time) {
  return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// Reads just the form httpDate writes. Other text gives an invalid time, which serve treats as a
// validator that does not match.
QDateTime parseHttpDate(const QByteArray& text) {
  QDateTime parsed = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
  if (!parsed.isValid()) return {};
  // The quoted GMT was matched as mere text, so the parsed value counts as local time. Relabelling
  // it keeps the clock digits and makes them mean UTC.
  parsed.setTimeSpec(Qt::UTC);
  return parsed;
}

// The value of a parameter such as boundary="x" or name=y inside a header value.
QByteArray headerParameter(const QByteArray& value, const QByteArray& parameter) {
  const QList<QByteArray> pieces = value.split(';');
  // Piece 0 is the main value, such as form-data or multipart/form-data, so the search begins at
  // 1.
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QByteArray piece = pieces[i].trimmed();
    const qsizetype eq = piece.indexOf('=');
    if (eq < 0) continue;
    if (!sameName(piece.left(eq).trimmed(), parameter)) continue;
    QByteArray v = piece.mid(eq + 1).trimmed();
    // The size check keeps a lone quote mark, which both starts and ends with a quote, from being
    // treated as a pair.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

// Tells a parameter that is present but empty from one that is absent, which headerParameter
// cannot do as it returns empty for both. parseMultipart relies on this for filename="". A bare
// word without an equals sign also counts as present.
bool hasParameter(const QByteArray& value, const QByteArray& parameter) {
  const QList<QByteArray> pieces = value.split(';');
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QByteArray piece = pieces[i].trimmed();
    const qsizetype eq = piece.indexOf('=');
    if (sameName((eq < 0 ? piece : piece.left(eq)).trimmed(), parameter)) return true;
  }
  return false;
}

StandInHeaders parseHeaderLines(const QByteArray& block) {
  StandInHeaders headers;
  for (const QByteArray& line : block.split('\n')) {
    const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
    const qsizetype colon = trimmed.indexOf(':');
    if (colon <= 0) continue;
    headers.add(trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed());
  }
  return headers;
}

// Walks from one delimiter to the next and yields the parts in body order. A part with no
// delimiter after it is incomplete and is left out, as is everything when the boundary is empty.
std::vector<StandInPart> parseMultipart(const QByteArray& body, const QByteArray& boundary) {
  std::vector<StandInPart> parts;
  if (boundary.isEmpty()) return parts;
  const QByteArray delimiter = "--" + boundary;
  qsizetype pos = body.indexOf(delimiter);
  while (pos >= 0) {
    pos += delimiter.size();
    if (body.mid(pos, 2) == "--") break;  // closing delimiter
    if (body.mid(pos, 2) == "\r\n") pos += 2;
    // The line break before a delimiter belongs to the delimiter, so it is part of the search text
    // and stays out of the part's data.
    const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
    if (next < 0) break;
    const QByteArray raw = body.mid(pos, next - pos);
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    StandInPart part;
    if (headEnd >= 0) {
      part.headers = parseHeaderLines(raw.left(headEnd));
      part.data = raw.mid(headEnd + 4);
    } else {
      // Without a blank line the whole part is read as headers and its data stays empty.
      part.headers = parseHeaderLines(raw);
    }
    const QByteArray disposition = part.headers.value("content-disposition");
    part.name = QString::fromUtf8(headerParameter(disposition, "name"));
    part.hasFilename = hasParameter(disposition, "filename");
    part.filename = QString::fromUtf8(headerParameter(disposition, "filename"));
    part.contentType = part.headers.value("content-type");
    parts.push_back(std::move(part));
    // next points at the line break before the delimiter; two bytes on is the delimiter's first
    // dash, where the top of the loop expects to stand.
    pos = next + 2;
  }
  return parts;
}

// The size is written in hexadecimal, so 26 bytes start with "1a". Empty data must give no output
// at all, because a chunk of size zero would tell the client that the body has ended.
QByteArray chunkEncode(const QByteArray& data) {
  if (data.isEmpty()) return {};
  return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// One "bytes=first-last" range resolved against a size; nullopt for anything else.
struct ByteRange {
  // Both ends are inclusive, so the length is last - first + 1.
  qint64 first = 0;
  qint64 last = 0;
  bool satisfiable = true;
};

// For a size of 1000, "bytes=0-99" gives 0 to 99, "bytes=900-" gives 900 to 999, "bytes=-200"
// gives 800 to 999, and "bytes=500-5000" is cut to 500 to 999. "bytes=1000-" comes back as not
// satisfiable, which serve answers with 416, while nullopt makes serve ignore the header and send
// the whole body.
std::optional<ByteRange> parseRange(const QByteArray& header, qint64 size) {
  QByteArray value = header.trimmed();
  if (!value.toLower().startsWith("bytes=")) return std::nullopt;
  value = value.mid(6).trimmed();
  if (value.contains(',')) return std::nullopt;  // several ranges: answered with the whole body
  const qsizetype dash = value.indexOf('-');
  if (dash < 0) return std::nullopt;
  const QByteArray a = value.left(dash).trimmed();
  const QByteArray b = value.mid(dash + 1).trimmed();
  bool okA = true;
  bool okB = true;
  ByteRange range;
  if (a.isEmpty()) {
    const qint64 suffix = b.toLongLong(&okB);
    if (!okB || suffix < 0) return std::nullopt;
    if (suffix == 0 || size == 0) return ByteRange{0, 0, false};
    // A suffix longer than the data means all of it: "bytes=-500" on 100 bytes gives 0 to 99.
    range.first = std::max<qint64>(0, size - suffix);
    range.last = size - 1;
    return range;
  }
  range.first = a.toLongLong(&okA);
  if (!okA || range.first < 0) return std::nullopt;
  if (b.isEmpty()) {
    range.last = size - 1;
  } else {
    range.last = b.toLongLong(&okB);
    if (!okB || range.last < range.first) return std::nullopt;
    range.last = std::min(range.last, size - 1);
  }
  if (range.first >= size) range.satisfiable = false;
  return range;
}

// One segment list of a pattern or a path.
QStringList patternSegments(const QString& pattern) {
  // Keeping empty parts makes slashes count: "/a" gives an empty segment and "a", while "/a/"
  // gives one empty segment more, so the two do not match each other.
  return pattern.split(QLatin1Char('/'), Qt::KeepEmptyParts);
}

}  // namespace

// ---- headers ----

void StandInHeaders::add(const QByteArray& name, const QByteArray& value) { fields_.append({name, value}); }

// Removes every field of that name first, so one remains, now last in the order.
void StandInHeaders::set(const QByteArray& name, const QByteArray& value) {
  remove(name);
  add(name, value);
}

void StandInHeaders::remove(const QByteArray& name) {
  fields_.removeIf([&](const auto& field) { return sameName(field.first, name); });
}

bool StandInHeaders::contains(const QByteArray& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
}

// The first field of that name wins. An absent field and an empty one look the same here; contains
// tells them apart.
QByteArray StandInHeaders::value(const QByteArray& name) const {
  for (const auto& field : fields_) {
    if (sameName(field.first, name)) return field.second;
  }
  return {};
}

QList<QByteArray> StandInHeaders::values(const QByteArray& name) const {
  QList<QByteArray> out;
  for (const auto& field : fields_) {
    if (sameName(field.first, name)) out.append(field.second);
  }
  return out;
}

// ---- request ----

QString StandInRequest::queryValue(const QString& name) const {
  return query.queryItemValue(name, QUrl::FullyDecoded);
}

QString StandInRequest::bearerToken() const {
  const QByteArray value = header("authorization").trimmed();
  // Seven is the length of "Bearer " with its space. The scheme is accepted in any letter case,
  // and another scheme or a missing token gives an empty string.
  if (value.size() < 7 || !sameName(value.left(7), "Bearer ")) return {};
  return QString::fromUtf8(value.mid(7).trimmed());
}

// The pointer leads into this request's own parts, so it is good only as long as the request is.
// With duplicate names the first part is returned.
const StandInPart* StandInRequest::part(const QString& name) const {
  for (const StandInPart& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

QString StandInRequest::field(const QString& name) const {
  const StandInPart* p = part(name);
  // A missing part and a file part both give a null string, so use part to tell them apart.
  return p && !p->isFile() ? QString::fromUtf8(p->data) : QString();
}

// ---- events ----

StandInEvent StandInEvent::json(const StandInJson& data, int delayMs, const QByteArray& event) {
  StandInEvent e;
  e.delayMs = delayMs;
  e.event = event;
  e.data = encodeJsonUtf8(data);
  return e;
}

StandInEvent StandInEvent::text(const QByteArray& data, int delayMs, const QByteArray& event) {
  StandInEvent e;
  e.delayMs = delayMs;
  e.event = event;
  e.data = data;
  return e;
}

// Fills raw, which encode sends as it stands instead of building id, event and data lines. Event
// stream clients ignore lines that start with a colon.
StandInEvent StandInEvent::comment(const QByteArray& text, int delayMs) {
  StandInEvent e;
  e.delayMs = delayMs;
  e.raw = ": " + text + "\n\n";
  return e;
}

QByteArray StandInEvent::encode() const {
  if (!raw.isEmpty()) return raw;
  QByteArray out;
  if (!id.isEmpty()) out += "id: " + id + "\n";
  if (!event.isEmpty()) out += "event: " + event + "\n";
  // Each line of the data needs its own prefix, and the client joins them with line breaks again:
  // "a\nb" becomes two data lines. Empty data still yields one empty data line.
  for (const QByteArray& line : data.split('\n')) out += "data: " + line + "\n";
  out += "\n";
  return out;
}

// ---- reply ----

StandInReply StandInReply::json(const StandInJson& body, int status) {
  return bytes(encodeJsonUtf8(body), "application/json; charset=utf-8", status);
}

StandInReply StandInReply::text(const QByteArray& body, int status, const QByteArray& contentType) {
  return bytes(body, contentType, status);
}

StandInReply StandInReply::bytes(const QByteArray& body, const QByteArray& contentType, int status) {
  StandInReply r;
  r.status_ = status;
  r.body_ = body;
  // An empty type leaves the header out rather than sending it without a value.
  if (!contentType.isEmpty()) r.headers_.set("Content-Type", contentType);
  return r;
}

StandInReply StandInReply::empty(int status) {
  StandInReply r;
  r.status_ = status;
  return r;
}

StandInReply StandInReply::error(int status, const QString& code, const QString& message) {
  StandInJson body = {{"error", code.toStdString()}};
  if (!message.isEmpty()) body["message"] = message.toStdString();
  return json(body, status);
}

StandInReply StandInReply::chunked(std::vector<StandInChunk> chunks, int status, const QByteArray& contentType) {
  StandInReply r;
  r.status_ = status;
  r.kind_ = Body::chunked;
  r.chunks_ = std::move(chunks);
  r.headers_.set("Content-Type", contentType);
  return r;
}

StandInReply StandInReply::events(std::vector<StandInEvent> events, int status) {
  StandInReply r;
  r.status_ = status;
  r.kind_ = Body::events;
  r.events_ = std::move(events);
  r.headers_.set("Content-Type", "text/event-stream");
  r.headers_.set("Cache-Control", "no-cache");
  return r;
}

// The body repeats piece until the client leaves or the connection is closed. written is shared
// with the caller, who can watch how many body bytes were handed to the socket while the reply
// runs.
StandInReply StandInReply::endless(const QByteArray& piece, const QByteArray& contentType,
                                   std::shared_ptr<qint64> written, int status) {
  StandInReply r;
  r.status_ = status;
  r.kind_ = Body::endless;
  // An empty piece would be encoded to nothing and the body would never grow, so one byte takes
  // its place.
  r.body_ = piece.isEmpty() ? QByteArray(1, 'x') : piece;
  r.endlessWritten_ = written ? std::move(written) : std::make_shared<qint64>(0);
  r.headers_.set("Content-Type", contentType);
  return r;
}

StandInReply& StandInReply::withStatus(int status) {
  status_ = status;
  return *this;
}

StandInReply& StandInReply::withHeader(const QByteArray& name, const QByteArray& value) {
  headers_.set(name, value);
  return *this;
}

StandInReply& StandInReply::withDelay(int ms) {
  delayMs_ = ms;
  return *this;
}

// The connection stays busy after the headers, so further requests sent on it wait in the buffer
// unanswered.
StandInReply& StandInReply::stallAfterHeaders() {
  stall_ = true;
  return *this;
}

// Counts body bytes without chunk framing. With 0 the first body write closes the connection
// before any body byte goes out.
StandInReply& StandInReply::dropAfter(qint64 bodyBytes) {
  dropAfter_ = bodyBytes;
  return *this;
}

StandInReply& StandInReply::stallAfter(qint64 bodyBytes) {
  stallAfter_ = bodyBytes;
  return *this;
}

// With 2, two chunks are sent and the connection closes without waiting out the third one's delay.
StandInReply& StandInReply::dropAfterChunks(int count) {
  dropAfterChunks_ = count;
  return *this;
}

// Leaves a streamed body without its final zero chunk, so the client goes on waiting for more.
StandInReply& StandInReply::keepOpen() {
  keepOpen_ = true;
  return *this;
}

StandInReply& StandInReply::closeConnection() {
  close_ = true;
  return *this;
}

// Not even a status line is sent. dispatch records such a request with an answered status of 0.
StandInReply& StandInReply::hangUp() {
  hangUp_ = true;
  return *this;
}

StandInReply& StandInReply::withChannel(std::shared_ptr<StandInStreamChannel> channel) {
  channel_ = std::move(channel);
  return *this;
}

// ---- stream channel ----

void StandInStreamChannel::push(Op op, const QByteArray& bytes) {
  // Pushes after close are dropped silently, so a test may go on pushing when the client has
  // already left.
  if (closed_) return;
  if (!sink_) {
    // No reply has reached the channel yet; attach replays these in the order they were pushed.
    pending_.emplace_back(op, bytes);
    return;
  }
  const auto sink = sink_;  // the sink may close the channel while it runs
  sink(op, bytes);
}

void StandInStreamChannel::attach(std::function<void(Op, const QByteArray&)> sink) {
  if (closed_) return;
  sink_ = std::move(sink);
  // Taken into a local first because a replayed operation may close the channel, which clears
  // pending_ while the loop is running. That is also why closed_ is checked before each one.
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& [op, bytes] : pending) {
    if (closed_) break;
    const auto current = sink_;
    current(op, bytes);
  }
}

// attach and push both return at once on a closed channel, so one channel serves a single reply.
// The connection calls this when the reply ends, is dropped or loses its socket.
void StandInStreamChannel::close() {
  closed_ = true;
  sink_ = nullptr;
  pending_.clear();
}

// ---- byte resources ----

QByteArray StandInByteResource::etagHeader() const {
  // Returns nothing for a resource without a tag, rather than a pair of empty quotes. A weak tag
  // abc becomes W/"abc".
  if (etag.isEmpty()) return {};
  return (weakEtag ? "W/\"" : "\"") + etag + "\"";
}

// Checks run in order: a matching If-None-Match answers 304 before any range is looked at, then
// If-Range decides whether the range still counts, and only then is a body chosen.
StandInReply StandInByteResource::serve(const StandInRequest& request) const {
  const qint64 size = data.size();
  // Used on all of the outcomes, so 304 and 416 replies carry the validators too.
  auto decorate = [&](StandInReply reply) {
    if (acceptRanges) reply.withHeader("Accept-Ranges", "bytes");
    if (!etag.isEmpty()) reply.withHeader("ETag", etagHeader());
    if (lastModified.isValid()) reply.withHeader("Last-Modified", httpDate(lastModified));
    return reply;
  };

  // If-None-Match uses the weak comparison.
  const QByteArray ifNoneMatch = request.header("if-none-match").trimmed();
  if (!ifNoneMatch.isEmpty() && !etag.isEmpty()) {
    for (QByteArray tag : ifNoneMatch.split(',')) {
      tag = tag.trimmed();
      // Dropping the weak mark makes W/"abc" and "abc" equal. One matching tag in the list is
      // enough, as is a star.
      if (tag.startsWith("W/")) tag = tag.mid(2);
      if (tag == "*" || tag == "\"" + etag + "\"") return decorate(StandInReply::empty(304));
    }
  }

  const QByteArray rangeHeader = request.header("range");
  std::optional<ByteRange> range;
  // With acceptRanges off the header is ignored and the client gets the whole body with 200.
  if (acceptRanges && !rangeHeader.isEmpty()) range = parseRange(rangeHeader, size);

  if (range && request.hasHeader("if-range")) {
    const QByteArray validator = request.header("if-range").trimmed();
    bool matches = false;
    if (validator.startsWith('"') || validator.startsWith("W/")) {
      // Only a strong tag equal to the resource's strong tag lets the range through.
      matches = !validator.startsWith("W/") && !weakEtag && !etag.isEmpty() && validator == etagHeader();
    } else {
      const QDateTime date = parseHttpDate(validator);
      // Compared in whole seconds because an HTTP date has no fractions; a lastModified with
      // milliseconds would otherwise fail to match its own header.
      matches = date.isValid() && lastModified.isValid() &&
                date.toSecsSinceEpoch() == lastModified.toSecsSinceEpoch();
    }
    // A failed If-Range is not an error. The range is forgotten and the whole body goes out with
    // 200, so a client holding an outdated part starts over.
    if (!matches) range.reset();
  }

  const bool head = request.method == "HEAD";
  if (!range) {
    StandInReply whole = StandInReply::bytes(head ? QByteArray() : data, contentType, 200);
    // The body of a HEAD reply is empty here, and sendReply would work out a length of 0 from it,
    // so the real size is set by hand.
    if (head) whole.withHeader("Content-Length", QByteArray::number(size));
    return decorate(whole);
  }
  if (!range->satisfiable) {
    StandInReply refused = StandInReply::bytes({}, contentType, 416);
    refused.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
    return decorate(refused);
  }
  // For 0 to 99 of 1000 bytes this takes 100 bytes, and the header below reads "bytes 0-99/1000".
  const QByteArray slice = data.mid(range->first, range->last - range->first + 1);
  StandInReply partial = StandInReply::bytes(head ? QByteArray() : slice, contentType, 206);
  partial.withHeader("Content-Range", "bytes " + QByteArray::number(range->first) + "-" +
                                          QByteArray::number(range->last) + "/" + QByteArray::number(size));
  if (head) partial.withHeader("Content-Length", QByteArray::number(slice.size()));
  return decorate(partial);
}

// ---- faults ----

StandInFault StandInFault::httpError(int status, StandInJson body, int times) {
  StandInFault f;
  f.status = status;
  // A null body makes dispatch send its own default error object.
  f.errorBody = std::move(body);
  // dispatch takes one off for each request the fault hits: 2 affects two matching requests, 0
  // affects none, and a negative number is never used up.
  f.times = times;
  return f;
}

StandInFault StandInFault::delay(int ms, int times) {
  StandInFault f;
  f.delayMs = ms;
  f.times = times;
  return f;
}

StandInFault StandInFault::stall(int times) {
  StandInFault f;
  f.stallAfterHeaders = true;
  f.times = times;
  return f;
}

StandInFault StandInFault::drop(qint64 afterBodyBytes, int times) {
  StandInFault f;
  f.dropAfterBytes = afterBodyBytes;
  f.times = times;
  return f;
}

// ---- pattern matching ----

bool matchStandInPattern(const QString& pattern, const QByteArray& rawPath, QHash<QString, QString>* parameters) {
  const QStringList want = patternSegments(pattern);
  // The path is split before it is decoded, so an encoded slash stays inside its segment:
  // "/a/b%2Fc" has the segments "a" and "b/c" after the empty first one.
  const QList<QByteArray> have = rawPath.split('/');
  QHash<QString, QString> found;
  for (qsizetype i = 0; i < want.size(); ++i) {
    const QString& segment = want[i];
    const bool isParameter = segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
    // A last segment such as {rest*} takes whatever is left, slashes included. Against
    // "/files/{rest*}", the path "/files/a/b" gives rest the value "a/b", and both "/files/" and
    // "/files" match with an empty value.
    if (isParameter && segment.endsWith(QStringLiteral("*}")) && i == want.size() - 1) {
      QList<QByteArray> rest = have.mid(i);
      found.insert(segment.mid(1, segment.size() - 3), QUrl::fromPercentEncoding(rest.join('/')));
      if (parameters) *parameters = found;
      return true;
    }
    if (i >= have.size()) return false;
    const QString actual = QUrl::fromPercentEncoding(have[i]);
    if (isParameter) {
      // A plain parameter needs a value, so "/users/" does not match "/users/{id}".
      if (actual.isEmpty()) return false;
      found.insert(segment.mid(1, segment.size() - 2), actual);
    } else if (segment != actual) {
      return false;
    }
  }
  // The loop has already refused paths that are too short; this refuses those with segments left
  // over.
  if (want.size() != have.size()) return false;
  // Written only on a match, so a failed attempt leaves the caller's hash as it was.
  if (parameters) *parameters = found;
  return true;
}

// ---- server internals ----

struct StandInServer::Route {
  // Stored in upper case because dispatch compares it byte for byte with the request's upper-cased
  // method. A star matches any method.
  QByteArray method;
  QString pattern;
  StandInHandler handler;
};

// Unlike routes, entries with the same method and pattern do not replace each other. dispatch
// takes the newest one with uses left, so an older one comes into play again when the newer is
// used up.
struct StandInServer::FaultEntry {
  QByteArray method;
  QString pattern;
  StandInFault fault;
};

// One accepted TCP connection: reads requests one after the other and writes their replies on
// schedule. It owns the timers of its reply, so closing it cancels whatever was still due.
class StandInServer::Connection : public QObject {
 public:
  Connection(StandInServer* server, QTcpSocket* socket, int id)
      : QObject(server), server_(server), socket_(socket), id_(id) {
    // A pending socket starts out as a child of the listener. Reparenting ties its life to this
    // connection instead.
    socket_->setParent(this);
    // Turns off the batching of small writes, so that separately timed pieces are not held back
    // and merged by the system.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::finish);
  }

  bool isOpen() const { return !finished_ && socket_->state() == QAbstractSocket::ConnectedState; }

  // Reached from the socket's disconnected signal, from malformed input and from
  // dropAllConnections. finished_ is set before abort, since abort can emit disconnected and call
  // this again. Deletion is deferred because the caller may be a handler of this very object or
  // its socket.
  void finish() {
    if (finished_) return;
    finished_ = true;
    ++generation_;
    closeChannel();
    socket_->abort();
    deleteLater();
  }

  // Covers a connection destroyed without finish, so that a channel the test still holds lets go
  // of its sink.
  ~Connection() override { closeChannel(); }

 private:
  // Bytes that arrive while a reply is under way are only stored; completeReply has the buffer
  // looked at again.
  void onReadyRead() {
    buffer_ += socket_->readAll();
    processBuffer();
  }

  // Takes the next complete request off the buffer, if no reply is being written.
  void processBuffer() {
    // A reply that completes inside startReply has already cleared busy_, so the loop can go on to
    // the next buffered request. One that waits for a timer leaves busy_ set, which ends the loop.
    while (!busy_ && !finished_) {
      std::optional<StandInRequest> request = takeRequest();
      if (!request) return;
      busy_ = true;
      // The second test finds close inside a list such as "keep-alive, close".
      const bool clientWantsClose = sameName(request->header("connection"), "close") ||
                                    request->header("connection").toLower().contains("close");
      const bool head = request->method == "HEAD";
      StandInReply reply = server_->dispatch(*request);
      closeAfter_ = clientWantsClose || reply.closesConnection();
      startReply(std::move(reply), head);
    }
  }

  // Leaves the buffer untouched until the whole request is there, so each new arrival parses it
  // again from the start. nullopt means either that more bytes are needed or that the connection
  // was finished over malformed input.
  std::optional<StandInRequest> takeRequest() {
    const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
    if (headEnd < 0) {
      if (buffer_.size() > kMaxHeadBytes) finish();
      return std::nullopt;
    }
    const QByteArray head = buffer_.left(headEnd);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
    const QList<QByteArray> words = requestLine.split(' ');
    if (words.size() < 3) {
      finish();
      return std::nullopt;
    }
    StandInRequest request;
    request.method = words[0].toUpper();
    request.target = words[1];
    request.headers = parseHeaderLines(lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2));

    qsizetype bodyStart = headEnd + 4;
    QByteArray body;
    // Parsing restarts with every arrival, so without this flag each piece of a slow body would
    // bring another 100 reply. It is cleared once the request has been taken, ready for the next
    // one.
    if (!continueSent_ && request.headers.value("expect").toLower() == "100-continue") {
      continueSent_ = true;
      write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (request.headers.value("transfer-encoding").toLower().contains("chunked")) {
      qsizetype pos = bodyStart;
      while (true) {
        const qsizetype sizeEnd = buffer_.indexOf("\r\n", pos);
        if (sizeEnd < 0) return std::nullopt;
        bool ok = false;
        // Sizes are hexadecimal, and anything after a semicolon is an extension that is ignored:
        // "1a;x=1" reads as 26.
        const qint64 size = buffer_.mid(pos, sizeEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok) {
          finish();
          return std::nullopt;
        }
        // The search for the end starts at the size line's own line break, so a plain "0\r\n\r\n"
        // is found even when there are no trailer fields.
        if (size == 0) {
          // The last chunk, then optional trailer fields, then an empty line.
          const qsizetype trailerEnd = buffer_.indexOf("\r\n\r\n", sizeEnd);
          if (trailerEnd < 0) return std::nullopt;
          pos = trailerEnd + 4;
          break;
        }
        // Waits for the data and the line break on both sides of it. For "5\r\nhello\r\n" sizeEnd
        // is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed, and pos then stands on the next size line.
        if (buffer_.size() < sizeEnd + 2 + size + 2) return std::nullopt;
        body += buffer_.mid(sizeEnd + 2, size);
        pos = sizeEnd + 2 + size + 2;
      }
      buffer_.remove(0, pos);
    } else {
      // A missing header reads as 0, so a request without a body ends at its blank line.
      const qint64 length = request.headers.value("content-length").trimmed().toLongLong();
      if (buffer_.size() < bodyStart + length) return std::nullopt;
      body = buffer_.mid(bodyStart, length);
      // Removes this request's bytes only; a following request that came in the same read stays at
      // the front of the buffer.
      buffer_.remove(0, bodyStart + length);
    }
    request.body = body;
    continueSent_ = false;

    const qsizetype q = request.target.indexOf('?');
    // The undecoded path is kept for pattern matching, which has to split at real slashes. The
    // decoded path is what the request log is searched by.
    request.rawPath = q < 0 ? request.target : request.target.left(q);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    if (q >= 0) request.query = QUrlQuery(QString::fromUtf8(request.target.mid(q + 1)));
    if (!body.isEmpty()) {
      // Tried on every non-empty body, whatever its content type. With exceptions turned off a bad
      // body gives a discarded value, which is replaced by null below so that handlers see
      // ordinary JSON; jsonValid keeps the difference.
      request.json = StandInJson::parse(body.constBegin(), body.constEnd(), nullptr, false);
      request.jsonValid = !request.json.is_discarded();
      if (!request.jsonValid) request.json = nullptr;
    }
    const QByteArray contentType = request.headers.value("content-type");
    if (contentType.toLower().startsWith("multipart/form-data")) {
      request.parts = parseMultipart(body, headerParameter(contentType, "boundary"));
    }
    request.connectionId = id_;
    request.receivedAt = QDateTime::currentDateTimeUtc();
    return request;
  }

  void write(const QByteArray& bytes) {
    if (finished_ || bytes.isEmpty()) return;
    socket_->write(bytes);
    // Tries to send at once instead of waiting for the event loop, so headers and chunks leave at
    // the moment they are due.
    socket_->flush();
  }

  // Runs fn after ms on this connection, unless the reply was abandoned meanwhile.
  void later(int ms, std::function<void()> fn) {
    // A timer remembers the generation it was set in. If it was 3 and a drop has since made it 4,
    // the callback does nothing.
    const quint64 generation = generation_;
    QTimer::singleShot(std::max(0, ms), this, [this, generation, fn = std::move(fn)] {
      if (generation == generation_ && !finished_) fn();
    });
  }

  void startReply(StandInReply reply, bool head) {
    // Shared so that a delayed callback keeps the reply alive after this method has returned.
    auto shared = std::make_shared<StandInReply>(std::move(reply));
    if (shared->delayMs() > 0) {
      later(shared->delayMs(), [this, shared, head] { sendReply(*shared, head); });
    } else {
      sendReply(*shared, head);
    }
  }

  void sendReply(const StandInReply& reply, bool head) {
    if (reply.hangsUp()) {
      dropNow();
      return;
    }
    StandInHeaders headers = reply.headers();
    const bool streamed = reply.bodyKind() != StandInReply::Body::whole;
    // HTTP gives these statuses no body, so no length is added and nothing is written after the
    // headers.
    const bool bodyless = reply.status() == 204 || reply.status() == 304 || reply.status() < 200;
    if (streamed && !head) {
      // A chunked body marks its own end, and a length sent beside it would contradict that.
      headers.remove("Content-Length");
      headers.set("Transfer-Encoding", "chunked");
    } else if (!headers.contains("Content-Length") && !bodyless) {
      // A Content-Length already set is kept, which is how a HEAD reply from serve reports the
      // real size with an empty body.
      headers.set("Content-Length", QByteArray::number(reply.body().size()));
    }
    if (!headers.contains("Connection")) headers.set("Connection", closeAfter_ ? "close" : "keep-alive");
    else if (sameName(headers.value("Connection"), "close")) closeAfter_ = true;

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status()) + " " + reasonPhrase(reply.status()) + "\r\n";
    for (const auto& field : headers.fields()) out += field.first + ": " + field.second + "\r\n";
    out += "\r\n";
    write(out);

    if (reply.stalls()) return;  // headers only; the client decides when to give up
    if (head || bodyless) {
      completeReply();
      return;
    }

    // Set anew for every reply, because a kept-alive connection carries one after the other and
    // limits must not leak into the next. A limit of -1 means none.
    channel_ = reply.channel();
    dropBudget_ = reply.dropAfterBytes();
    dropAfterSteps_ = reply.dropAfterChunkCount();
    stallBudget_ = reply.stallAfterBytes();
    switch (reply.bodyKind()) {
      case StandInReply::Body::whole:
        // False means the body was dropped or stalled; completing the reply then would let the
        // connection go on to another request.
        if (writeBody(reply.body())) completeReply();
        break;
      case StandInReply::Body::chunked: {
        std::vector<std::pair<int, QByteArray>> steps;
        for (const StandInChunk& chunk : reply.chunks()) steps.emplace_back(chunk.delayMs, chunk.data);
        writeSteps(std::move(steps), 0, reply.keepsOpen());
        break;
      }
      case StandInReply::Body::events: {
        std::vector<std::pair<int, QByteArray>> steps;
        for (const StandInEvent& event : reply.eventList()) steps.emplace_back(event.delayMs, event.encode());
        writeSteps(std::move(steps), 0, reply.keepsOpen());
        break;
      }
      case StandInReply::Body::endless:
        // The coded bytes are what is written, while the size passed on is that of the bare piece,
        // so the counter leaves out chunk framing.
        writeEndless(chunkEncode(reply.body()), reply.body().size(), reply.endlessCounter());
        break;
    }
  }

  // One piece a millisecond, and only once the last one has left, so the reader finds the socket
  // empty between pieces. Kept full (by a writer on every turn of this loop, on a loaded
  // machine), the client's network thread was seen reading on and on while its reply got no
  // byte, and a test waiting for the reply's first piece waited for good.
  void writeEndless(QByteArray coded, qint64 pieceBytes, std::shared_ptr<qint64> written) {
    const quint64 generation = generation_;
    auto* pace = new QTimer(this);
    pace->setInterval(1);
    connect(pace, &QTimer::timeout, this, [this, pace, generation, coded, pieceBytes, written] {
      // A drop or finish raises the generation, and that ends this timer; nothing else stops it
      // while the client stays.
      if (finished_ || generation != generation_ || socket_->state() != QAbstractSocket::ConnectedState) {
        pace->deleteLater();
        return;
      }
      if (socket_->bytesToWrite() > 0) return;
      if (socket_->write(coded) != coded.size()) return;
      *written += pieceBytes;
    });
    pace->start();
  }

  // Writes body bytes, honouring the drop budget (counted in decoded body bytes). False when
  // the connection was dropped.
  bool writeBody(const QByteArray& bytes, bool chunkCoded = false) {
    // With stallAfter(15) and chunks of 10 bytes, the first chunk leaves a budget of 5 and the
    // second sends 5 bytes and stops. busy_ stays set, so the connection is left hanging. When a
    // drop is due at the same byte or earlier, the drop wins.
    if (stallBudget_ >= 0 && bytes.size() >= stallBudget_ && (dropBudget_ < 0 || stallBudget_ < dropBudget_)) {
      const QByteArray prefix = bytes.left(stallBudget_);
      write(chunkCoded ? chunkEncode(prefix) : prefix);
      ++generation_;  // nothing more is sent; the client decides when to give up
      return false;
    }
    if (stallBudget_ >= 0) stallBudget_ -= bytes.size();
    // Reaching the budget exactly is enough: a 100-byte chunked body with a budget of 100 is sent
    // in full, then closed without its final chunk.
    if (dropBudget_ >= 0 && bytes.size() >= dropBudget_) {
      const QByteArray prefix = bytes.left(dropBudget_);
      write(chunkCoded ? chunkEncode(prefix) : prefix);
      dropNow();
      return false;
    }
    if (dropBudget_ >= 0) dropBudget_ -= bytes.size();
    write(chunkCoded ? chunkEncode(bytes) : bytes);
    return true;
  }

  // Sends one step and calls itself for the next. Steps without a delay run straight on in the
  // same call; the others wait for a timer, each delay counted from the step before.
  void writeSteps(std::vector<std::pair<int, QByteArray>> steps, size_t index, bool keepOpen) {
    // Tested before the end of the list, so a count of 3 on three chunks closes the connection in
    // place of sending the final zero chunk.
    if (dropAfterSteps_ >= 0 && index >= static_cast<size_t>(dropAfterSteps_)) {
      dropNow();
      return;
    }
    if (index >= steps.size()) {
      // Prepared chunks come first and the channel carries on from there. The final chunk is then
      // up to the channel's finish operation.
      if (channel_) {
        attachChannel();
        return;
      }
      if (keepOpen) return;
      write("0\r\n\r\n");
      completeReply();
      return;
    }
    const int delay = steps[index].first;
    auto step = [this, steps = std::move(steps), index, keepOpen]() mutable {
      // A false result means a drop or a stall, so no further step may be scheduled.
      if (!writeBody(steps[index].second, true)) return;
      writeSteps(std::move(steps), index + 1, keepOpen);
    };
    if (delay > 0) {
      later(delay, std::move(step));
    } else {
      step();
    }
  }

  // Hands the rest of the body to the test's channel.
  void attachChannel() {
    const quint64 generation = generation_;
    // The test may hold the channel longer than this connection lives. The guarded pointer turns
    // null on deletion, and the generation check rejects operations meant for a reply that has
    // been abandoned.
    QPointer<Connection> self(this);
    channel_->attach([self, generation](StandInStreamChannel::Op op, const QByteArray& bytes) {
      if (!self || self->finished_ || self->generation_ != generation) return;
      switch (op) {
        case StandInStreamChannel::Op::data:
          self->writeBody(bytes, true);
          break;
        case StandInStreamChannel::Op::finish:
          self->write("0\r\n\r\n");
          self->completeReply();
          break;
        case StandInStreamChannel::Op::drop:
          self->dropNow();
          break;
      }
    });
  }

  // Closing as well as letting go matters, because the test's own reference would otherwise still
  // reach the sink.
  void closeChannel() {
    if (channel_) channel_->close();
    channel_.reset();
  }

  // Sends what was written, then closes the connection without finishing the body.
  void dropNow() {
    ++generation_;
    closeChannel();
    // Bytes already queued are still sent, unlike with the abort in finish. The disconnected
    // signal then leads to finish.
    socket_->disconnectFromHost();
  }

  // The regular end of a reply. The next look at the buffer is queued rather than called, so it
  // begins on a fresh turn of the event loop and not deeper in this call chain.
  void completeReply() {
    closeChannel();
    busy_ = false;
    if (closeAfter_) {
      ++generation_;
      socket_->disconnectFromHost();
      return;
    }
    // A pipelined request may already wait in the buffer.
    QTimer::singleShot(0, this, [this] { processBuffer(); });
  }

  StandInServer* server_;
  QTcpSocket* socket_;
  int id_;
  // Received bytes not yet taken; between requests its first byte is the start of the next one.
  QByteArray buffer_;
  // Set from taking a request until its reply completes, so replies go out one at a time and in
  // request order. A stalled or held-open reply does not clear it.
  bool busy_ = false;
  bool finished_ = false;
  bool closeAfter_ = false;
  bool continueSent_ = false;
  // Body bytes still allowed before the drop, counted down by writeBody; stallBudget_ works the
  // same way. dropAfterSteps_ is compared with the step index instead and stays unchanged.
  qint64 dropBudget_ = -1;
  int dropAfterSteps_ = -1;
  qint64 stallBudget_ = -1;
  std::shared_ptr<StandInStreamChannel> channel_;
  // Raised whenever the current reply is cut short or the connection is closing, which turns
  // callbacks set earlier into no-ops.
  quint64 generation_ = 0;
};

// ---- server ----

StandInServer::StandInServer(QObject* parent) : QObject(parent) {
  fallback_ = [](const StandInRequest&) { return StandInReply::error(404, QStringLiteral("not_found")); };
}

StandInServer::~StandInServer() { stop(); }

// Stops first, so calling it again drops the old connections while routes, faults and the request
// log stay. Port 0 lets the system choose, and port tells which one it was. After a failure there
// is no listener left.
bool StandInServer::start(quint16 port) {
  stop();
  listener_ = new QTcpServer(this);
  connect(listener_, &QTcpServer::newConnection, this, &StandInServer::onNewConnection);
  if (!listener_->listen(QHostAddress::LocalHost, port)) {
    delete listener_;
    listener_ = nullptr;
    return false;
  }
  return true;
}

void StandInServer::stop() {
  dropAllConnections();
  if (listener_) {
    listener_->close();
    delete listener_;
    listener_ = nullptr;
  }
}

bool StandInServer::isListening() const { return listener_ && listener_->isListening(); }

quint16 StandInServer::port() const { return listener_ ? listener_->serverPort() : 0; }

QUrl StandInServer::baseUrl() const {
  // The port is 0 until start has succeeded, so ask for a URL only after that.
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl StandInServer::url(const QString& pathAndQuery) const {
  // Joined as plain text, so the argument has to bring its own leading slash.
  return QUrl(baseUrl().toString() + pathAndQuery);
}

// Registering the same method and pattern again swaps the handler and keeps its place. Order
// matters because dispatch takes the first route that matches: "/items/latest" must be registered
// before "/items/{id}" to be reached.
void StandInServer::route(const QByteArray& method, const QString& pattern, StandInHandler handler) {
  const QByteArray m = method.toUpper();
  for (Route& r : routes_) {
    if (r.method == m && r.pattern == pattern) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{m, pattern, std::move(handler)});
}

void StandInServer::removeRoute(const QByteArray& method, const QString& pattern) {
  const QByteArray m = method.toUpper();
  std::erase_if(routes_, [&](const Route& r) { return r.method == m && r.pattern == pattern; });
}

bool StandInServer::hasRoute(const QByteArray& method, const QString& pattern) const {
  const QByteArray m = method.toUpper();
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const Route& r) { return r.method == m && r.pattern == pattern; });
}

void StandInServer::reply(const QByteArray& method, const QString& pattern, const StandInReply& fixed) {
  route(method, pattern, [fixed](const StandInRequest&) { return fixed; });
}

void StandInServer::replySequence(const QByteArray& method, const QString& pattern,
                                  std::vector<StandInReply> replies) {
  // Leaves any existing route alone. It also protects the size() - 1 below, which would wrap
  // around on an empty list.
  if (replies.empty()) return;
  auto queue = std::make_shared<std::vector<StandInReply>>(std::move(replies));
  auto next = std::make_shared<size_t>(0);
  route(method, pattern, [queue, next](const StandInRequest&) {
    // The last reply repeats: with three replies, the fourth request and later ones get the third.
    const size_t index = std::min(*next, queue->size() - 1);
    ++*next;
    return (*queue)[index];
  });
}

void StandInServer::resource(const QString& pattern, StandInByteResource res) {
  // GET and HEAD share one copy. HEAD needs its own route so that serve itself sets the length.
  auto shared = std::make_shared<StandInByteResource>(std::move(res));
  auto handler = [shared](const StandInRequest& request) { return shared->serve(request); };
  route("GET", pattern, handler);
  route("HEAD", pattern, handler);
}

void StandInServer::setFallback(StandInHandler handler) { fallback_ = std::move(handler); }

void StandInServer::injectFault(const QByteArray& method, const QString& pattern, StandInFault fault) {
  faults_.push_back(FaultEntry{method.toUpper(), pattern, std::move(fault)});
}

void StandInServer::clearFaults() { faults_.clear(); }

// Compares the decoded path without its query, exactly and not as a pattern. An empty method
// matches any.
std::vector<StandInRequest> StandInServer::requestsTo(const QByteArray& method, const QString& path) const {
  std::vector<StandInRequest> out;
  for (const StandInRequest& r : requests_) {
    if ((method.isEmpty() || r.method == method.toUpper()) && r.path == path) out.push_back(r);
  }
  return out;
}

int StandInServer::countOf(const QByteArray& method, const QString& path) const {
  return static_cast<int>(requestsTo(method, path).size());
}

// Searches from the newest back. The pointer leads into the record itself and must not be used
// after clearRequests. An empty path matches any here, unlike in requestsTo.
const StandInRequest* StandInServer::lastRequest(const QByteArray& method, const QString& path) const {
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if ((method.isEmpty() || it->method == method.toUpper()) && (path.isEmpty() || it->path == path)) return &*it;
  }
  return nullptr;
}

void StandInServer::clearRequests() { requests_.clear(); }

// Counts the whole record, not just what arrives during the call, so clear it first when older
// requests would count. It turns the event loop itself so that the server can work meanwhile. The
// count comes before the deadline check, so a timeout of 0 still looks once.
bool StandInServer::waitForRequests(const QByteArray& method, const QString& path, int count, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    int seen = 0;
    for (const StandInRequest& r : requests_) {
      if ((method.isEmpty() || r.method == method.toUpper()) && r.path == path) ++seen;
    }
    if (seen >= count) return true;
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

int StandInServer::openConnections() const {
  int open = 0;
  for (const auto& c : connections_) {
    if (c && c->isOpen()) ++open;
  }
  return open;
}

void StandInServer::dropAllConnections() {
  // Works on a copy with the member already cleared, so whatever finish sets off does not touch
  // the list being walked.
  const auto connections = connections_;
  connections_.clear();
  for (const auto& c : connections) {
    if (c) c->finish();
  }
}

void StandInServer::onNewConnection() {
  // One signal can stand for several waiting sockets, so all of them are taken.
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    ++connectionsAccepted_;
    // Connections delete themselves; their null entries are cleared out here so the list does not
    // grow with each new client.
    std::erase_if(connections_, [](const QPointer<Connection>& c) { return c.isNull(); });
    connections_.push_back(new Connection(this, socket, connectionsAccepted_));
  }
}

// Fills in the request's path parameters and routed flag before recording it, then builds the
// reply and lays the fault's effects over it.
StandInReply StandInServer::dispatch(StandInRequest& request) {
  // The matching fault, newest first; one with a status answers instead of the route.
  StandInFault* fault = nullptr;
  for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
    if (it->fault.times == 0) continue;
    if (it->method != "*" && it->method != request.method) continue;
    if (!matchStandInPattern(it->pattern, request.rawPath, nullptr)) continue;
    fault = &it->fault;
    // Used up by the match itself, whatever the handler then does. An entry at 0 stays in the list
    // and is skipped.
    if (fault->times > 0) --fault->times;
    break;
  }

  const Route* matched = nullptr;
  auto findRoute = [&](const QByteArray& method) -> const Route* {
    for (const Route& r : routes_) {
      if (r.method != "*" && r.method != method) continue;
      QHash<QString, QString> parameters;
      if (matchStandInPattern(r.pattern, request.rawPath, &parameters)) {
        request.pathParameters = parameters;
        return &r;
      }
    }
    return nullptr;
  };
  matched = findRoute(request.method);
  // A HEAD request without its own route runs the GET handler. sendReply leaves the body out, and
  // for a whole body still reports its length.
  if (!matched && request.method == "HEAD") matched = findRoute("GET");

  request.routed = matched != nullptr;
  // Recorded before the handler runs, so a handler finds its own request in the log, and requests
  // answered by a fault are counted too.
  requests_.push_back(request);
  const std::size_t recorded = requests_.size();
  emit requestReceived(QString::fromLatin1(request.method), request.path);

  StandInReply reply;
  if (fault && fault->status) {
    const StandInJson body = fault->errorBody.is_null() ? StandInJson{{"error", "injected_fault"}} : fault->errorBody;
    reply = StandInReply::json(body, *fault->status);
  } else {
    // Handlers are test code; a throwing one answers 500 rather than taking the test down.
    const StandInHandler handler = matched ? matched->handler : fallback_;
    try {
      reply = handler(request);
    } catch (const std::exception& e) {
      reply = StandInReply::error(500, QStringLiteral("standin_handler_failed"), QString::fromUtf8(e.what()));
    } catch (...) {
      reply = StandInReply::error(500, QStringLiteral("standin_handler_failed"));
    }
  }
  if (fault) {
    // Added to the reply's own delay: a reply set to 100 ms with a 50 ms fault leaves after 150
    // ms.
    if (fault->delayMs > 0) reply.withDelay(reply.delayMs() + fault->delayMs);
    if (fault->stallAfterHeaders) reply.stallAfterHeaders();
    if (fault->dropAfterBytes >= 0) reply.dropAfter(fault->dropAfterBytes);
    if (fault->stallAfterBytes >= 0) reply.stallAfter(fault->stallAfterBytes);
    // Streamed bodies go out chunked already, so only a whole one is rewrapped, as a single chunk.
    // The new reply starts without the settings made above, so headers, delay, stall and drop
    // limits are carried over one by one.
    if (fault->chunked && reply.bodyKind() == StandInReply::Body::whole) {
      StandInReply coded = StandInReply::chunked({StandInChunk{0, reply.body()}}, reply.status(),
                                                 reply.headers().value("content-type"));
      for (const auto& field : reply.headers().fields()) coded.withHeader(field.first, field.second);
      coded.headers().remove("Content-Length");
      coded.withDelay(reply.delayMs());
      if (reply.stalls()) coded.stallAfterHeaders();
      if (reply.dropAfterBytes() >= 0) coded.dropAfter(reply.dropAfterBytes());
      if (reply.stallAfterBytes() >= 0) coded.stallAfter(reply.stallAfterBytes());
      if (reply.closesConnection()) coded.closeConnection();
      reply = coded;
    }
  }
  // A handler may have cleared the record; only a request still there gets its status.
  if (requests_.size() >= recorded) requests_[recorded - 1].answeredStatus = reply.hangsUp() ? 0 : reply.status();
  return reply;
}

// ---- silent listener ----

SilentListener::SilentListener(QObject* parent) : QObject(parent) {}

SilentListener::~SilentListener() {
  for (QTcpSocket* s : held_) s->abort();
}

bool SilentListener::start(quint16 port) {
  // Allows a second start. Sockets accepted earlier were reparented to this object, so they
  // outlive the old listener and stay open.
  delete listener_;
  listener_ = new QTcpServer(this);
  connect(listener_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
      ++accepted_;
      socket->setParent(this);
      held_.append(socket);  // held open, never read, never answered
    }
  });
  // When listening fails the listener object remains, but port gives 0.
  return listener_->listen(QHostAddress::LocalHost, port);
}

quint16 SilentListener::port() const { return listener_ ? listener_->serverPort() : 0; }

// Any scheme will do, since nothing is answered: a client using https waits in its handshake, one
// using http waits for a response.
QUrl SilentListener::url(const QString& scheme) const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

}  // namespace vorlix::test
