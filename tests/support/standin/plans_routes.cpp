#include "tests/support/standin/plans_routes.h"

#include "tests/support/standin/billing_routes.h"

namespace vorlix::test {

// Defined in the credit-pack half below; declared here, outside the unnamed namespace, so that
// registerPlansRoutes can call it before its definition.
void registerCreditPackRoutes(StandInServer& server, StandInPlatformState& state);

namespace {

// UTC text with milliseconds, so the value doesn't depend on the time zone of the machine that
// runs the tests.
StandInJson iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

// A value that is null or of another type reads as empty text, so callers can look a field up with
// a null default and need no type check of their own.
QString textOf(const StandInJson& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// The organisation the request is about, or a refusal.
StandInOrganization* callerOrganization(StandInPlatformState& state, const StandInRequest& request,
                                        std::optional<StandInReply>* refusal) {
  // The function returns null exactly when it has filled *refusal, which is why handlers
  // dereference the optional without a check once they see null. Authentication comes first, so a
  // bad token gives 401 before the header is looked at.
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) {
    *refusal = *caller.refusal;
    return nullptr;
  }
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  StandInOrganization* org = nullptr;
  // A named organisation must have the caller as a member. A header of spaces only counts as
  // absent and falls back to the personal organisation.
  if (!requested.isEmpty()) {
    if (!state.isMember(caller.account->id, requested)) {
      *refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                     QStringLiteral("Not a member of this organization"));
      return nullptr;
    }
    org = state.organizationById(requested);
  } else {
    org = state.personalOrganizationOf(caller.account->id);
  }
  // Null here means that the caller has no personal organisation, or that a membership names an
  // organisation the state doesn't hold.
  if (!org) *refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
  return org;
}

// Scans in order, so the first plan with the key wins, and entries that aren't objects are
// skipped. The result points into `catalog`, so that catalog must stay unchanged while the plan is
// in use.
const StandInJson* planByKey(const StandInJson& catalog, const QString& key) {
  if (!catalog.is_array()) return nullptr;
  for (const StandInJson& plan : catalog) {
    if (plan.is_object() && textOf(plan.value("key", StandInJson())) == key) return &plan;
  }
  return nullptr;
}

// A missing or non-numeric fee counts as 0, which the handlers below treat as free: activation
// asks for no payment and checkout refuses the plan.
double feeOf(const StandInJson& plan) {
  const StandInJson fee = plan.value("base_fee_usd", StandInJson());
  return fee.is_number() ? fee.get<double>() : 0;
}

// Takes the first non-empty name in this order, camel case before snake case, and ends at the key;
// a plan with nothing but the key "pro" is shown as "pro".
QString nameOf(const StandInJson& plan) {
  for (const char* key : {"marketingName", "marketing_name", "name", "key"}) {
    const QString name = textOf(plan.value(key, StandInJson()));
    if (!name.isEmpty()) return name;
  }
  return {};
}

// Puts the organisation on the plan: its billing record and its stand-in plan.
void activate(StandInPlatformState& state, const QString& orgId, const StandInJson& plan, const char* source,
              bool autoRenew) {
  StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, orgId);
  const QString key = textOf(plan["key"]);
  const QString name = nameOf(plan);
  // Catalog plans use snake case and the billing record camel case, so the fields are mapped one
  // by one. For "pro" this gives baseFeeUsd 20 and displayPrice 20; a plan without
  // "billing_period" becomes a monthly one.
  billing.plan = {{"key", key.toStdString()}, {"name", name.toStdString()}, {"marketingName", name.toStdString()},
                  {"baseFeeUsd", feeOf(plan)}, {"billingPeriod", plan.value("billing_period", "month")},
                  {"displayPrice", feeOf(plan)}, {"displayCurrency", "USD"}};
  // The period end is counted from the state's clock, so a test that controls the clock controls
  // this date too.
  billing.subscription = {{"status", "active"}, {"source", source}, {"autoRenew", autoRenew},
                          {"currentPeriodEnd", iso(state.now().addDays(30))}};
  billing.deniedReason.clear();
  StandInPlan next;
  // setPlan replaces the whole entry, so the present plan is copied first; fields not set below,
  // such as hasModelPackageAccess, would otherwise fall back to their defaults.
  if (const StandInPlan* existing = state.planFor(orgId)) next = *existing;
  next.orgId = orgId;
  next.planKey = key;
  next.marketingName = name;
  // Menus already set up are kept, even when some are off; the full set is filled in only when
  // there are none.
  if (!next.menus.is_object() || next.menus.empty()) next.menus = StandInPlan::allMenus(true);
  next.hasActiveSubscription = true;
  next.deniedReason.clear();
  state.setPlan(std::move(next));
}

