/*
 * Talks to the support and help endpoints and prepares screenshots for upload. The request methods
 * share a path: check the input where there are rules for it, wait for the ApiClient, check the
 * shape of the answer and pass its JSON to the fromJson() functions; a wrong shape throws
 * FormatException. assetUri() decides which help assets may be fetched, and assetHeaders() gives
 * the session's headers to go with them. prepareSupportScreenshot() moves the decoding and scaling
 * of a picture to a thread pool, and createTicket() checks the finished screenshots once more.
 */
#include "app/features/support/support_service.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/uri_component.h"

namespace vorlix {
namespace {

constexpr char kTicketsPath[] = "/api/support/tickets";
constexpr char kArticlesPath[] = "/api/public/help/articles";
constexpr char kGuidesPath[] = "/api/public/help/guides";

// An answer that is not an object becomes an empty one, so the shape checks of the callers find
// nothing and throw.
Json bodyOf(const ApiResponse& response) {
  return response.data.is_object() ? response.data : Json::object();
}

// Expects an object, as bodyOf() gives. The result points into it, so callers keep the body in a
// local variable while they read rows from it.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb".
QString ticketPath(const QString& id) {
  return QString::fromLatin1(kTicketsPath) + QLatin1Char('/') + encodeUriComponent(id);
}

ApiRequestOptions query(const char* key, const QString& value) {
  ApiRequestOptions options;
  options.queryParameters = Json::object();
  options.queryParameters[key] = value.toStdString();
  return options;
}

// Checks the size and the declared type only; the bytes themselves are not looked at here.
bool validScreenshot(const SupportScreenshot& s) {
  static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                 QStringLiteral("image/webp")};
  return !s.bytes.isEmpty() && s.bytes.size() <= support_detail::kMaxScreenshotPngBytes && types.contains(s.mimeType);
}

enum class ImageKind { none, png, jpeg, webp };

// Tells the format by the first bytes, not by the file's name. Each size test stands before the
// bytes are read, so a short file gives none and nothing is read past its end.
ImageKind kindOf(const QByteArray& b) {
  const auto u = [&b](int i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8 && u(0) == 137 && b.startsWith("\x89PNG\r\n\x1a\n")) return ImageKind::png;
  if (b.size() >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return ImageKind::jpeg;
  // RIFF is a container for other formats too, such as WAV, so the name at bytes 8 to 11 decides.
  if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return ImageKind::webp;
  return ImageKind::none;
}

// The names are those QImageReader takes. An empty name would let it guess the format, so callers
// refuse ImageKind::none beforehand.
QByteArray formatOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::png: return "png";
    case ImageKind::jpeg: return "jpeg";
    case ImageKind::webp: return "webp";
    case ImageKind::none: break;
  }
  return {};
}

}  // namespace

namespace support_detail {

// Shrinks so that the longer side fits the target and never enlarges: 3000 x 1500 for 1200 has the
// scale 0.4 and gives 1200 x 600. A side is at least 1, since 4000 x 1 for 1600 would otherwise
// round its height from 0.4 to 0.
QSize supportTargetSize(QSize original, int target) {
  const int longest = std::max(original.width(), original.height());
  const double scale = longest > 0 ? std::min(1.0, double(target) / double(longest)) : 1.0;
  const auto side = [scale](int v) { return std::max(1, int(std::round(double(v) * scale))); };
  return QSize(side(original.width()), side(original.height()));
}

// Replaces characters outside a small ASCII set and keeps the old extension: "photo:1.jpg" gives
// "photo_1.jpg.png". It works on UTF-16 units, so an emoji outside the basic plane turns into two
// underscores.
QString supportScreenshotName(const QString& name) {
  QString out;
  out.reserve(name.size() + 4);
  for (QChar c : name) {
    const ushort u = c.unicode();
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                      u == '.' || u == '(' || u == ')' || u == ' ' || u == '-';
    out.append(keep ? c : QLatin1Char('_'));
  }
  return out + QStringLiteral(".png");
}

}  // namespace support_detail

SupportService::SupportService(ApiClient& api, AppConfig config) : api_(api), config_(std::move(config)) {}

QCoro::Task<QList<SupportTicket>> SupportService::loadTickets(int offset) {
  const QString path = QString::fromLatin1(kTicketsPath);
  ApiRequestOptions options;
  options.queryParameters = Json::object();
  options.queryParameters["offset"] = offset;
  const ApiResponse response = co_await api_.get(path, std::move(options));
  const Json body = bodyOf(response);
  const Json& rows = member(body, "tickets");
  // No tickets must come as an empty array; a missing list is an error. Single rows that are not
  // objects are just left out.
  if (!rows.is_array()) throw FormatException(QStringLiteral("Invalid tickets"));
  QList<SupportTicket> tickets;
  for (const Json& row : support_detail::supportRows(rows)) tickets.append(SupportTicket::fromJson(row));
  co_return tickets;
}

