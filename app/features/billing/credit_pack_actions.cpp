// The plans page on the credit-pack route: its catalog, body and actions (subscribe through
// checkout in the browser, change the offer, switch renewal, manage the subscription) and the
// store path phone versions take.
#include <QPointer>
#include <QUrl>

#include <exception>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/billing/credit_pack_body.h"
#include "app/features/billing/credit_pack_store_path.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/url_launcher.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts.
const QString kCreditCheckoutPath = QStringLiteral("/api/billing/credit-pack-subscription/checkout");
const QString kCreditChangePath = QStringLiteral("/api/billing/credit-pack-subscription/change");
const QString kCreditCancelPath = QStringLiteral("/api/billing/credit-pack-subscription/cancel");
const QString kOrgHeader = QStringLiteral("x-org-id");
// The renewal button in credit_pack_body.cpp compares submittingKey with this same text to show
// that it is busy. Change both together.
const QString kRenewalKey = QStringLiteral("cancel-credit-renewal");
const QString kHttps = QStringLiteral("https");
const QString kGooglePlay = QStringLiteral("google_play");
const QString kApple = QStringLiteral("apple_iap");
const QString kTag = QStringLiteral("[plans]");

QString pick(bool chinese, const char16_t* english, const char16_t* zh) {
  return QString::fromUtf16(chinese ? zh : english);
}

// An https address with a host; anything else is no checkout page.
bool isHttpsWithHost(const QString& address) {
  // Strict mode rejects a malformed address instead of repairing it. QUrl lower-cases the scheme,
  // so the comparison also holds for one sent in capitals.
  const QUrl url(address, QUrl::StrictMode);
  return url.isValid() && url.scheme() == kHttps && !url.host().isEmpty();
}

// A switch without a default lets the compiler point out a new enumerator. Until it gets a case,
// such a value is named "prod", like prod itself.
QString environmentName(AppEnvironment environment) {
  switch (environment) {
    case AppEnvironment::dev:
      return QStringLiteral("dev");
    case AppEnvironment::qa:
      return QStringLiteral("qa");
    case AppEnvironment::prod:
      break;
  }
  return QStringLiteral("prod");
}

}  // namespace

// The subscription goes through setCreditSubscription, so each catalog applied raises the token,
// even when the subscription in it is unchanged.
void ServiceActivationPage::applyCreditCatalog(CreditCatalog catalog) {
  creditOffers_ = std::move(catalog.offers);
  canManageCredits_ = catalog.canManage;
  setCreditSubscription(std::move(catalog.subscription));
}

// Replace the subscription only through here: the token tells a waiting confirmation that the copy
// it was opened on is gone. A dialog opened at token 4 finds 5 after a reload and ends without
// sending its request.
void ServiceActivationPage::setCreditSubscription(std::optional<Json> subscription) {
  creditSubscription_ = std::move(subscription);
  ++creditSubscriptionToken_;
}

// Looks up the user's role in the current organisation. The result is empty when no organisation
// is current or none of the memberships matches it.
QString ServiceActivationPage::currentOrgRole() const {
  const std::optional<QString> orgId = session_.currentOrgId();
  if (!orgId) return {};
  for (const AuthOrgMembership& membership : session_.organizations()) {
    if (membership.orgId == *orgId) return membership.role;
  }
  return {};
}

MobileSubscriptionPurchaser& ServiceActivationPage::mobilePurchaser() {
  // A purchaser given in the options wins. Without one, ownPurchaser_ must be set, since it is
  // dereferenced unchecked.
  return options_.mobilePurchaser ? *options_.mobilePurchaser : *ownPurchaser_;
}