StandInReply listPlans(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  auto& data = state.feature<StandInPlansData>();
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, org->id);
  // The body is built before the hold check, so a held reply carries the plan as it was at request
  // time: an activation between load and release doesn't show up in it.
  StandInJson body = {
      {"plans", data.catalogFor(org->id)},
      {"current",
       {{"plan", billing.plan},
        {"subscription", billing.subscription},
        {"deniedReason", billing.deniedReason.isEmpty() ? StandInJson(nullptr)
                                                        : StandInJson(billing.deniedReason.toStdString())}}},
      {"modelNameLabels", data.modelNameLabels},
  };
  // Each held load uses up one count. With holdNextLoads at 2, the next two loads are queued and
  // the third is answered at once.
  if (data.holdNextLoads <= 0) return StandInReply::json(body);
  --data.holdNextLoads;
  StandInPlansData::Held held{std::make_shared<StandInStreamChannel>(), QByteArray::fromStdString(body.dump())};
  data.held_.push_back(held);
  // The reply starts without data and shares its channel with the queue entry, through which
  // releaseHeld later sends the body and ends the reply.
  return StandInReply::chunked({}, 200, "application/json").withChannel(held.channel);
}

StandInReply activatePlan(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  const StandInJson& body = request.json;
  // The type is checked before the lookup, so a malformed request gives 400 and a well-formed but
  // unknown key gives 404.
  if (!body.is_object() || !body.contains("plan") || !body["plan"].is_string()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("plan must be a text"));
  }
  const StandInJson* plan = planByKey(state.feature<StandInPlansData>().catalogFor(org->id), jsonToQString(body["plan"]));
  if (!plan) return StandInReply::error(404, QStringLiteral("plan_not_found"), QStringLiteral("Unknown plan"));
  // This check must precede the fee check: "enterprise" has a fee of 0 and would otherwise be
  // activated as a free plan. A plan without "self_service" passes, since null isn't equal to
  // false.
  if (plan->value("self_service", StandInJson()) == StandInJson(false)) {
    return StandInReply::error(403, QStringLiteral("plan_not_self_service"), QStringLiteral("Contact sales for this plan"));
  }
  // "starter" at 0 goes on, while "pro" at 20 USD stops here with 402 and has to go through
  // subscriptionCheckout.
  if (feeOf(*plan) > 0) {
    return StandInReply::error(402, QStringLiteral("plan_checkout_required"), QStringLiteral("This plan needs checkout"));
  }
  // Renewal is on unless the body holds an explicit false; a missing or null field leaves it on.
  const bool autoRenew = !(body.contains("autoRenew") && body["autoRenew"] == StandInJson(false));
  activate(state, org->id, *plan, "self_service", autoRenew);
  return StandInReply::json({{"ok", true}, {"plan", textOf((*plan)["key"]).toStdString()}});
}

StandInReply subscriptionCheckout(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  auto& data = state.feature<StandInPlansData>();
  const StandInJson& body = request.json;
  if (!body.is_object() || !body.contains("plan") || !body["plan"].is_string()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("plan must be a text"));
  }
  const StandInJson* plan = planByKey(data.catalogFor(org->id), jsonToQString(body["plan"]));
  if (!plan) return StandInReply::error(404, QStringLiteral("plan_not_found"), QStringLiteral("Unknown plan"));
  // Both conditions are needed. In the demo catalog only "pro" meets them: "team" costs 99 but has
  // no "stripe_ready", and "starter" has neither the flag nor a fee.
  if (plan->value("stripe_ready", StandInJson()) != StandInJson(true) || feeOf(*plan) <= 0) {
    return StandInReply::error(409, QStringLiteral("plan_not_purchasable"), QStringLiteral("This plan cannot be bought here"));
  }
  StandInPlanCheckout started;
  started.orgId = org->id;
  started.plan = textOf((*plan)["key"]);
  // The number is taken before the checkout is stored, so the first page ends in cs_plan_1 and the
  // second in cs_plan_2.
  started.url = QStringLiteral("https://%1/subscribe/cs_plan_%2").arg(data.checkoutHost).arg(data.checkouts.size() + 1);
  data.checkouts.push_back(started);
  // With the switch off, the checkout is only recorded and the current plan stays, which lets a
  // test look at a purchase that is still unpaid.
  if (data.checkoutActivatesAtOnce) activate(state, org->id, *plan, "stripe_auto", true);
  return StandInReply::json({{"url", started.url.toStdString()}});
}

}  // namespace