QCoro::Task<SupportConversation> SupportService::loadTicket(QString ticketId) {
  const QString path = ticketPath(ticketId);
  const ApiResponse response = co_await api_.get(path);
  const Json body = bodyOf(response);
  // Attachments are not required: without them the conversation simply has none.
  if (!member(body, "ticket").is_object() || !member(body, "messages").is_array()) {
    throw FormatException(QStringLiteral("Invalid ticket"));
  }
  co_return SupportConversation::fromJson(body);
}

// Checks everything before the form is built, so one bad field or screenshot refuses the whole
// ticket and nothing is sent. Returns the id of the new ticket.
QCoro::Task<QString> SupportService::createTicket(QString category, QString subject, QString description,
                                                  QString clientRequestId, QList<SupportScreenshot> screenshots) {
  static const QStringList categories{QStringLiteral("account"), QStringLiteral("plans"), QStringLiteral("billing"),
                                      QStringLiteral("other")};
  // The limits apply to the trimmed texts, which are also what is sent, and count UTF-16 units: a
  // subject of 160 passes, 161 does not.
  const QString trimmedSubject = subject.trimmed();
  const QString trimmedDescription = description.trimmed();
  bool valid = categories.contains(category) && !trimmedSubject.isEmpty() && trimmedSubject.size() <= 160 &&
               !trimmedDescription.isEmpty() && trimmedDescription.size() <= 10000 && screenshots.size() <= 3;
  for (const SupportScreenshot& s : screenshots) valid = valid && validScreenshot(s);
  if (!valid) throw FormatException(QStringLiteral("Invalid ticket input"));
  MultipartForm form;
  form.addField(QStringLiteral("clientRequestId"), clientRequestId);
  form.addField(QStringLiteral("category"), category);
  form.addField(QStringLiteral("subject"), trimmedSubject);
  form.addField(QStringLiteral("description"), trimmedDescription);
  for (const SupportScreenshot& s : screenshots) {
    form.addFile(QStringLiteral("screenshots"), s.bytes, s.name, s.mimeType.toLatin1());
  }
  ApiRequestOptions options;
  options.bindToSession = true;
  const QString path = QString::fromLatin1(kTicketsPath);
  RequestBody data = std::move(form);
  const ApiResponse response = co_await api_.post(path, std::move(data), std::move(options));
  const Json body = bodyOf(response);
  const Json& id = member(body, "id");
  // Without an id the caller could not open the ticket, so an empty one fails like a missing one.
  if (!id.is_string() || id.get<std::string>().empty()) throw FormatException(QStringLiteral("Invalid ticket id"));
  co_return QString::fromStdString(id.get<std::string>());
}

// The limits apply after trimming, so a message of blanks alone is refused. The answer's content
// is not read; the new message shows up only when the ticket is loaded again.
QCoro::Task<void> SupportService::reply(QString ticketId, QString message) {
  const QString text = message.trimmed();
  if (text.isEmpty() || text.size() > 10000) throw FormatException(QStringLiteral("Invalid reply"));
  Json body = Json::object();
  body["message"] = text.toStdString();
  const QString path = ticketPath(ticketId);
  RequestBody data = std::move(body);
  co_await api_.patch(path, std::move(data));
}

QCoro::Task<QByteArray> SupportService::loadAttachment(QString ticketId, QString attachmentId) {
  const QString path = ticketPath(ticketId) + QStringLiteral("/attachments/") + encodeUriComponent(attachmentId);
  const ApiResponse response = co_await api_.getBytes(path);
  // An empty body counts as a failure, so callers always get at least one byte.
  if (response.bytes.isEmpty()) throw FormatException(QStringLiteral("Invalid attachment"));
  co_return response.bytes;
}

QCoro::Task<QList<HelpArticle>> SupportService::loadArticles(QString locale) {
  const QString path = QString::fromLatin1(kArticlesPath);
  const ApiResponse response = co_await api_.get(path, query("locale", locale));
  const Json body = bodyOf(response);
  const Json& rows = member(body, "articles");
  if (!rows.is_array()) throw FormatException(QStringLiteral("Invalid help articles"));
  QList<HelpArticle> articles;
  for (const Json& row : support_detail::supportRows(rows)) articles.append(HelpArticle::fromJson(row));
  co_return articles;
}

QCoro::Task<QList<HelpGuide>> SupportService::loadGuides(QString locale) {
  const QString path = QString::fromLatin1(kGuidesPath);
  const ApiResponse response = co_await api_.get(path, query("locale", locale));
  const Json body = bodyOf(response);
  const Json& rows = member(body, "guides");
  if (!rows.is_array()) throw FormatException(QStringLiteral("Invalid help guides"));
  QList<HelpGuide> guides;
  // One chapter start that is not a number throws here and fails the whole list, unlike rows of a
  // wrong type, which are skipped.
  for (const Json& row : support_detail::supportRows(rows)) guides.append(HelpGuide::fromJson(row));
  co_return guides;
}