// Copies the page's state into a plain struct, so the body never reads the page and shows later
// changes only after it is built again. The callbacks lead back to the page and hold it weakly: a
// click that arrives after the page is gone does nothing.
QWidget* ServiceActivationPage::buildCreditPackBody() {
  const AppStrings& s = strings(this);
  QPointer<ServiceActivationPage> self(this);
  CreditPackBodyInputs in;
  in.chinese = s.isChinese();
  in.error = error_;
  in.subscription = creditSubscription_;
  in.offers = creditOffers_;
  in.canManage = canManageCredits_;
  in.storeOffers = storeCreditOffers_;
  in.role = currentOrgRole();
  in.submittingKey = submittingKey_;
  in.onOpenWebBilling = [self] {
    if (self) self->openWebBilling();
  };
  in.onRefresh = [self] {
    if (self) launch(self->load(), kTag);
  };
  in.onManage = [self] {
    if (self) self->manageCreditSubscription();
  };
  in.onRenewal = [self](std::optional<QString> periodEnd, bool resume) {
    if (self) self->cancelWebCreditRenewal(std::move(periodEnd), resume);
  };
  in.onCheckout = [self](const CreditOffer& offer) {
    if (!self) return;
    ServiceActivationPage* page = self;
    // Checkout asks for no confirmation, so its task is handed to submitAction right here; change
    // and renewal do this in their own methods. The offer is copied because the reference is good
    // only during the click.
    page->submitAction(offer.id, [page, offer] { return page->checkoutWebCreditOffer(offer); });
  };
  in.onChange = [self](const CreditOffer& offer, const std::optional<CreditOffer>& current) {
    if (self) self->changeWebCreditOffer(offer, current);
  };
  return creditPackBody(in, s, themeOf(this));
}

// Posts the offer id, reads the checkout address from the reply and opens it in the browser. The
// offer is taken by value because the coroutine still runs after the caller's reference may have
// ended. A missing or unusable address and a browser that didn't open end in the same exception.
QCoro::Task<void> ServiceActivationPage::checkoutWebCreditOffer(CreditOffer offer) {
  QPointer<ServiceActivationPage> self(this);
  // Remembers whom the action is for. If this differs once the reply is in, the address is dropped
  // rather than opened for someone else.
  const BillingScope scope = billingScope();
  const QString failed = strings(this).checkoutOpenFailed;
  Json body = Json::object();
  body["offerId"] = offer.id.toStdString();
  ApiRequestOptions options;
  options.bindToSession = true;
  const ApiResponse reply = co_await api_.post(kCreditCheckoutPath, std::move(body), std::move(options));
  // The pointer is tested first, because billingScope() may only be called on a page that still
  // exists. The later checks in this file keep the same order.
  if (!self || billingScope() != scope) co_return;
  QString address;
  if (reply.data.is_object() && reply.data.contains("url") && reply.data["url"].is_string()) {
    address = QString::fromStdString(reply.data["url"].get<std::string>());
  }
  bool opened = false;
  // Without a launcher nothing is opened and the failure below is reported.
  if (isHttpsWithHost(address) && options_.urlLauncher) {
    try {
      opened = openWebLink(*options_.urlLauncher, address);
    } catch (const std::exception&) {
      opened = false;
    }
  }
  // The result arrives with the reload on the return to the app.
  if (opened) co_return;
  throw ApiRequestException(failed);
}

// Takes the organisation, token and scope at the moment of the click and hands copies to the task.
// Taken later, they could already describe another state than the one the user clicked on. Without
// a subscription or a current organisation the click is ignored.
void ServiceActivationPage::changeWebCreditOffer(const CreditOffer& offer, const std::optional<CreditOffer>& current) {
  const std::optional<QString> orgId = session_.currentOrgId();
  if (!creditSubscription_ || !orgId) return;
  const quint64 token = creditSubscriptionToken_;
  const BillingScope scope = billingScope();
  const QString org = *orgId;
  submitAction(offer.id, [this, offer, current, org, token, scope] {
    return confirmAndChangeCreditOffer(offer, current, org, token, scope);
  });
}

// Asks first, then posts the change, then reloads. The arguments are copies held by the coroutine,
// since the dialog can stay open for any length of time.
QCoro::Task<void> ServiceActivationPage::confirmAndChangeCreditOffer(CreditOffer offer,
                                                                     std::optional<CreditOffer> current, QString orgId,
                                                                     quint64 token, BillingScope scope) {
  QPointer<ServiceActivationPage> self(this);
  const bool zh = strings(this).isChinese();
  const QString title = creditChangeLabel(offer, current, zh);
  // The wording follows the effect: an upgrade is charged at once, while any other change waits
  // for the next renewal.
  const QString body =
      isCreditUpgrade(offer, current)
          ? pick(zh, u"Confirmation charges your subscription payment method immediately. Credits arrive after "
                     u"payment is confirmed.",
                 u"确认后立即从订阅绑定的支付方式扣款，不会跳转支付页面。积分以扣款确认后到账为准。")
          : pick(zh, u"Changes apply at the next renewal. Keeping your current plan undoes a scheduled change.",
                 u"变更将在下次续费时生效；保留当前方案会撤销已安排的变更。");
  const QString back = pick(zh, u"Back", u"返回");
  const QString confirm = pick(zh, u"Confirm", u"确认");
  const bool yes = co_await confirmCreditPackAction(this, title, body, back, confirm);
  // A reload, a local update or another user or organisation meanwhile ends it quietly.
  if (!yes || !self || billingScope() != scope || token != creditSubscriptionToken_) co_return;
  Json request = Json::object();
  request["offerId"] = offer.id.toStdString();
  ApiRequestOptions options;
  options.bindToSession = true;
  // Names the organisation of the click in the request itself.
  options.headers.set(kOrgHeader, orgId);
  co_await api_.post(kCreditChangePath, std::move(request), std::move(options));
  // The token no longer matters here: the change has been posted, and the reload fetches the
  // subscription whatever copy is shown.
  if (!self || billingScope() != scope) co_return;
  co_await load(true);
}

