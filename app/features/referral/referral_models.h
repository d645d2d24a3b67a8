#pragma once
// The signed-in user's referral summary as the platform reports it: the programme's terms, his
// code and link, his points, the user-level credit cap and one page of referred accounts. Every
// reader is lenient: a missing or mistyped value takes its default and no reply is refused.
// Where two keys are given, the second is read only when the first is absent or null.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// US dollars as credits: times 100, rounded half away from zero.
qint64 referralUsdToCredits(double usd);

struct ReferralOfferSummary {
  double value = 0;  // percent off the referred user's first month
  static ReferralOfferSummary fromJson(const Json& map);
};

struct ReferralRewardSummary {
  double value = 0;  // percent of the referred account's first paid subscription
  static ReferralRewardSummary fromJson(const Json& map);
};

struct ReferralProgramSummary {
  ReferralOfferSummary referredOffer;
  ReferralRewardSummary referrerReward;
  static ReferralProgramSummary fromJson(const Json& map);
};

struct ReferralCodeSummary {
  QString id;    // sent with a redemption
  QString code;  // the readable code
  static ReferralCodeSummary fromJson(const Json& map);
};

struct ReferralPointsSummary {
  qint64 available = 0;
  qint64 pending = 0;
  qint64 lifetimeRedeemed = 0;
  static ReferralPointsSummary fromJson(const Json& map);
};

// The most this programme may pay one user, in US dollars.
struct ReferralCapSummary {
  double usedUsd = 0;
  std::optional<double> limitUsd;  // none: no cap
  std::optional<double> remainingUsd;
  bool isReached = false;

  qint64 usedCredits() const { return referralUsdToCredits(usedUsd); }
  std::optional<qint64> limitCredits() const;
  std::optional<qint64> remainingCredits() const;

  static ReferralCapSummary fromJson(const Json& map);
};

struct ReferralInvitePoints {
  qint64 available = 0;
  qint64 pending = 0;
  static ReferralInvitePoints fromJson(const Json& map);
};

struct ReferralMaskedUser {
  QString maskedId;
  std::optional<QString> maskedEmail;
  static ReferralMaskedUser fromJson(const Json& map);
};

struct ReferralMaskedOrg {
  QString maskedId;
  static ReferralMaskedOrg fromJson(const Json& map);
};

// One referred account.
struct ReferralInviteSummary {
  QString id;
  QString status;
  std::optional<QDateTime> signupAt;
  std::optional<QDateTime> paidAt;
  std::optional<QDateTime> rewardAvailableAt;
  ReferralMaskedOrg referredOrg;
  ReferralMaskedUser referredUser;
  ReferralInvitePoints points;

  QString statusLabelEnglish() const;
  QString statusLabelChinese() const;

  static ReferralInviteSummary fromJson(const Json& map);
};

struct ReferralInvitePagination {
  qint64 page = 1;
  qint64 pageSize = 20;
  qint64 total = 0;
  qint64 totalPages = 1;

  // The 1-based position of the last account on this page; 0 when there are none.
  qint64 rangeEnd() const;

  // None for anything but a non-empty object; `fallbackTotal` when "total" is absent.
  static std::optional<ReferralInvitePagination> maybeFromJson(const Json& value, qint64 fallbackTotal);
};

struct ReferralSummary {
  ReferralProgramSummary program;
  ReferralCodeSummary referralCode;
  QString referralUrl;
  ReferralPointsSummary points;
  ReferralCapSummary cap;
  QList<ReferralInviteSummary> invites;  // those with an id, in the server's order
  std::optional<ReferralInvitePagination> invitesPagination;

  static ReferralSummary fromJson(const Json& map);
};

struct ReferralRedemption {
  qint64 points = 0;  // the points converted
  static ReferralRedemption fromJson(const Json& map);
};

// The label of an invite's status; the first matching row wins.
QString referralStatusLabel(const QString& status, bool english, qint64 points);

}  // namespace vorlix