StandInPlansData::StandInPlansData() : catalog(demoCatalog()), modelNameLabels(demoModelNameLabels()) {}

// An organisation's own catalog replaces the shared one and isn't merged with it, so an empty
// array there means no plans at all. The reference leads into this object and must not outlive it.
const StandInJson& StandInPlansData::catalogFor(const QString& orgId) const {
  const auto it = catalogs.find(orgId);
  return it == catalogs.end() ? catalog : it->second;
}

bool StandInPlansData::releaseHeld() {
  if (held_.empty()) return false;
  // The entry is copied out and removed before sending, so heldCount has already dropped when the
  // client gets the body. The copied shared pointer keeps the channel alive until finish.
  Held held = held_.front();
  held_.pop_front();
  held.channel->sendChunk(held.body);
  held.channel->finish();
  return true;
}

// Between them the plans reach the different outcomes of activation: "starter" succeeds, "pro" and
// "team" give 402, "enterprise" gives 403. Changing a fee or flag here moves a plan to another
// outcome and affects tests that rely on it.
StandInJson StandInPlansData::demoCatalog() {
  return StandInJson::parse(R"([
    {"key": "starter", "marketingName": "Starter", "marketingDescription": "Try the assistant on your own.",
     "base_fee_usd": 0, "billing_period": "month", "self_service": true,
     "entitlements": [
       {"feature_key": "models.allowed_types", "value_json": ["chat", "image"]},
       {"feature_key": "models.allowed_names", "value_json": ["vorlix-chat-1"]},
       {"feature_key": "agents.max_agents", "value_json": 1},
       {"feature_key": "api_keys.max_keys", "value_json": 1}]},
    {"key": "pro", "marketingName": "Pro", "marketingDescription": "More models, agents and storage.",
     "base_fee_usd": 20, "billing_period": "month", "self_service": true, "stripe_ready": true,
     "entitlements": {"models.allowed_names": ["vorlix-chat-1", "vorlix-chat-2", "vorlix-image-1"],
                      "resources.compute_credits_usd_limit": 20, "resources.s3_storage_gb_limit": 10,
                      "resources.ebs_storage_gb_limit": 5, "agents.max_agents": 5, "api.access_enabled": true,
                      "rate_limit.text_rpm": 60}},
    {"key": "team", "marketingName": "Team", "base_fee_usd": 99, "billing_period": "month", "self_service": true},
    {"key": "enterprise", "marketingName": "Enterprise", "base_fee_usd": 0, "billing_period": "year",
     "self_service": false}
  ])");
}

StandInJson StandInPlansData::demoModelNameLabels() {
  return {{"vorlix-chat-1", "Vorlix Chat"}, {"vorlix-chat-2", "Vorlix Chat Pro"}, {"vorlix-image-1", "Vorlix Image"}};
}

void registerPlansRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep a raw pointer to the state, so it must outlive the routes registered on the
  // server.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/plans"), [s](const StandInRequest& r) { return listPlans(*s, r); });
  server.route("POST", QStringLiteral("/api/plans"), [s](const StandInRequest& r) { return activatePlan(*s, r); });
  server.route("POST", QStringLiteral("/api/billing/subscription/checkout"),
               [s](const StandInRequest& r) { return subscriptionCheckout(*s, r); });
  registerCreditPackRoutes(server, state);
}

}  // namespace vorlix::test

// --- credit-pack subscriptions ---------------------------------------------------------------

