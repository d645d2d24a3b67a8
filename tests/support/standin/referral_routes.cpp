#include "tests/support/standin/referral_routes.h"

#include <algorithm>

#include <QColor>
#include <QDateTime>
#include <QSize>

#include "tests/support/standin/image_routes.h"

namespace vorlix::test {

namespace {

// Dereferencing the refusal relies on authenticateCaller setting it whenever it leaves the account
// null. The check runs before the switch, so a scripted server error is seen only by a signed-in
// caller.
StandInReply design(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const StandInReferralPoster& poster = referralPoster(state);
  switch (poster.designReply) {
    case StandInPosterDesignReply::published:
      return StandInReply::json({{"design", poster.design}});
    case StandInPosterDesignReply::serverError:
      return StandInReply::error(500, QStringLiteral("internal_error"));
    case StandInPosterDesignReply::withoutDesign:
      return StandInReply::json({{"published", false}});
    // Same key as a normal answer, but holding a one-item list, so a client can be tested against
    // a wrong type. The explicit array() keeps the braces from being read any other way.
    case StandInPosterDesignReply::designList:
      return StandInReply::json({{"design", StandInJson::array({poster.design})}});
  }
  // Reached only if designReply holds a value outside the enumerators, since each case returns.
  return StandInReply::error(500, QStringLiteral("internal_error"));
}

// The lookup uses the name exactly as the map key, and the content type comes from the stored
// asset rather than from an extension. That is how "mark" can be served as SVG.
StandInReply asset(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const auto& assets = referralPoster(state).assets;
  const auto it = assets.find(request.pathParameter(QStringLiteral("name")));
  if (it == assets.end()) return StandInReply::error(404, QStringLiteral("not_found"));
  return StandInReply::bytes(it->second.bytes, it->second.contentType);
}

}  // namespace

// Some elements carry only an id, while "badge" is spelled out in full. The last segment of its
// assetUrl must stay a key of seededAssets(), and the children of "story" must stay ids from the
// elements list. The positions fit together: the QR code at x 260 and width 560 is centred on the
// 1080 canvas (260 + 280 = 540), and "story" ends at y 616 (236 + 380), above the code at 660.
StandInJson StandInReferralPoster::seededDesign() {
  return {
      {"width", 1080},
      {"height", 1440},
      {"background", {{"mode", "gradient"}, {"gradientFrom", "#1E1B4B"}, {"gradientTo", "#831843"}}},
      {"elements",
       StandInJson::array({
           {{"id", "logo"}},
           {{"id", "brand-name"}},
           {{"id", "badge"},
            {"type", "image"},
            {"role", "custom"},
            {"x", 880},
            {"y", 60},
            {"width", 140},
            {"height", 140},
            {"objectFit", "contain"},
            {"assetUrl", "/api/marketing/poster-assets/badge.png"}},
           {{"id", "offer"}},
           {{"id", "headline"}, {"content", {{"zh", "{{headline}}"}, {"en", "{{headline}}"}}}},
           {{"id", "description"}},
           {{"id", "qr-code"}, {"y", 660}, {"width", 560}, {"height", 560}, {"x", 260}},
           {{"id", "call-to-action"}, {"width", 584}, {"textAlign", "left"}},
           {{"id", "scan-hint"}},
           {{"id", "url"}},
       })},
      {"layoutGroups",
       StandInJson::array({{{"id", "story"},
                            {"direction", "column"},
                            {"x", 424},
                            {"y", 236},
                            {"width", 600},
                            {"height", 380},
                            {"gap", 16},
                            {"paddingY", 12},
                            {"alignItems", "start"},
                            {"children", StandInJson::array({{{"type", "element"}, {"id", "headline"}},
                                                             {{"type", "element"}, {"id", "description"}},
                                                             {{"type", "element"}, {"id", "call-to-action"}}})}}})},
  };
}

std::map<QString, StandInPosterAsset> StandInReferralPoster::seededAssets() {
  return {
      {QStringLiteral("badge.png"),
       {encodeStandInImage(solidStandInImage(QSize(96, 96), QColor(0xf5, 0x9e, 0x0b)), "png"), "image/png"}},
      {QStringLiteral("mark"), {solidStandInSvg(QSize(120, 80), QColor(0x22, 0xc5, 0x5e)), "image/svg+xml"}},
  };
}

// The first call creates the slot with the seeded defaults, and later calls return the same
// object. A test may therefore adjust it before or between requests.
StandInReferralPoster& referralPoster(StandInPlatformState& state) { return state.feature<StandInReferralPoster>(); }

// The handlers keep a pointer to the state, so it must outlive their last call.
void registerReferralRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/marketing/poster-design"),
               [s](const StandInRequest& r) { return design(*s, r); });
  server.route("GET", QStringLiteral("/api/marketing/poster-assets/{name}"),
               [s](const StandInRequest& r) { return asset(*s, r); });
}

