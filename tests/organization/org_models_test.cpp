// The organisation readers, the quota update and the page rules.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/json/json.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/features/organization/org_management_models.h"
#include "app/features/organization/org_management_rules.h"

namespace vorlix {
namespace {

// Feeds literal JSON to the organisation readers, checks what the quota update writes back, and
// pins the page rules with tables of inputs and expected results. parse() turns a literal into the
// Json that the fromJson readers take, so a case shows how a missing, null, mistyped or doubly
// spelled key is read. The rules tests call the org functions directly; for audit changes, lines()
// joins key comparison, labels and value formatting into the text of a card. No state is shared,
// so the tests can run in any order.
Json parse(const char* text) { return parseJson(QByteArray(text)); }

TEST(OrgModels, MembersConfigsAndLabels) {
  // A config that is not an object reads as no config at all, which differs from an empty object:
  // that one gives a config filled with defaults.
  const MemberQuotaMember bare = MemberQuotaMember::fromJson(parse(R"({"userId": "u1", "config": "x"})"));
  EXPECT_FALSE(bare.config.has_value());
  const MemberQuotaConfig none = MemberQuotaConfig::fromJson(Json::object());
  EXPECT_FALSE(none.quotaUsd || none.computeQuotaUsd || none.storageQuotaGb);
  EXPECT_FALSE(none.hardCap || none.computeHardCap || none.storageHardCap);
  EXPECT_EQ(none.status, MemberQuotaStatus::active);
  EXPECT_EQ(none.alertThresholdPct, 80);

  // Most keys here come in an unusual shape or in both spellings. Numbers written as strings are
  // parsed, "83.5" giving 83.5, while an unparsable "x" leaves the percent empty.
  const MemberQuotaMember m = MemberQuotaMember::fromJson(parse(R"({
      "user_id": "u2", "display_name": "  ", "displayName": "Ignored", "email": " a@b.c ", "pct": "83.5",
      "computePct": "x", "used_usd": "1.25",
      "config": {"status": "FROZEN", "hardCap": "true", "computeHardCap": false, "compute_hard_cap": true,
                 "tags": ["a", 3, null, "b"], "quota_usd": "12.5", "alertThresholdPct": null,
                 "alert_threshold_pct": 90}})"));
  EXPECT_EQ(m.userId, "u2");
  EXPECT_EQ(m.label(), "a@b.c");  // a blank display name counts as none; snake_case first
  EXPECT_EQ(m.pct, 83.5);
  EXPECT_EQ(m.computePct, std::nullopt);
  EXPECT_EQ(m.usedUsd, 1.25);
  ASSERT_TRUE(m.config);
  // Status names match by exact case: "FROZEN" falls back to active, while "frozen" is recognised.
  EXPECT_EQ(m.config->status, MemberQuotaStatus::active);
  // Flags are stricter than numbers: the string "true" does not count as true.
  EXPECT_FALSE(m.config->hardCap);
  // The snake_case true wins over the camelCase false.
  EXPECT_TRUE(m.config->computeHardCap);
  // Entries that are not strings, here 3 and null, are dropped and the rest keep their order.
  EXPECT_EQ(m.config->tags, QStringList({"a", "b"}));
  EXPECT_EQ(m.config->quotaUsd, 12.5);
  EXPECT_EQ(m.config->alertThresholdPct, 90);
  EXPECT_EQ(MemberQuotaMember::fromJson(parse(R"({"userId": "u3"})")).label(), "u3");
  EXPECT_EQ(memberQuotaStatusFromJson(parse(R"("frozen")")), MemberQuotaStatus::frozen);
}

TEST(OrgModels, QuotaUpdateWritesEveryKeyInOrder) {
  MemberQuotaUpdate cleared;
  cleared.tags = {QStringLiteral("a")};
  // The whole encoded text is compared, so key order counts, and an unset limit must be written as
  // null rather than left out.
  EXPECT_EQ(encodeJson(cleared.toJson()),
            R"({"quotaUsd":null,"hardCap":false,"computeQuotaUsd":null,"computeHardCap":false,"storageQuotaGb":null,)"
            R"("storageHardCap":false,"status":"active","tags":["a"]})");
  MemberQuotaUpdate set;
  set.quotaUsd = 12.5;
  set.storageQuotaGb = 2;
  set.status = MemberQuotaStatus::frozen;
  const Json json = set.toJson();
  EXPECT_EQ(json["quotaUsd"], 12.5);
  EXPECT_EQ(json["storageQuotaGb"], 2);
  EXPECT_EQ(json["status"], "frozen");
}

TEST(OrgModels, AuditEventsAndPages) {
  // The lookup is case-sensitive, so "Member.Freeze" becomes unknown, but the raw text is kept for
  // display. A `before` that is not an object reads as an empty one, and a missing time as the
  // epoch.
  const OrgAuditEvent odd = OrgAuditEvent::fromJson(parse(R"({"action": "Member.Freeze", "before": [1]})"));
  EXPECT_EQ(odd.action, OrgAuditAction::unknown);
  EXPECT_EQ(odd.rawAction, "Member.Freeze");
  EXPECT_TRUE(odd.before.is_object() && odd.before.empty());
  EXPECT_EQ(odd.createdAt.toMSecsSinceEpoch(), 0);
  // A null snake_case value does not hide the camelCase one, so the actor is "Ada". Where both
  // hold a value, as with the time, snake_case wins.
  const OrgAuditEvent e = OrgAuditEvent::fromJson(parse(
      R"({"action": "member.tag", "actorLabel": "Ada", "actor_label": null, "target_user_id": "u1",
          "created_at": "2026-03-07T14:05:00Z", "createdAt": "ignored"})"));
  EXPECT_EQ(e.action, OrgAuditAction::memberTag);
  EXPECT_EQ(e.actorLabel, QStringLiteral("Ada"));
  EXPECT_EQ(e.targetUserId, QStringLiteral("u1"));
  EXPECT_EQ(e.createdAt, QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC));

