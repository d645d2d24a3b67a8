/*
 * Takes the user through the purchase terms and saves the answer in a fixed order: dialog, profile
 * reload, consent for Apple only, accepted terms. `stage` is set just before each step, so that a
 * failed request can be logged and reported with the step it belongs to. A failure ends the
 * sequence, and the later requests are not sent.
 */
#include "app/features/billing/credit_pack_store_path.h"

#include <QDebug>

#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/billing/mobile_purchase_terms_dialog.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts.
const QString kTermsPath = QStringLiteral("/api/billing/mobile/purchase-terms");
const QString kAppleProvider = QStringLiteral("apple_iap");
const QString kStageDialog = QStringLiteral("terms_dialog");
const QString kStageProfile = QStringLiteral("profile_load");
const QString kStageConsent = QStringLiteral("consumption_consent_save");
const QString kStageTerms = QStringLiteral("purchase_terms_save");
const QString kMonthlyPolicy = QStringLiteral("credit_pack_monthly_v1");
const QString kDailyPolicy = QStringLiteral("daily_v1");

// What a failed stage raises, after its diagnostic line.
ApiRequestException preflightFailure(const ApiRequestException& error, const QString& stage,
                                     const MobileBillingProductRoute& route) {
  // The log line is written first and carries the original message, even when the user gets the
  // replacement text below.
  const QString status = error.statusCode() ? QString::number(*error.statusCode()) : QStringLiteral("null");
  qDebug().noquote() << QStringLiteral("[mobile_purchase] preflight_failed stage=%1 provider=%2 productId=%3 "
                                       "httpStatus=%4 message=%5")
                            .arg(stage, route.provider, route.productId, status, error.message());
  QString message = error.message();
  // Only this exact generic text is replaced; other messages pass unchanged. A profile_load
  // failure with status 503 puts "profile_load" and "HTTP 503" into the new text.
  if (message == QLatin1String("Request failed")) {
    const QString shown = error.statusCode() ? QString::number(*error.statusCode()) : QStringLiteral("unknown");
    message = QStringLiteral("购买准备请求失败（%1，HTTP %2），请稍后重试。").arg(stage, shown);
  }
  return ApiRequestException(message, error.statusCode(), error.payload(), error.cause());
}

}  // namespace

// `route` and `storePackageName` come by value, so the coroutine owns them across its suspensions.
// Exceptions other than ApiRequestException leave without a log line.
QCoro::Task<bool> acknowledgeMobilePurchaseTerms(QPointer<QWidget> page, ApiClient& api, AuthSessionController& session,
                                                 MobileBillingProductRoute route, QString storePackageName,
                                                 bool creditPackMonthly) {
  const bool apple = route.provider == kAppleProvider;
  QString stage = kStageDialog;
  std::optional<ApiRequestException> failure;
  try {
    if (!page) co_return false;
    const bool consentOnly = false;
    const bool initialConsent = false;
    const std::optional<MobilePurchaseTermsResult> answer =
        co_await showMobilePurchaseTermsDialog(page, apple, consentOnly, creditPackMonthly, initialConsent);
    // A declined dialog or a closed page ends here, before a request has been sent.
    if (!answer || !page) co_return false;
    stage = kStageProfile;
    co_await session.loadProfile();
    // The page may have closed during the reload. This is the last check before the saves: closing
    // it later no longer stops them.
    if (!page) co_return false;
    if (apple) {
      stage = kStageConsent;
      Json consent = Json::object();
      consent["consumptionConsent"] = answer->consumptionConsent;
      co_await api.put(kTermsPath, std::move(consent));
    }
    stage = kStageTerms;
    Json terms = Json::object();
    terms["provider"] = route.provider.toStdString();
    terms["productId"] = route.productId.toStdString();
    terms["packageId"] = (creditPackMonthly ? route.packageId : storePackageName).toStdString();
    terms["policyVersion"] = (creditPackMonthly ? kMonthlyPolicy : kDailyPolicy).toStdString();
    co_await api.post(kTermsPath, std::move(terms));
  } catch (const ApiRequestException& error) {
    failure = preflightFailure(error, stage, route);
  }
  if (failure) throw *failure;
  // The page can close during the last request, so this may be false although the terms were
  // saved.
  co_return !page.isNull();
}

}  // namespace vorlix