// ---- the referral summary ----

StandInReferralSummary& referralSummary(StandInPlatformState& state) { return state.feature<StandInReferralSummary>(); }

// Builds the same list on every run, because all values derive from the index and a fixed UTC
// start. A count of zero or less gives an empty array.
StandInJson StandInReferralSummary::seededInvites(int count) {
  // The modulus below must match the length of this table. Two statuses appear twice, so that
  // their points can differ by index.
  static const char* const statuses[] = {"signed_up", "checkout_started", "reward_pending", "rewarded",
                                         "refunded", "rejected", "reward_pending", "rewarded"};
  StandInJson out = StandInJson::array();
  const QDateTime base(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
  for (int i = 0; i < count; ++i) {
    const std::string status = statuses[i % 8];
    // Unpaid statuses get null dates. For paid ones, payment falls two days after signup and the
    // reward thirty days after that: index 2 signs up on 7 January, pays on 9 January and has its
    // reward available on 8 February.
    const bool paid = status != "signed_up" && status != "checkout_started";
    // Every fifth invite has a null maskedEmail, starting at index 4. The pending points test
    // groups as (reward_pending and i % 3), so index 2 has 100 pending points while index 6, also
    // reward_pending, has 0.
    StandInJson invite = {
        {"id", QStringLiteral("invite-%1").arg(i + 1).toStdString()},
        {"status", status},
        {"signupAt", base.addDays(i).toString(Qt::ISODate).toStdString()},
        {"paidAt", paid ? StandInJson(base.addDays(i + 2).toString(Qt::ISODate).toStdString()) : StandInJson(nullptr)},
        {"rewardAvailableAt",
         paid ? StandInJson(base.addDays(i + 32).toString(Qt::ISODate).toStdString()) : StandInJson(nullptr)},
        {"referredOrg", {{"maskedId", QStringLiteral("org_***%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString()}}},
        {"referredUser",
         {{"maskedId", QStringLiteral("usr_***%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString()},
          {"maskedEmail", i % 5 == 4 ? StandInJson(nullptr)
                                     : StandInJson(QStringLiteral("fr***%1@example.com").arg(i + 1).toStdString())}}},
        {"points",
         {{"available", status == "rewarded" ? 200 : 0}, {"pending", status == "reward_pending" && i % 3 ? 100 : 0}}},
    };
    out.push_back(std::move(invite));
  }
  return out;
}

void registerReferralSummaryRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/referral/me"), [s](const StandInRequest& request) {
    StandInCaller caller = authenticateCaller(*s, request);
    if (!caller) return *caller.refusal;
    const StandInReferralSummary& summary = referralSummary(*s);
    StandInJson body = StandInJson::object();
    if (summary.referralUrl) body["referralUrl"] = summary.referralUrl->toStdString();
    if (summary.legacyReferralUrl) body["referral_url"] = summary.legacyReferralUrl->toStdString();
    body["referrals"] = StandInJson::array();
    body["program"] = {{"id", "program-demo"},
                       {"referredOffer", {{"type", "percent_off"}, {"value", summary.offerPercent}}},
                       {"referrerReward", {{"type", "percent"}, {"value", summary.rewardPercent}}}};
    body["referralCode"] = {{"id", summary.codeId.toStdString()}, {"code", summary.code.toStdString()}};
    body["points"] = {{"available", summary.available},
                      {"pending", summary.pending},
                      {"lifetimeRedeemed", summary.lifetimeRedeemed}};
    // isReached is sent as set and isn't worked out from the amounts, so a test that changes one
    // must change the other. Without a limit both limitUsd and remainingUsd are null. With the
    // defaults 100 - 12.5 leaves 87.5, and usage above the limit reports 0 rather than a negative
    // amount.
    StandInJson cap = {{"usedUsd", summary.capUsedUsd}, {"isReached", summary.capReached}};
    cap["limitUsd"] = summary.capLimitUsd ? StandInJson(*summary.capLimitUsd) : StandInJson(nullptr);
    cap["remainingUsd"] = summary.capLimitUsd ? StandInJson(std::max(0.0, *summary.capLimitUsd - summary.capUsedUsd))
                                              : StandInJson(nullptr);
    body["cap"] = cap;
    bool ok = false;
    // A missing or unreadable page converts to 0 and is raised to 1. The flag is overwritten by
    // the next conversion, which is the one tested.
    const int page = std::max(1, request.queryValue(QStringLiteral("page")).toInt(&ok));
    int pageSize = request.queryValue(QStringLiteral("pageSize")).toInt(&ok);
    if (!ok || pageSize < 1) pageSize = 20;
    const int total = int(summary.invites.size());
    StandInJson invites = StandInJson::array();
    // With 45 invites and a page size of 20, page 3 covers indexes 40 to 44. Page 4 starts at 60,
    // past the end, so the list is empty while the page number is still echoed.
    for (int i = (page - 1) * pageSize; i < std::min(total, page * pageSize); ++i) invites.push_back(summary.invites[i]);
    body["invites"] = invites;
    // Rounds up: (45 + 19) / 20 gives 3 pages, and no invites still count as one page. The
    // override changes only the reported number, not which invites are sent.
    const qint64 pages = summary.reportedTotalPages.value_or(std::max(1, (total + pageSize - 1) / pageSize));
    body["invitesPagination"] = {{"page", page}, {"pageSize", pageSize}, {"total", total}, {"totalPages", pages}};
    return StandInReply::json(body);
  });
  server.route("POST", QStringLiteral("/api/referral/redeem"), [s](const StandInRequest& request) {
    StandInCaller caller = authenticateCaller(*s, request);
    if (!caller) return *caller.refusal;
    StandInReferralSummary& summary = referralSummary(*s);
    const QString key = QString::fromUtf8(request.header("idempotency-key"));
    // Logged before the replay and balance checks, so refused and keyless requests from a
    // signed-in caller also leave an entry, an empty one when there is no key.
    summary.redeemKeys.push_back(key);
    if (!key.isEmpty()) {
      auto seen = summary.redemptions.find(key);
      if (seen != summary.redemptions.end()) {
        // Works on a copy, so the stored reply keeps idempotent false. The replay ignores the
        // points in the new request and leaves the balances alone.
        StandInJson again = seen->second;
        again["redemption"]["idempotent"] = true;
        return StandInReply::json(again);
      }
    }
    const StandInJson points = request.json.is_object() ? request.json.value("points", StandInJson()) : StandInJson();
    // A body that isn't an object, a missing value or a fraction counts as 0 and so takes the same
    // 409 as asking for too much.
    const qint64 wanted = points.is_number_integer() ? points.get<qint64>() : 0;
    if (wanted < 1 || wanted > summary.available) {
      return StandInReply::json({{"error", {{"code", "referral_redeem_no_available_points"}}}}, 409);
    }
    // Redeeming 200 of the default 1200 leaves 1000 available, raises lifetimeRedeemed from 500 to
    // 700 and reports a credit of 2 dollars.
    summary.available -= wanted;
    summary.lifetimeRedeemed += wanted;
    const StandInJson reply = {{"redemption",
                                {{"points", wanted},
                                 {"creditAmountUsd", double(wanted) / 100},
                                 {"creditsPerUsd", 100},
                                 {"transactionId", QStringLiteral("txn-%1").arg(summary.redemptions.size() + 1).toStdString()},
                                 {"idempotent", false}}}};
    // Only successes are stored, so a key whose request was refused can be tried again and
    // succeed.
    if (!key.isEmpty()) summary.redemptions[key] = reply;
    return StandInReply::json(reply);
  });
}

}  // namespace vorlix::test
