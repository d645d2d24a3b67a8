/*
 * Builds the referral summary from the platform's JSON and derives the figures and labels shown
 * from it. ReferralSummary::fromJson hands each nested object to that part's own fromJson, which
 * reads its fields through the small helpers at the top. Invites are read before the pagination,
 * because the number kept is its fallback total. Credits are worked out from the stored dollars on
 * each call.
 */
#include "app/features/referral/referral_models.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

using namespace json_read;

// The reference may point into `map`, so it must not outlive it.
const Json& member(const Json& map, std::initializer_list<const char*> keys) { return firstPresentOrNull(map, keys); }

QString text(const Json& map, std::initializer_list<const char*> keys) {
  const Json& value = member(map, keys);
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

double number(const Json& map, std::initializer_list<const char*> keys) { return finiteNumber(member(map, keys)).value_or(0); }

qint64 integer(const Json& map, std::initializer_list<const char*> keys) { return truncatedInt(member(map, keys)); }

// Turns a JSON null into a null pointer, so the integer readers below can tell a missing value
// from one that is there and use their fallback.
const Json* present(const Json& map, std::initializer_list<const char*> keys) {
  const Json& value = member(map, keys);
  return value.is_null() ? nullptr : &value;
}

}  // namespace

qint64 referralUsdToCredits(double usd) {
  // For example, 0.125 dollars is 12.5 and gives 13 credits; -0.125 gives -13.
  const double credits = std::round(usd * 100);  // halves away from zero
  // NaN and infinity give 0, and so does a finite amount so large that the multiplication
  // overflows.
  if (!std::isfinite(credits)) return 0;
  // Casting a double outside the qint64 range is undefined, so the value is pinned first. The
  // bound lies a little under the true maximum of about 9.22e18, and amounts in between are pinned
  // as well.
  if (credits >= 9.2e18) return std::numeric_limits<qint64>::max();
  if (credits <= -9.2e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(credits);
}

ReferralOfferSummary ReferralOfferSummary::fromJson(const Json& map) { return {number(map, {"value"})}; }
ReferralRewardSummary ReferralRewardSummary::fromJson(const Json& map) { return {number(map, {"value"})}; }

ReferralProgramSummary ReferralProgramSummary::fromJson(const Json& map) {
  ReferralProgramSummary out;
  out.referredOffer = ReferralOfferSummary::fromJson(mapValue(member(map, {"referredOffer", "referred_offer"})));
  out.referrerReward = ReferralRewardSummary::fromJson(mapValue(member(map, {"referrerReward", "referrer_reward"})));
  return out;
}

ReferralCodeSummary ReferralCodeSummary::fromJson(const Json& map) { return {text(map, {"id"}), text(map, {"code"})}; }

ReferralPointsSummary ReferralPointsSummary::fromJson(const Json& map) {
  ReferralPointsSummary out;
  out.available = integer(map, {"available"});
  out.pending = integer(map, {"pending"});
  out.lifetimeRedeemed = integer(map, {"lifetimeRedeemed", "lifetime_redeemed"});
  return out;
}

std::optional<qint64> ReferralCapSummary::limitCredits() const {
  // No limit stays none; a 0 here would read as a cap of zero credits.
  if (!limitUsd) return std::nullopt;
  return referralUsdToCredits(*limitUsd);
}

std::optional<qint64> ReferralCapSummary::remainingCredits() const {
  if (!remainingUsd) return std::nullopt;
  return referralUsdToCredits(*remainingUsd);
}

ReferralCapSummary ReferralCapSummary::fromJson(const Json& map) {
  ReferralCapSummary out;
  out.usedUsd = number(map, {"usedUsd", "used_usd"});
  // Unlike the used amount, these two keep "absent" apart from 0, so no default is filled in.
  out.limitUsd = finiteNumber(member(map, {"limitUsd", "limit_usd"}));
  out.remainingUsd = finiteNumber(member(map, {"remainingUsd", "remaining_usd"}));
  // Either spelling as the JSON true; the text "true" is not.
  out.isReached = isTrue(memberOrNull(map, "isReached")) || isTrue(memberOrNull(map, "is_reached"));
  return out;
}

ReferralInvitePoints ReferralInvitePoints::fromJson(const Json& map) {
  return {integer(map, {"available"}), integer(map, {"pending"})};
}

ReferralMaskedUser ReferralMaskedUser::fromJson(const Json& map) {
  return {text(map, {"maskedId", "masked_id"}), nullableString(member(map, {"maskedEmail", "masked_email"}))};
}

ReferralMaskedOrg ReferralMaskedOrg::fromJson(const Json& map) { return {text(map, {"maskedId", "masked_id"})}; }

QString ReferralInviteSummary::statusLabelEnglish() const {
  // Both kinds of points count towards the label: a pending reward with 0 available and 5 pending
  // reads "Reward pending", with 0 and 0 "Processing".
  return referralStatusLabel(status, true, points.available + points.pending);
}

QString ReferralInviteSummary::statusLabelChinese() const {
  return referralStatusLabel(status, false, points.available + points.pending);
}

ReferralInviteSummary ReferralInviteSummary::fromJson(const Json& map) {
  ReferralInviteSummary out;
  out.id = text(map, {"id"});
  out.status = text(map, {"status"});
  out.signupAt = isoDateTimeOrNone(member(map, {"signupAt", "signup_at"}));
  out.paidAt = isoDateTimeOrNone(member(map, {"paidAt", "paid_at"}));
  out.rewardAvailableAt = isoDateTimeOrNone(member(map, {"rewardAvailableAt", "reward_available_at"}));
  out.referredOrg = ReferralMaskedOrg::fromJson(mapValue(member(map, {"referredOrg", "referred_org"})));
  out.referredUser = ReferralMaskedUser::fromJson(mapValue(member(map, {"referredUser", "referred_user"})));
  out.points = ReferralInvitePoints::fromJson(mapValue(member(map, {"points"})));
  return out;
}

qint64 ReferralInvitePagination::rangeEnd() const {
  if (total == 0) return 0;
  // Multiplied as doubles, because a huge page number times the page size could overflow qint64.
  // With 45 accounts at 20 per page, page 2 ends at 40, and page 3 gives 60, which is cut to 45.
  const double end = double(page) * double(pageSize);
  return end > double(total) ? total : std::max<qint64>(0, qint64(end));
}

std::optional<ReferralInvitePagination> ReferralInvitePagination::maybeFromJson(const Json& value, qint64 fallbackTotal) {
  const Json map = mapValue(value);
  if (map.empty()) return std::nullopt;
  ReferralInvitePagination out;
  out.page = positiveIntValue(present(map, {"page"}), 1);
  // Has to be positive, since the page count below divides by it.
  out.pageSize = positiveIntValue(present(map, {"pageSize", "page_size"}), 20);
  out.total = nonNegativeIntValue(present(map, {"total"}), fallbackTotal);
  // 45 accounts at 20 per page give 2.25, so 3 pages. A total of 0 gives 0, which the clamp raises
  // to 1; its upper bound keeps the cast to qint64 in range. The result only serves as the
  // fallback for a page count in the reply.
  const double pages = std::ceil(double(out.total) / double(out.pageSize));
  const qint64 computed = qint64(std::clamp(pages, 1.0, 2147483648.0));
  out.totalPages = positiveIntValue(present(map, {"totalPages", "total_pages"}), computed);
  return out;
}

ReferralSummary ReferralSummary::fromJson(const Json& map) {
  ReferralSummary out;
  for (const Json& item : listValue(memberOrNull(map, "invites"))) {
    ReferralInviteSummary invite = ReferralInviteSummary::fromJson(item);
    // An invite without an id is dropped and so is not counted in the fallback total below: of
    // three sent with one lacking an id, the total falls back to 2.
    if (!invite.id.isEmpty()) out.invites.append(std::move(invite));
  }
  out.program = ReferralProgramSummary::fromJson(mapValue(member(map, {"program"})));
  out.referralCode = ReferralCodeSummary::fromJson(mapValue(member(map, {"referralCode", "referral_code"})));
  out.referralUrl = text(map, {"referralUrl", "referral_url"});
  out.points = ReferralPointsSummary::fromJson(mapValue(member(map, {"points"})));
  out.cap = ReferralCapSummary::fromJson(mapValue(member(map, {"cap"})));
  out.invitesPagination =
      ReferralInvitePagination::maybeFromJson(member(map, {"invitesPagination", "invites_pagination"}), out.invites.size());
  return out;
}

ReferralRedemption ReferralRedemption::fromJson(const Json& map) {
  return {integer(mapValue(memberOrNull(map, "redemption")), {"points"})};
}

QString referralStatusLabel(const QString& status, bool english, qint64 points) {
  const auto pick = [english](const char16_t* en, const char16_t* zh) { return QString::fromUtf16(english ? en : zh); };
  // Must stay ahead of the plain "reward_pending" row, which would otherwise match first and leave
  // "Processing" unreachable.
  if (status == QLatin1String("reward_pending") && points < 1) return pick(u"Processing", u"处理中");
  if (status == QLatin1String("signed_up")) return pick(u"Signed up", u"已注册");
  if (status == QLatin1String("checkout_started")) return pick(u"Checkout started", u"已开始结账");
  if (status == QLatin1String("reward_pending")) return pick(u"Reward pending", u"奖励待确认");
  if (status == QLatin1String("rewarded")) return pick(u"Rewarded", u"已发放奖励");
  if (status == QLatin1String("refunded")) return pick(u"Refunded", u"已退款");
  if (status == QLatin1String("rejected")) return pick(u"Rejected", u"已拒绝");
  // A status not listed above is shown as it came, with spaces for underscores and in the same
  // form for both languages: "on_hold" becomes "on hold".
  QString spaced = status;
  return spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
}

}  // namespace vorlix
