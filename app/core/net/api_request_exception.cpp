#include "app/core/net/api_request_exception.h"

#include "app/core/net/http_transport.h"

namespace vorlix {

namespace {
QString describe(const QString& message, std::optional<int> statusCode) {
  return QStringLiteral("ApiRequestException(") +
         (statusCode ? QString::number(*statusCode) : QStringLiteral("null")) +
         QStringLiteral("): ") + message;
}
}  // namespace

ApiRequestException::ApiRequestException(QString message, std::optional<int> statusCode,
                                         Json payload,
                                         std::shared_ptr<const TransportFailure> cause)
    : std::runtime_error(describe(message, statusCode).toStdString()),
      message_(std::move(message)),
      statusCode_(statusCode),
      payload_(std::move(payload)),
      cause_(std::move(cause)) {}

bool ApiRequestException::isCancellation() const {
  return cause_ && cause_->kind() == TransportFailureKind::cancel;
}

QString ApiRequestException::toString() const { return describe(message_, statusCode_); }

}  // namespace vorlix

namespace vorlix {

namespace {

// A text value, if the value is a text.
std::optional<QString> textOf(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return jsonToQString(*value);
}

std::optional<QString> nonEmptyTextOf(const Json* value) {
  auto text = textOf(value);
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The first of the keys whose value is present and not null.
const Json* firstNonNull(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* value = member(object, key);
    if (value && !value->is_null()) return value;
  }
  return nullptr;
}

}  // namespace

std::optional<QString> payloadErrorCode(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json* error = member(body, "error");
  if (error && error->is_string()) return jsonToQString(*error);
  if (error && error->is_object()) {
    if (auto code = nonEmptyTextOf(firstNonNull(*error, {"code", "type"}))) return code;
    if (auto inner = nonEmptyTextOf(member(*error, "error"))) return inner;
  }
  return nonEmptyTextOf(member(body, "code"));
}

std::optional<QString> payloadMessage(const Json& body) {
  const std::optional<QString> code = payloadErrorCode(body);
  if (code == QLatin1String("ai_sharing_unavailable")) {
    return QStringLiteral("AI sharing information is temporarily unavailable. Please try again later.");
  }
  if (code == QLatin1String("ai_sharing_consent_failed")) {
    return QStringLiteral("Could not save your AI sharing preference. Please try again.");
  }
  if (code == QLatin1String("ai_sharing_disclosure_changed")) {
    return QStringLiteral("AI sharing information has changed. Please try again to review it.");
  }
  if (code == QLatin1String("ai_sharing_consent_required")) {
    return QStringLiteral("Please review and allow AI data sharing before using this feature.");
  }
  if (!body.is_object()) return std::nullopt;
  const Json* error = member(body, "error");
  if (error && error->is_object()) {
    if (auto text = nonEmptyTextOf(firstNonNull(*error, {"message", "code", "error"}))) return text;
  }
  return textOf(firstNonNull(body, {"message", "error", "reason"}));
}

bool isBillingRequiredCode(const std::optional<QString>& code) {
  if (!code) return false;
  static const char* const codes[] = {"balance_required", "billing_required", "insufficient_balance",
                                      "subscription_required", "plan_subscription_required"};
  for (const char* known : codes) {
    if (*code == QLatin1String(known)) return true;
  }
  return false;
}

ApiRequestException noResponseException(const TransportFailure& failure) {
  QString message;
  if (failure.isTimeout()) {
    message = QStringLiteral("Connection timed out");
  } else if (!failure.description().isEmpty()) {
    message = failure.description();
  } else {
    message = QStringLiteral("Network request failed");
  }
  return ApiRequestException(message, std::nullopt, nullptr, std::make_shared<TransportFailure>(failure));
}

}  // namespace vorlix