namespace vorlix::test {

namespace {

// Matches as planByKey does: the first hit wins, and the pointer leads into `offers`, which the
// handlers leave untouched while they use it.
const StandInJson* creditOfferById(const StandInJson& offers, const QString& id) {
  if (!offers.is_array()) return nullptr;
  for (const StandInJson& offer : offers) {
    if (offer.is_object() && textOf(offer.value("id", StandInJson())) == id) return &offer;
  }
  return nullptr;
}

// The organisation named by "x-org-id" (required), or a refusal.
StandInOrganization* headerOrganization(StandInPlatformState& state, const StandInRequest& request,
                                        std::optional<StandInReply>* refusal) {
  // There is no fallback to the personal organisation here. The caller is still authenticated
  // first, so a request lacking both token and header gets 401, not 400.
  if (QString::fromUtf8(request.header("x-org-id")).trimmed().isEmpty()) {
    StandInCaller caller = authenticateCaller(state, request);
    *refusal = caller ? StandInReply::error(400, QStringLiteral("org_required"), QStringLiteral("x-org-id is required"))
                      : *caller.refusal;
    return nullptr;
  }
  return callerOrganization(state, request, refusal);
}

StandInReply creditCatalog(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  // account() adds an entry on first use, so an organisation that was never set up answers with a
  // null subscription, no offers and canManage true.
  const StandInCreditPackAccount& account = state.feature<StandInCreditPackData>().account(org->id);
  if (!account.rawReply.is_null()) return StandInReply::json(account.rawReply);
  return StandInReply::json(
      {{"subscription", account.subscription}, {"offers", account.offers}, {"canManage", account.canManage}});
}

// Empty text stands for a missing or non-text id. The callers look it up like another id, so such
// a request normally ends as 404 rather than 400.
QString offerIdOf(const StandInRequest& request) {
  const StandInJson& body = request.json;
  if (!body.is_object() || !body.contains("offerId") || !body["offerId"].is_string()) return {};
  return jsonToQString(body["offerId"]);
}

StandInReply creditCheckout(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  auto& data = state.feature<StandInCreditPackData>();
  // Logged before the offer is checked, so a test can also see requests that are then refused with
  // 404 or 409.
  data.requests.push_back({org->id, QStringLiteral("checkout"), request.json});
  StandInCreditPackAccount& account = data.account(org->id);
  const StandInJson* offer = creditOfferById(account.offers, offerIdOf(request));
  if (!offer) return StandInReply::error(404, QStringLiteral("offer_not_found"), QStringLiteral("Unknown offer"));
  // Only an explicit true passes, so an offer without "enabled" counts as not sold.
  if (offer->value("enabled", StandInJson()) != StandInJson(true)) {
    return StandInReply::error(409, QStringLiteral("offer_disabled"), QStringLiteral("This offer is not sold now"));
  }
  // A subscriber moves between offers through creditChange, so a second checkout is refused while
  // a subscription object exists.
  if (account.subscription.is_object()) {
    return StandInReply::error(409, QStringLiteral("subscription_exists"), QStringLiteral("Already subscribed"));
  }
  // The number counts logged requests of every kind and organisation, this one included: a
  // checkout that follows a single change request ends in cs_2.
  const QString url = data.checkoutUrl.isEmpty()
                          ? QStringLiteral("https://%1/credit-pack/cs_%2").arg(data.checkoutHost).arg(data.requests.size())
                          : data.checkoutUrl;
  if (data.checkoutSubscribesAtOnce) {
    // The demo subscription supplies the status and period end, then the offer and its credits are
    // replaced. Buying "credits-2000" leaves 2000 credits remaining instead of the demo's 640.
    StandInJson subscription = StandInCreditPackData::demoSubscription(state.now());
    subscription["offerId"] = (*offer)["id"];
    subscription["creditsRemaining"] = offer->value("creditsPerPeriod", StandInJson(0));
    account.subscription = subscription;
  }
  return StandInReply::json({{"url", url.toStdString()}});
}

StandInReply creditChange(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = headerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  auto& data = state.feature<StandInCreditPackData>();
  data.requests.push_back({org->id, QStringLiteral("change"), request.json});
  StandInCreditPackAccount& account = data.account(org->id);
  const QString offerId = offerIdOf(request);
  if (!creditOfferById(account.offers, offerId)) {
    return StandInReply::error(404, QStringLiteral("offer_not_found"), QStringLiteral("Unknown offer"));
  }
  if (!account.subscription.is_object()) {
    return StandInReply::error(409, QStringLiteral("subscription_missing"), QStringLiteral("No credit subscription"));
  }
  // On "credits-1000", asking for "credits-2000" sets pendingOfferId, and asking for
  // "credits-1000" afterwards removes it. The active offerId and the remaining credits aren't
  // touched in either case.
  if (textOf(account.subscription.value("offerId", StandInJson())) == offerId) {
    account.subscription.erase("pendingOfferId");
  } else {
    account.subscription["pendingOfferId"] = offerId.toStdString();
  }
  return StandInReply::json({{"ok", true}});
}

StandInReply creditCancel(StandInPlatformState& state, const StandInRequest& request) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = headerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  auto& data = state.feature<StandInCreditPackData>();
  data.requests.push_back({org->id, QStringLiteral("cancel"), request.json});
  StandInCreditPackAccount& account = data.account(org->id);
  const StandInJson& body = request.json;
  if (!body.is_object() || !body.contains("resume") || !body["resume"].is_boolean()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("resume must be a boolean"));
  }
  if (!account.subscription.is_object()) {
    return StandInReply::error(409, QStringLiteral("subscription_missing"), QStringLiteral("No credit subscription"));
  }
  // The request says whether to resume while the record stores the cancellation, so the flag is
  // inverted: resume false sets cancelAtPeriodEnd to true. The subscription stays in place either
  // way.
  const bool off = !body["resume"].get<bool>();
  account.subscription["cancelAtPeriodEnd"] = off;
  if (!data.cancelRepliesWithState) return StandInReply::json(StandInJson::object());
  return StandInReply::json(
      {{"cancelAtPeriodEnd", off}, {"currentPeriodEnd", account.subscription.value("currentPeriodEnd", StandInJson())}});
}