// Serves both directions: resume is true to switch renewal back on and false to turn it off. It
// takes its snapshot at the click, as changeWebCreditOffer does.
void ServiceActivationPage::cancelWebCreditRenewal(std::optional<QString> periodEnd, bool resume) {
  const std::optional<QString> orgId = session_.currentOrgId();
  if (!creditSubscription_ || !orgId) return;
  const quint64 token = creditSubscriptionToken_;
  const BillingScope scope = billingScope();
  const QString org = *orgId;
  submitAction(kRenewalKey, [this, periodEnd, resume, org, token, scope] {
    return confirmAndSwitchRenewal(periodEnd, resume, org, token, scope);
  });
}

// Confirms, posts the wanted state and then either updates the shown copy from the reply or
// reloads. A reload is the fallback whenever the reply doesn't clearly confirm the request.
QCoro::Task<void> ServiceActivationPage::confirmAndSwitchRenewal(std::optional<QString> periodEnd, bool resume,
                                                                 QString orgId, quint64 token, BillingScope scope) {
  QPointer<ServiceActivationPage> self(this);
  const bool zh = strings(this).isChinese();
  const QString title = resume ? pick(zh, u"Resume auto-renewal", u"恢复自动续费")
                               : pick(zh, u"Turn off auto-renewal", u"关闭自动续费");
  QString availability;
  // periodEnd is text already formatted for the user's language, so it goes into the sentence as
  // it is.
  if (periodEnd) {
    availability = zh ? QString::fromUtf16(u"本期剩余积分可用至 %1。").arg(*periodEnd)
                      : QString::fromUtf16(u"Remaining credits stay available until %1.").arg(*periodEnd);
  } else {
    availability = pick(zh, u"Remaining credits stay available until the end of this period.", u"本期剩余积分可用至本期结束。");
  }
  // The plus binds tighter than the conditional, so the sentence on remaining credits is added
  // only when renewal is being turned off.
  const QString body = resume ? pick(zh, u"Your payment method will be charged automatically at the end of this period.",
                                     u"恢复后，将在本期结束时自动扣款续费。")
                              : pick(zh, u"You won\u2019t be charged for the next period. ", u"关闭后，下期不会扣款。") +
                                    availability;
  const QString back = pick(zh, u"Back", u"返回");
  // The title doubles as the confirm button's text, so the button names the action instead of a
  // plain yes.
  const bool yes = co_await confirmCreditPackAction(this, title, body, back, title);
  if (!yes || !self || billingScope() != scope || token != creditSubscriptionToken_) co_return;
  Json request = Json::object();
  request["resume"] = resume;
  ApiRequestOptions options;
  options.bindToSession = true;
  options.headers.set(kOrgHeader, orgId);
  const ApiResponse reply = co_await api_.post(kCreditCancelPath, std::move(request), std::move(options));
  if (!self || billingScope() != scope) co_return;
  const bool off = !resume;
  const Json& data = reply.data;
  // The reply must repeat the state asked for. Turning renewal off sends resume false and expects
  // cancelAtPeriodEnd true; false, a missing field or a value that is not a boolean leads to the
  // reload. The type test comes before get, which throws on a wrong type.
  const bool confirmed = data.is_object() && data.contains("cancelAtPeriodEnd") &&
                         data["cancelAtPeriodEnd"].is_boolean() && data["cancelAtPeriodEnd"].get<bool>() == off;
  // The token is compared again because a load may have replaced the copy during the request. The
  // reply is then not merged into the newer copy.
  if (token == creditSubscriptionToken_ && creditSubscription_ && confirmed) {
    // The server confirmed the state asked for: the shown copy follows without a reload.
    Json copy = *creditSubscription_;
    copy["cancelAtPeriodEnd"] = off;
    // The reply calls the date currentPeriodEnd, the stored copy periodEnd. A missing or null date
    // keeps the old one.
    if (data.contains("currentPeriodEnd") && !data["currentPeriodEnd"].is_null()) {
      copy["periodEnd"] = data["currentPeriodEnd"];
    }
    setCreditSubscription(std::move(copy));
    // The body was built from a snapshot, so it must be built again to show the new state.
    rebuild();
    co_return;
  }
  co_await load();
}