// Resolves a path against the API address and accepts it only on the same scheme, host and port,
// without user info, below /help/. Callers send the session's headers with the result, so an
// address elsewhere must throw. "/help/a.vtt" passes; "/helper/a.vtt" does not, because of the
// closing slash.
QUrl SupportService::assetUri(const QString& pathOrUrl) const {
  const QUrl base = config_.apiBaseUrl();
  // Resolving also folds "..", so "/help/../x" becomes "/x" and fails the path test below.
  const QUrl resolved = base.resolved(QUrl(pathOrUrl));
  // A port that is not written counts as -1, so an address that spells out the default port does
  // not equal a base that leaves it out.
  const bool sameOrigin = resolved.isValid() && resolved.scheme() == base.scheme() && resolved.host() == base.host() &&
                          resolved.port(-1) == base.port(-1) && resolved.userInfo().isEmpty();
  if (!sameOrigin || !resolved.path().startsWith(QStringLiteral("/help/"))) {
    throw FormatException(QStringLiteral("Invalid help asset"));
  }
  return resolved;
}

QCoro::Task<QByteArray> SupportService::loadHelpAsset(QString pathOrUrl) {
  // Only the path goes on, as the origin was checked above; a query or fragment is dropped. The
  // full encoding keeps escapes such as %20 in the request.
  const QString path = assetUri(pathOrUrl).path(QUrl::FullyEncoded);
  const ApiResponse response = co_await api_.getBytes(path);
  if (response.bytes.isEmpty()) throw FormatException(QStringLiteral("Missing help asset"));
  co_return response.bytes;
}

HttpHeaders SupportService::assetHeaders() const { return api_.sessionHeaders(); }

// Does the blocking work of prepareSupportScreenshot(). The byte count, format and declared
// dimensions are checked before a pixel is decoded, because a small file can declare a huge
// picture. The result is a PNG whatever the input was.
SupportScreenshot prepareSupportScreenshotNow(const QString& name, const QByteArray& bytes) {
  using namespace support_detail;
  if (bytes.isEmpty() || bytes.size() > kMaxScreenshotFileBytes) throw FormatException(QStringLiteral("Invalid screenshot"));
  const ImageKind kind = kindOf(bytes);
  if (kind == ImageKind::none) throw FormatException(QStringLiteral("Unsupported screenshot"));
  QSize size;
  {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer, formatOf(kind));
    size = header.size();
  }
  if (!size.isValid() || size.isEmpty()) throw FormatException(QStringLiteral("Unsupported screenshot"));
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than an int holds.
  if (qint64(size.width()) * qint64(size.height()) > kMaxScreenshotPixels) {
    throw FormatException(QStringLiteral("Image too large"));
  }
  // Tries smaller sizes until the PNG fits the byte limit. A picture of 1000 x 800 keeps its size
  // for 1600 and 1200 and first shrinks at 900, to 900 x 720. Each round decodes the original
  // bytes again, so no loss builds up from one scaling to the next.
  for (int target : {1600, 1200, 900, 700}) {
    QByteArray png;
    {
      QBuffer buffer;
      buffer.setData(bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, formatOf(kind));
      // Has to be set before read(), which then delivers the frame at the target size.
      reader.setScaledSize(supportTargetSize(size, target));
      // The count can be 0 when the format does not report it, so only more than one is taken as
      // an animation.
      if (reader.imageCount() > 1) {
        throw FormatException(QStringLiteral("Animated screenshot"));
      }
      QImage frame = reader.read();
      if (frame.isNull()) throw FormatException(QStringLiteral("Unsupported screenshot"));
      QBuffer out(&png);
      out.open(QIODevice::WriteOnly);
      frame.save(&out, "PNG");
    }
    if (!png.isEmpty() && png.size() <= kMaxScreenshotPngBytes) {
      return SupportScreenshot{supportScreenshotName(name), QStringLiteral("image/png"), png};
    }
  }
  // Reached when even the 700 pixel version is over the limit.
  throw FormatException(QStringLiteral("Screenshot too large"));
}

QCoro::Task<SupportScreenshot> prepareSupportScreenshot(QString name, QByteArray bytes) {
  // The pool reports a failure through the future: carry it as a value and rethrow here.
  struct Outcome {
    std::optional<SupportScreenshot> value;
    std::exception_ptr error;
  };
  // The name and bytes are copied into the task, because it runs on another thread while this
  // coroutine waits.
  QFuture<Outcome> future = QtConcurrent::run([name, bytes]() -> Outcome {
    try {
      return Outcome{prepareSupportScreenshotNow(name, bytes), nullptr};
    } catch (...) {
      return Outcome{std::nullopt, std::current_exception()};
    }
  });
  Outcome outcome = co_await future;
  // An outcome holds either a value or an error, so past this line the value is set.
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

QString newSupportRequestId() { return uuidV4(); }

}  // namespace vorlix