  // A cursor needs both the time and the id; with only one of them there is no next page.
  EXPECT_FALSE(OrgAuditPage::fromJson(parse(R"({"next_cursor": {"before_ts": "t"}})")).nextCursor);
  // The entry 1 is not an object and is skipped, leaving one event. Each key of the cursor may use
  // either spelling.
  const OrgAuditPage page = OrgAuditPage::fromJson(
      parse(R"({"events": [1, {"action": "quota.set"}], "nextCursor": {"beforeTs": "t", "before_id": "i"}})"));
  EXPECT_EQ(page.events.size(), 1);
  ASSERT_TRUE(page.nextCursor);
  EXPECT_EQ(*page.nextCursor, (OrgAuditCursor{QStringLiteral("t"), QStringLiteral("i")}));
  EXPECT_EQ(orgAuditActionValue(OrgAuditAction::memberRoleChange), "member.role_change");
  EXPECT_TRUE(orgAuditActionValue(OrgAuditAction::unknown).isEmpty());
}

TEST(OrgRules, AmountsBarsAndLimits) {
  // At most two decimals are kept and trailing zeros go: 2.001 rounds to 2.00 and shows as "2".
  // The tie 0.125 rounds away from zero to "0.13".
  const std::pair<double, const char*> amounts[] = {{2, "2"}, {2.5, "2.5"}, {2.001, "2"}, {0.125, "0.13"}, {-3, "-3"}};
  for (const auto& [value, expected] : amounts) EXPECT_EQ(org::amountText(value), expected) << value;

  struct Bar {
    std::optional<double> pct;
    double threshold;
    bool shown;
    const char* text;
    org::QuotaBarTone tone;
    double fill;
  };
  // The tone follows the unrounded percent, the text the rounded one: 79.5 reads "80%" yet stays
  // primary because it is below the threshold of 80. The fill is pct / 100 held within 0 and 1, so
  // 132 gives 1 and -2.5 gives 0. A missing or infinite percent hides the bar and shows the dash.
  const Bar bars[] = {
      {83, 80, true, "83%", org::QuotaBarTone::warning, 0.83},
      {80, 80, true, "80%", org::QuotaBarTone::warning, 0.8},
      {79.5, 80, true, "80%", org::QuotaBarTone::primary, 0.795},
      {100.5, 80, true, "101%", org::QuotaBarTone::error, 1},
      {132, 80, true, "132%", org::QuotaBarTone::error, 1},
      {-2.5, 80, true, "-3%", org::QuotaBarTone::primary, 0},
      {std::nullopt, 80, false, "—", org::QuotaBarTone::primary, 0},
      {std::numeric_limits<double>::infinity(), 80, false, "—", org::QuotaBarTone::primary, 0},
  };
  for (const Bar& b : bars) {
    const org::QuotaBar bar = org::quotaBar(b.pct, b.threshold);
    EXPECT_EQ(bar.shown, b.shown) << b.text;
    EXPECT_EQ(bar.text, QString::fromUtf8(b.text));
    EXPECT_EQ(bar.tone, b.tone) << b.text;
    EXPECT_DOUBLE_EQ(bar.fill, b.fill) << b.text;
  }

  // Blank input is valid and means no limit, whereas "0" is a real limit of zero. Grouping commas,
  // negative numbers, "inf" and "nan" are refused.
  const std::tuple<const char*, bool, std::optional<double>> limits[] = {
      {"", true, std::nullopt}, {"  ", true, std::nullopt}, {"0", true, 0.0}, {" 1.5 ", true, 1.5},
      {"-5", false, std::nullopt}, {"1,000", false, std::nullopt}, {"abc", false, std::nullopt},
      {"inf", false, std::nullopt}, {"nan", false, std::nullopt},
  };
  for (const auto& [input, valid, value] : limits) {
    const org::ParsedLimit parsed = org::parseNonNegative(QString::fromLatin1(input));
    EXPECT_EQ(parsed.valid, valid) << input;
    EXPECT_EQ(parsed.value, value) << input;
  }
  EXPECT_EQ(org::splitTags(QStringLiteral(" a, ,b ,")), QStringList({"a", "b"}));
  EXPECT_EQ(org::friendlyError(std::runtime_error("Exception: boom")), "boom");
  EXPECT_EQ(org::friendlyError(ApiRequestException(QStringLiteral("down"), 500)), "ApiRequestException(500): down");
}

// The lines an event card shows for its changes.
QStringList lines(const char* before, const char* after, const AppStrings& s = englishStrings) {
  const Json b = parse(before);
  const Json a = parse(after);
  QStringList out;
  for (const QString& key : org::changedKeys(b, a)) {
    const std::string k = key.toStdString();
    // A key found on one side only takes a null Json on the other, which formats as "None".
    out.append(org::auditFieldLabel(s, key) + ": " + org::formatAuditValue(s, key, b.value(k, Json())) + " -> " +
               org::formatAuditValue(s, key, a.value(k, Json())));
  }
  return out;
}

TEST(OrgRules, AuditChangeLines) {
  // Dollar quotas are shown as credits at 100 to the dollar: 1.5 becomes 150.
  EXPECT_EQ(lines(R"({"compute_quota_usd": 1.5})", R"({"compute_quota_usd": null})"),
            QStringList({"Compute limit (credits): 150 credits -> None"}));
  EXPECT_EQ(lines(R"({"alert_threshold_pct": 80})", R"({"alert_threshold_pct": 90.5})"),
            QStringList({"Alert threshold: 80% -> 90.5%"}));
  // 5 and 5.0 count as a change although both print "$5.00", while 5 and "5" do not. A number
  // under an unknown key is shown as money.
  EXPECT_EQ(lines(R"({"x": 5})", R"({"x": 5.0})"), QStringList({"x: $5.00 -> $5.00"}));
  EXPECT_TRUE(lines(R"({"x": 5})", R"({"x": "5"})").isEmpty());
  EXPECT_TRUE(lines(R"({"x": null})", R"({})").isEmpty());
  // Lines follow the key order of the objects, and a key found only in `after` comes last.
  EXPECT_EQ(lines(R"({"quota_usd": 10, "hard_cap": false})", R"({"quota_usd": 20, "hard_cap": true, "status": "frozen"})"),
            QStringList({"LLM quota (credits): 1,000 credits -> 2,000 credits", "LLM hard cap (block at gateway): Off -> On",
                         "Status: None -> Frozen"}));
  EXPECT_EQ(lines(R"({"status": "active", "tags": []})", R"({"status": "frozen", "tags": ["design", "x"]})"),
            QStringList({"Status: Active -> Frozen", "Tags: None -> design, x"}));
  EXPECT_EQ(lines(R"({"role": "member", "storage_quota_gb": 2})", R"({"role": "admin", "storage_quota_gb": 2.5})"),
            QStringList({"role: member -> admin", "Artifact storage limit (GB): 2 GB -> 2.5 GB"}));
  EXPECT_EQ(lines(R"({"meta": {"a": 1}})", R"({"meta": {"a": 2}})"), QStringList({R"(meta: {"a":1} -> {"a":2})"}));
  EXPECT_EQ(lines(R"({"hard_cap": true})", R"({"hard_cap": false})", chineseStrings),
            QStringList({QStringLiteral("LLM 硬上限（在网关拦截）: 开启 -> 关闭")}));

  EXPECT_EQ(org::actionLabel(englishStrings, OrgAuditAction::memberFreeze), "Freeze member");
  // An unknown action is labelled with its raw text, and with the translated "unknown" only when
  // there is none.
  EXPECT_EQ(org::actionLabel(englishStrings, OrgAuditAction::unknown, QStringLiteral("member.wave")), "member.wave");
  EXPECT_EQ(org::actionLabel(chineseStrings, OrgAuditAction::unknown), QStringLiteral("未知"));
  EXPECT_EQ(org::money(5), "$5.00");
}

}  // namespace
}  // namespace vorlix