// Sends the user to where the subscription is managed: the web billing page for stripe, otherwise
// the store's subscription page. Any provider other than stripe and Apple, an empty one included,
// goes to the Play Store.
void ServiceActivationPage::manageCreditSubscription() {
  const QString provider = creditSubscriptionText(creditSubscription_, "provider");
  if (provider == QLatin1String("stripe")) {
    openWebBilling();
    return;
  }
  QUrl url;
  url.setScheme(kHttps);
  if (provider == kApple) {
    url.setHost(options_.appStoreHost);
    url.setPath(QStringLiteral("/account/subscriptions"));
  } else {
    url.setHost(options_.playStoreHost);
    url.setPath(QStringLiteral("/store/account/subscriptions"));
  }
  bool opened = false;
  try {
    // The host comes from the options. An empty host, a refusal by the browser and an exception
    // all end in the same error message.
    opened = url.isValid() && !url.host().isEmpty() && openInBrowser(url);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) showSubscriptionManagementError();
}

// Describes the offer as a Google Play product and starts the purchase under the offer's id. The
// scope is taken now, so that a switch of user or organisation while the terms are open stops the
// purchase.
void ServiceActivationPage::purchaseCreditOffer(const CreditOffer& offer, std::optional<QString> replacingProductId) {
  // 1. Only an offer the store sells.
  if (!offer.storeProductId) return;
  const BillingScope scope = billingScope();
  // 2. This client's store is Google Play's.
  MobileBillingProductRoute route;
  // Makes the task below take its Google Play branch.
  route.provider = kGooglePlay;
  route.platform = QStringLiteral("android");
  route.billingPeriod = QStringLiteral("monthly");
  route.productId = *offer.storeProductId;
  route.packageId = api_.config().googlePlayPackageName();
  route.displayPrice = 0;
  route.currency = QString();
  route.status = QStringLiteral("active");
  // 3.
  submitAction(offer.id, [this, route, offer, replacingProductId, scope] {
    return acknowledgeAndPurchaseCreditOffer(route, offer, replacingProductId, scope);
  });
}

// The terms come first: without agreement no purchase is started. Afterwards the page reloads to
// pick up the result.
QCoro::Task<void> ServiceActivationPage::acknowledgeAndPurchaseCreditOffer(MobileBillingProductRoute route,
                                                                           CreditOffer offer,
                                                                           std::optional<QString> replacingProductId,
                                                                           BillingScope scope) {
  QPointer<ServiceActivationPage> self(this);
  const QString packageName = api_.config().googlePlayPackageName();
  const QString environment = environmentName(api_.config().environment());
  const bool agreed = co_await acknowledgeMobilePurchaseTerms(self.data(), api_, session_, route, packageName, true);
  if (!agreed || !self) co_return;
  const std::optional<QString> orgId = session_.currentOrgId();
  // The organisation is read after the terms were accepted, and the scope must still be that of
  // the click, so the purchase isn't booked to an organisation the user switched to meanwhile.
  if (!orgId || billingScope() != scope) co_return;
  const QString accountId = *orgId;
  if (route.provider == kApple) {
    const bool monthlyOnly = true;
    co_await mobilePurchaser().purchaseAppleSubscription(accountId, route.productId, monthlyOnly, replacingProductId);
  } else {
    co_await mobilePurchaser().purchaseGooglePlaySubscription(accountId, environment, route.packageId, route.productId,
                                                              offer.storeBasePlanId, replacingProductId);
  }
  // The store's purchase flow may outlast the page, and there is then nothing to reload.
  if (!self) co_return;
  co_await load(true);
}

}  // namespace vorlix