// Both routes share this handler, so the method is passed in to tell the log entries apart. The
// body is recorded unchecked.
StandInReply purchaseTerms(StandInPlatformState& state, const StandInRequest& request, const char* method) {
  std::optional<StandInReply> refusal;
  StandInOrganization* org = callerOrganization(state, request, &refusal);
  if (!org) return *refusal;
  state.feature<StandInCreditPackData>().requests.push_back(
      {org->id, QLatin1String(method) + QStringLiteral(" terms"), request.json});
  return StandInReply::json({{"ok", true}});
}

}  // namespace

void registerCreditPackRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/billing/credit-pack-subscription"),
               [s](const StandInRequest& r) { return creditCatalog(*s, r); });
  server.route("POST", QStringLiteral("/api/billing/credit-pack-subscription/checkout"),
               [s](const StandInRequest& r) { return creditCheckout(*s, r); });
  server.route("POST", QStringLiteral("/api/billing/credit-pack-subscription/change"),
               [s](const StandInRequest& r) { return creditChange(*s, r); });
  server.route("POST", QStringLiteral("/api/billing/credit-pack-subscription/cancel"),
               [s](const StandInRequest& r) { return creditCancel(*s, r); });
  server.route("PUT", QStringLiteral("/api/billing/mobile/purchase-terms"),
               [s](const StandInRequest& r) { return purchaseTerms(*s, r, "PUT"); });
  server.route("POST", QStringLiteral("/api/billing/mobile/purchase-terms"),
               [s](const StandInRequest& r) { return purchaseTerms(*s, r, "POST"); });
}

// The upgrade figures of "credits-2000" are its differences from "credits-1000", the demo
// subscriber's offer: 19.5 - 9.9 = 9.6 USD and 2000 - 1000 = 1000 credits. They need adjusting
// when either price changes. "credits-5000" is disabled, so its checkout reaches the
// "offer_disabled" reply.
StandInJson StandInCreditPackData::demoOffers() {
  return StandInJson::parse(R"([
    {"id": "credits-500", "creditsPerPeriod": 500, "enabled": true, "amountUsd": 4.9},
    {"id": "credits-1000", "creditsPerPeriod": 1000, "enabled": true, "amountUsd": 9.9, "bonusPct": 5},
    {"id": "credits-2000", "creditsPerPeriod": 2000, "enabled": true, "amountUsd": 19.5, "bonusPct": 10,
     "singleBonusPct": 5, "upgradeChargeUsd": 9.6, "upgradeCredits": 1000},
    {"id": "credits-5000", "creditsPerPeriod": 5000, "enabled": false, "amountUsd": 45, "bonusPct": 20}
  ])");
}

// The offerId has to be one of demoOffers for the subscription to match an offer. Of that offer's
// 1000 credits 640 remain, so 360 count as used.
StandInJson StandInCreditPackData::demoSubscription(const QDateTime& now) {
  return {{"status", "active"},
          {"cancelAtPeriodEnd", false},
          {"currentPeriodEnd", iso(now.addDays(18))},
          {"offerId", "credits-1000"},
          {"creditsRemaining", 640}};
}

void seedDemoCreditPackSubscription(StandInPlatformState& state, const QString& accountId) {
  for (const StandInOrganization& org : state.organizations) {
    // Both slug and membership must match, so the call does nothing for an account outside that
    // organisation. Offers and a subscription already there are overwritten.
    if (org.slug != QLatin1String("credit-studio") || !state.isMember(accountId, org.id)) continue;
    StandInCreditPackAccount& account = state.feature<StandInCreditPackData>().account(org.id);
    account.offers = StandInCreditPackData::demoOffers();
    account.subscription = StandInCreditPackData::demoSubscription(state.now());
    account.canManage = true;
  }
}

}  // namespace vorlix::test
