#pragma once

#include <QString>
#include <QStringList>

#include "app/core/net/http_transport.h"
#include "app/core/json/json.h"

namespace vorlix {

// The request log's pure rules: what is hidden, how bodies print, how long lines are cut.
// Nothing here prints; the API client writes the results in the qa flavour only.
struct ApiLog {
  static constexpr int maxDetailUnits = 800;

  // True for keys that, lower-cased, contain "password", "token", "secret", "captcha",
  // "authorization", "cookie", "apikey", "api-key", "api_key", "credential", "signature",
  // "jwt", "passphrase", "card_number", "cardnumber", "cvc" or "code_verifier", equal "auth"
  // or "key", or end in a "key", "code", "otp" or "pin" word ("access_key", "secretKey",
  // "auth_code", "smsOtp"; error and status codes stay readable).
  static bool shouldRedactLogKey(const QString& key);
  // An http(s) link without its query (shown as "?[redacted]") and fragment; other text as is.
  static QString urlForLog(const QString& text);
  // Free text with every http(s) link in it shown as urlForLog shows it.
  static QString textForLog(const QString& text);
  static bool isUrlText(const QString& text);

  // A copy fit for the log: sensitive keys' values become "[redacted]" at any depth.
  static Json redactForLog(const Json& value);
  // Bodies: bytes as their size, multipart forms as field names with values (sensitive ones
  // redacted) and files as field name plus byte count; nothing for no body.
  static Json redactForLog(const RequestBody& body);
  static Json redactForLog(const MultipartForm& form);
  static Json redactForLog(const HttpHeaders& headers);

  // The JSON text of the redacted value.
  static QString debugPayload(const Json& value);
  static QString debugPayload(const RequestBody& body);
  static QString debugPayload(const HttpHeaders& headers);
  // A response body as it prints for its response type.
  static QString debugResponseBody(const HttpResponse& response, ResponseType type);

  // A request path as the lifecycle lines print it: an absolute link (a media or artifact
  // link may be signed) loses its query; an API path's query has its sensitive values redacted.
  static QString pathForLog(const QString& path);

  static QString binaryBodyText(qint64 size);
  static QString streamBodyText();

  // Pieces of at most `maxUnits` UTF-16 units; a piece never ends between the two halves of a
  // surrogate pair.
  static QStringList splitForLog(const QString& text, int maxUnits = maxDetailUnits);
  // The detail log lines of a text: its pieces, each prefixed "[api:details] ".
  static QStringList detailLines(const QString& text);
};

}  // namespace vorlix
