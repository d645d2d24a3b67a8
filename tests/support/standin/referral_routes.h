#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>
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

// The signed-in user's referral summary: the link printed on the conversation share image, and
// the seeded demo programme of the rewards page.
struct StandInReferralSummary {
  // "referralUrl" of GET "/api/referral/me"; none: the key is left out.
  std::optional<QString> referralUrl = QStringLiteral("https://vorlix.local/invite/DEMO2026");
  // Also sent as "referral_url" when set.
  std::optional<QString> legacyReferralUrl;

  // The programme: percent off for the referred user, percent for the referrer.
  double offerPercent = 20;
  double rewardPercent = 10;
  QString codeId = QStringLiteral("code-demo-2026");
  QString code = QStringLiteral("DEMO 2026");
  qint64 available = 1200;
  qint64 pending = 300;
  qint64 lifetimeRedeemed = 500;
  std::optional<double> capLimitUsd = 100.0;  // none: no cap
  double capUsedUsd = 12.5;
  bool capReached = false;
  // Referred accounts, in the order served; seeded with 45 of mixed statuses.
  StandInJson invites = seededInvites(45);
  // When set, "totalPages" is reported as this instead of the count from the invites.
  std::optional<qint64> reportedTotalPages;

  // Each redemption's reply by its "idempotency-key"; a repeated key gets the same reply.
  std::map<QString, StandInJson> redemptions;
  // The "idempotency-key" of every redemption request, repeats included, in arrival order.
  std::vector<QString> redeemKeys;

  static StandInJson seededInvites(int count);
};

StandInReferralSummary& referralSummary(StandInPlatformState& state);

// GET "/api/referral/me" ("page", "pageSize"; one page of invites and its pagination) and POST
// "/api/referral/redeem" {"points"} for a signed-in caller. A redemption moves the points from
// available to redeemed; more than available (or none) is refused with 409 {"error": {"code":
// "referral_redeem_no_available_points"}}. Other refusals are scripted with faults.
void registerReferralSummaryRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
