/*
 * Sends the account-deletion calls through ApiClient and turns the JSON replies into typed values.
 * A reply passes through bodyOf() first, so the methods look up fields on an object whatever the
 * server sent, and requestOf() then reads the request summary that submitting, cancelling and
 * resending have in common. The service keeps no state besides the client reference, so the caller
 * passes in the id for cancelling and resending.
 */
#include "app/features/account_deletion/account_deletion_service.h"

#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/core/net/uri_component.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

// A reply that is a list, a string or null becomes an empty object. The lookup of the required
// field then misses and ends in the method's own FormatException, not in a type error from the
// JSON library.
Json bodyOf(const ApiResponse& response) { return response.data.is_object() ? response.data : Json::object(); }

ApiRequestOptions jsonPost() {
  ApiRequestOptions options;
  options.headers.set(QStringLiteral("content-type"), QStringLiteral("application/json"));
  return options;
}

// The id is percent-encoded so that it stays one path segment: the id "a/b" with the action
// "cancel" ends the path in "a%2Fb/cancel".
QString requestPath(const QString& id, const char* action) {
  return QStringLiteral("/api/account/deletion-requests/") + encodeUriComponent(id) + QLatin1Char('/') +
         QLatin1String(action);
}

// `missing` is the text of the FormatException when "request" is absent or not an object, so the
// caller names its own step. It is read as Latin-1, so keep it plain ASCII.
AccountDeletionRequestSummary requestOf(const Json& body, const char* missing) {
  const auto it = body.find("request");
  if (it == body.end() || !it->is_object()) throw FormatException(QString::fromLatin1(missing));
  return AccountDeletionRequestSummary::fromJson(*it);
}

}  // namespace

QCoro::Task<AccountDeletionOverview> AccountDeletionService::loadOverview() {
  const QString path = QStringLiteral("/api/account/deletion/eligibility");
  const ApiResponse response = co_await api_.get(path);
  const Json body = bodyOf(response);
  const auto eligibility = body.find("eligibility");
  if (eligibility == body.end() || !eligibility->is_object()) {
    throw FormatException(QStringLiteral("Missing account deletion eligibility"));
  }
  AccountDeletionOverview overview;
  overview.eligibility = AccountDeletionEligibility::fromJson(*eligibility);
  // A missing, null or other non-object value leaves activeRequest unset; it is not an error.
  if (const auto active = body.find("active_request"); active != body.end() && active->is_object()) {
    overview.activeRequest = AccountDeletionRequestSummary::fromJson(*active);
  }
  // Absent and null both give an empty list, another non-list value fails the whole load, and
  // entries that are not strings are skipped: ["a", 3, null] gives one provider.
  if (const auto providers = body.find("oauth_providers"); providers != body.end() && !providers->is_null()) {
    if (!providers->is_array()) throw FormatException(QStringLiteral("oauth_providers is not a list"));
    for (const Json& provider : *providers) {
      if (provider.is_string()) overview.oauthProviders.append(QString::fromStdString(provider.get<std::string>()));
    }
  }
  co_return overview;
}

QCoro::Task<AccountDeletionRequestSummary> AccountDeletionService::requestDeletion(
    AccountDeletionAcknowledgements acknowledgements, QString confirmation,
    QList<AccountDeletionOrganizationDisposition> dispositions, QString locale, QString policyVersion) {
  const QString path = QStringLiteral("/api/account/deletion-requests");
  Json body = Json::object();
  body["confirmation"] = trimWhiteSpace(confirmation).toStdString();
  body["locale"] = locale == QLatin1String("zh") ? "zh" : "en";
  body["policy_version"] = policyVersion.toStdString();
  Json list = Json::array();
  for (const AccountDeletionOrganizationDisposition& d : dispositions) list.push_back(d.toJson());
  body["organization_dispositions"] = list;
  body["acknowledgements"] = acknowledgements.toJson();
  RequestBody data = std::move(body);
  const ApiResponse response = co_await api_.post(path, std::move(data), jsonPost());
  co_return requestOf(bodyOf(response), "Missing account deletion request");
}

QCoro::Task<AccountDeletionRequestSummary> AccountDeletionService::cancelRequest(QString requestId) {
  const QString path = requestPath(requestId, "cancel");
  RequestBody empty;
  const ApiResponse response = co_await api_.post(path, std::move(empty), jsonPost());
  co_return requestOf(bodyOf(response), "Missing canceled account deletion request");
}

QCoro::Task<AccountDeletionRequestSummary> AccountDeletionService::resendVerificationEmail(QString requestId) {
  const QString path = requestPath(requestId, "resend");
  RequestBody empty;
  const ApiResponse response = co_await api_.post(path, std::move(empty), jsonPost());
  const Json body = bodyOf(response);
  const auto sent = body.find("email_sent");
  // The reply must hold the boolean true: the string "true" or the number 1 fails as well.
  // is_boolean() comes first because get<bool>() throws the JSON library's own type error on other
  // types.
  if (sent == body.end() || !(sent->is_boolean() && sent->get<bool>())) {
    throw FormatException(QStringLiteral("Verification email was not sent"));
  }
  co_return requestOf(body, "Verification email was not sent");
}

QCoro::Task<QString> AccountDeletionService::createReauthChallenge() {
  const QString path = QStringLiteral("/api/account/deletion/reauth");
  RequestBody empty;
  const ApiResponse response = co_await api_.post(path, std::move(empty), jsonPost());
  const Json body = bodyOf(response);
  const auto challenge = body.find("challenge");
  // The type test must stand before get<std::string>(), which throws a different exception on a
  // non-string. An empty challenge is refused like a missing one, so the returned text is not
  // empty.
  if (challenge == body.end() || !challenge->is_string() || challenge->get<std::string>().empty()) {
    throw FormatException(QStringLiteral("Missing deletion reauthentication challenge"));
  }
  co_return QString::fromStdString(challenge->get<std::string>());
}

}  // namespace vorlix
