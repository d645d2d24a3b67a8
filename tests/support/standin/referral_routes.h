#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// How GET "/api/marketing/poster-design" answers.
enum class StandInPosterDesignReply {
  published,      // {"design": <design>}
  serverError,    // 500 {"error": "internal_error"}
  withoutDesign,  // 200 {"published": false}
  designList,     // 200 {"design": [<design>]}
};

struct StandInPosterAsset {
  QByteArray bytes;
  QByteArray contentType;
};

// The promotion poster the platform publishes and the images it names. Tests change the
// design, the reply's shape and the assets before a run.
struct StandInReferralPoster {
  StandInPosterDesignReply designReply = StandInPosterDesignReply::published;
  StandInJson design = seededDesign();
  // Served under "/api/marketing/poster-assets/<name>"; other names answer 404.
  std::map<QString, StandInPosterAsset> assets = seededAssets();

  // A column group ("story") of the headline, the description and the call to action; the
  // default offer, shown only with an offer; an image element "badge" of "badge.png"; and the
  // default logo and QR code, whose icon is the packaged brand logo.
  static StandInJson seededDesign();
  // "badge.png": a 96 x 96 PNG (#f59e0b); "mark": a 120 x 80 SVG (#22c55e), served as
  // "image/svg+xml" under a name without ".svg".
  static std::map<QString, StandInPosterAsset> seededAssets();
};

StandInReferralPoster& referralPoster(StandInPlatformState& state);

// GET "/api/marketing/poster-design" and GET "/api/marketing/poster-assets/{name}", both for a
// signed-in caller.
void registerReferralRoutes(StandInServer& server, StandInPlatformState& state);

// The signed-in user's referral summary: the link printed on the conversation share image.
struct StandInReferralSummary {
  // "referralUrl" of GET "/api/referral/me"; none: the key is left out.
  std::optional<QString> referralUrl = QStringLiteral("https://vorlix.local/invite/DEMO2026");
  // Also sent as "referral_url" when set.
  std::optional<QString> legacyReferralUrl;
};

StandInReferralSummary& referralSummary(StandInPlatformState& state);

// GET "/api/referral/me" ("page", "pageSize") for a signed-in caller.
void registerReferralSummaryRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
