#include "app/core/net/api_log.h"

#include <QRegularExpression>
#include <QUrl>

namespace vorlix {

namespace {
const char* const kRedacted = "[redacted]";
}  // namespace

bool ApiLog::shouldRedactLogKey(const QString& key) {
  const QString lower = key.toLower();
  static const char* const parts[] = {"password",   "token",       "secret",     "captcha",
                                      "authorization", "cookie",   "apikey",     "api-key",
                                      "api_key",    "credential",  "signature",  "jwt",
                                      "passphrase", "card_number", "cardnumber", "card-number",
                                      "cvc",        "code_verifier", "codeverifier", "code-verifier"};
  for (const char* part : parts) {
    if (lower.contains(QLatin1String(part))) return true;
  }
  if (lower == QLatin1String("auth") || lower == QLatin1String("key")) return true;
  // A key named as one: "access_key", "private-key", "secretKey" (not "keyword" or "monkey").
  const auto isWordAtEnd = [&](const char* lowerWord, const char* camelWord) {
    const QLatin1String word(lowerWord);
    return lower == word || lower.endsWith(QLatin1Char('_') + word) || lower.endsWith(QLatin1Char('-') + word) ||
           key.endsWith(QLatin1String(camelWord));
  };
  if (isWordAtEnd("key", "Key") || isWordAtEnd("otp", "Otp") || isWordAtEnd("pin", "Pin")) return true;
  // One-time and sign-in codes; an error's or a status's code is no secret.
  if (!isWordAtEnd("code", "Code")) return false;
  return !lower.startsWith(QLatin1String("error")) && !lower.startsWith(QLatin1String("status"));
}

bool ApiLog::isUrlText(const QString& text) {
  return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString ApiLog::urlForLog(const QString& text) {
  if (!isUrlText(text)) return text;
  qsizetype end = text.size();
  const qsizetype query = text.indexOf(QLatin1Char('?'));
  const qsizetype fragment = text.indexOf(QLatin1Char('#'));
  if (fragment >= 0) end = fragment;
  if (query >= 0 && query < end) return text.left(query + 1) + QLatin1String(kRedacted);
  return text.left(end);
}

QString ApiLog::textForLog(const QString& text) {
  static const QRegularExpression link(QStringLiteral(R"(https?://[^\s"'<>]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (!text.contains(QLatin1String("://"))) return text;
  QString out;
  qsizetype last = 0;
  for (QRegularExpressionMatchIterator it = link.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    out += QStringView(text).mid(last, match.capturedStart() - last);
    out += urlForLog(match.captured());
    last = match.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

Json ApiLog::redactForLog(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = shouldRedactLogKey(jsonToQString(it.key())) ? Json(kRedacted)
                                                                  : redactForLog(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(redactForLog(element));
    return out;
  }
  if (value.is_binary()) return binaryBodyText(static_cast<qint64>(value.get_binary().size())).toStdString();
  // A link's query may be its credential (a signed download URL).
  if (value.is_string()) {
    const QString text = jsonToQString(value);
    if (isUrlText(text)) return jsonString(urlForLog(text));
    if (text.contains(QLatin1String("://"))) return jsonString(textForLog(text));
  }
  return value;
}

Json ApiLog::redactForLog(const MultipartForm& form) {
  Json fields = Json::array();
  for (const auto& field : form.fields()) {
    Json entry = Json::object();
    entry[field.name.toStdString()] =
        shouldRedactLogKey(field.name) ? Json(kRedacted) : jsonString(textForLog(urlForLog(field.value)));
    fields.push_back(std::move(entry));
  }
  Json files = Json::array();
  for (const auto& file : form.files()) {
    files.push_back(Json{{"field", jsonString(file.field)}, {"bytes", MultipartForm::fileSize(file)}});
  }
  return Json{{"fields", std::move(fields)}, {"files", std::move(files)}};
}

Json ApiLog::redactForLog(const RequestBody& body) {
  if (const Json* json = std::get_if<Json>(&body)) return redactForLog(*json);
  if (const QByteArray* bytes = std::get_if<QByteArray>(&body)) {
    return binaryBodyText(bytes->size()).toStdString();
  }
  if (const MultipartForm* form = std::get_if<MultipartForm>(&body)) return redactForLog(*form);
  return nullptr;
}

Json ApiLog::redactForLog(const HttpHeaders& headers) { return redactForLog(headers.toJson()); }

QString ApiLog::debugPayload(const Json& value) {
  const Json redacted = redactForLog(value);
  try {
    return encodeJson(redacted);
  } catch (const std::exception&) {
    return QString::fromStdString(redacted.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

QString ApiLog::debugPayload(const RequestBody& body) { return debugPayload(redactForLog(body)); }

QString ApiLog::debugPayload(const HttpHeaders& headers) { return debugPayload(headers.toJson()); }

QString ApiLog::debugResponseBody(const HttpResponse& response, ResponseType type) {
  if (type == ResponseType::bytes) return binaryBodyText(response.bytes.size());
  if (type == ResponseType::stream) return streamBodyText();
  return debugPayload(response.data);
}

QString ApiLog::pathForLog(const QString& path) {
  if (isUrlText(path)) return urlForLog(path);
  const qsizetype queryStart = path.indexOf(QLatin1Char('?'));
  if (queryStart < 0) return path;
  qsizetype queryEnd = path.indexOf(QLatin1Char('#'), queryStart);
  if (queryEnd < 0) queryEnd = path.size();
  QStringList items = path.mid(queryStart + 1, queryEnd - queryStart - 1).split(QLatin1Char('&'));
  for (QString& item : items) {
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString key = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
    if (equals >= 0 && shouldRedactLogKey(key)) item = item.left(equals + 1) + QLatin1String(kRedacted);
  }
  return path.left(queryStart + 1) + items.join(QLatin1Char('&')) + path.mid(queryEnd);
}

QString ApiLog::binaryBodyText(qint64 size) {
  return QStringLiteral("[binary body: ") + QString::number(size) + QStringLiteral(" bytes]");
}

QString ApiLog::streamBodyText() { return QStringLiteral("[stream body]"); }

QStringList ApiLog::splitForLog(const QString& text, int maxUnits) {
  if (maxUnits < 2) maxUnits = 2;  // a surrogate pair must fit in one piece
  QStringList pieces;
  if (text.size() <= maxUnits) {
    pieces.append(text);
    return pieces;
  }
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = std::min<qsizetype>(start + maxUnits, text.size());
    if (end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
    pieces.append(text.mid(start, end - start));
    start = end;
  }
  return pieces;
}

QStringList ApiLog::detailLines(const QString& text) {
  QStringList lines;
  for (const QString& piece : splitForLog(text)) lines.append(QStringLiteral("[api:details] ") + piece);
  return lines;
}

}  // namespace vorlix
