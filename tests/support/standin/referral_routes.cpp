#include "tests/support/standin/referral_routes.h"

#include <QColor>
#include <QSize>

#include "tests/support/standin/image_routes.h"

namespace vorlix::test {

namespace {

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
    case StandInPosterDesignReply::designList:
      return StandInReply::json({{"design", StandInJson::array({poster.design})}});
  }
  return StandInReply::error(500, QStringLiteral("internal_error"));
}

StandInReply asset(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const auto& assets = referralPoster(state).assets;
  const auto it = assets.find(request.pathParameter(QStringLiteral("name")));
  if (it == assets.end()) return StandInReply::error(404, QStringLiteral("not_found"));
  return StandInReply::bytes(it->second.bytes, it->second.contentType);
}

}  // namespace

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

StandInReferralPoster& referralPoster(StandInPlatformState& state) { return state.feature<StandInReferralPoster>(); }

void registerReferralRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/marketing/poster-design"),
               [s](const StandInRequest& r) { return design(*s, r); });
  server.route("GET", QStringLiteral("/api/marketing/poster-assets/{name}"),
               [s](const StandInRequest& r) { return asset(*s, r); });
}

// ---- the referral summary ----

StandInReferralSummary& referralSummary(StandInPlatformState& state) { return state.feature<StandInReferralSummary>(); }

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
    return StandInReply::json(body);
  });
}

}  // namespace vorlix::test
