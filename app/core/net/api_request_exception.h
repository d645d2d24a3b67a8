#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/json/json.h"

namespace vorlix {

class TransportFailure;

// A failed platform request. Screens test the class and the message: a login prompt for
// ApiLoginRequiredException, a billing link for ApiBillingRequiredException (and its
// subclass), the message otherwise. Services also throw it with codes of their own
// ("request_scope_changed").
class ApiRequestException : public std::runtime_error {
 public:
  explicit ApiRequestException(QString message, std::optional<int> statusCode = std::nullopt,
                               Json payload = nullptr,
                               std::shared_ptr<const TransportFailure> cause = nullptr);

  const QString& message() const { return message_; }
  // Absent when no response arrived or when a service threw it itself.
  std::optional<int> statusCode() const { return statusCode_; }
  // The decoded body of a failed response, else null.
  const Json& payload() const { return payload_; }
  // The underlying failure: the transport's, or one of kind badResponse for a failed
  // response; null when a service threw it itself.
  const std::shared_ptr<const TransportFailure>& cause() const { return cause_; }
  // True when the request was cancelled (its cause is the cancellation).
  bool isCancellation() const;

  // "ApiRequestException(<status or null>): <message>"
  QString toString() const;

 private:
  QString message_;
  std::optional<int> statusCode_;
  Json payload_;
  std::shared_ptr<const TransportFailure> cause_;
};

// HTTP 401 that a session refresh could not cure.
class ApiLoginRequiredException : public ApiRequestException {
 public:
  using ApiRequestException::ApiRequestException;
};

// HTTP 402 with a billing code; message "Billing required".
class ApiBillingRequiredException : public ApiRequestException {
 public:
  using ApiRequestException::ApiRequestException;
};

// HTTP 402 with "insufficient_credits".
class ApiInsufficientCreditsException : public ApiBillingRequiredException {
 public:
  using ApiBillingRequiredException::ApiBillingRequiredException;
};

}  // namespace vorlix

namespace vorlix {

// How a failed response's body is read (also by services that decode errors of their own).

// The error code: a text "error" (even an empty one); else the "code", "type" or "error" of
// an "error" map; else a non-empty text "code"; else none.
std::optional<QString> payloadErrorCode(const Json& body);
// The exception of an exchange that got no (complete) response: no status, and "Connection timed
// out" for a time-out, else the transport's text, else "Network request failed"; the failure
// is its cause.
ApiRequestException noResponseException(const TransportFailure& failure);

// The message to show: the fixed texts of the AI-sharing codes first; then the "message",
// "code" or "error" of an "error" map; then a text "message", "error" or "reason" (even an
// empty one); else none.
std::optional<QString> payloadMessage(const Json& body);
// The five codes that mean a plan or balance is needed.
bool isBillingRequiredCode(const std::optional<QString>& code);

}  // namespace vorlix
