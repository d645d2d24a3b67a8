/*
 * Converts organization quota, activity and audit data between JSON and the program's own types.
 * Reading is lenient: small helpers look up a value under one or two key spellings and turn
 * missing or mistyped data into an empty optional, a default or an empty list. Nested objects and
 * lists are handed to the fromJson of their own type. Writing happens only for the quota update,
 * which uses a single spelling and includes all its fields. Audit actions go through one table
 * that serves both directions.
 */
#include "app/features/organization/org_management_models.h"

#include <array>
#include <utility>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {

namespace jr = json_read;

namespace {

// Returns a reference rather than a copy, so the parsed object has to stay alive while the result
// is in use.
const Json& field(const Json& object, const char* first, const char* second = nullptr) {
  if (!second) return jr::memberOrNull(object, first);
  return jr::firstPresentOrNull(object, {first, second});
}

// A JSON number, or a text that reads as one; else none.
std::optional<double> num(const Json& value) {
  // The type is tested first, so booleans, arrays, objects and null give no number instead of
  // making get<double>() throw.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return jr::nullableNum(value);
  return std::nullopt;
}

std::optional<QString> text(const Json& value) { return jr::stringOnly(value); }

// True when the value under either key is the JSON boolean true.
bool flag(const Json& object, const char* first, const char* second) {
  // Both keys are checked separately, so one true is enough: {"hardCap": false, "hard_cap": true}
  // gives true.
  return jr::isTrue(jr::memberOrNull(object, first)) || jr::isTrue(jr::memberOrNull(object, second));
}

// Entries that aren't text are skipped without failing the list: ["a", 3, "b"] gives "a" and "b".
// Anything but an array gives an empty list.
QStringList strings(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_string()) out.append(QString::fromStdString(item.get<std::string>()));
  }
  return out;
}

// T needs a static fromJson(const Json&). Elements keep their order.
template <typename T>
QList<T> listOf(const Json& value) {
  QList<T> out;
  for (const Json& element : jr::listValue(value)) out.append(T::fromJson(element));
  return out;
}

// Lookups in both directions and the list of actions read this table, so a new action needs just
// one row plus a larger size. Too small a size doesn't compile, but too large a one would leave a
// trailing pair with a null name. OrgAuditAction::unknown has no row, as it stands for texts not
// listed here.
constexpr std::array<std::pair<OrgAuditAction, const char*>, 7> kActions{{
    {OrgAuditAction::quotaSet, "quota.set"},
    {OrgAuditAction::memberFreeze, "member.freeze"},
    {OrgAuditAction::memberRoleChange, "member.role_change"},
    {OrgAuditAction::memberRemove, "member.remove"},
    {OrgAuditAction::memberInvite, "member.invite"},
    {OrgAuditAction::memberAccept, "member.accept"},
    {OrgAuditAction::memberTag, "member.tag"},
}};

}  // namespace

OrgQuotaCycle OrgQuotaCycle::fromJson(const Json& json) {
  return {text(field(json, "cycleStart", "cycle_start")).value_or(QString()),
          text(field(json, "cycleEnd", "cycle_end")).value_or(QString())};
}

OrgQuota OrgQuota::fromJson(const Json& json) {
  OrgQuota quota;
  const Json& cycle = field(json, "cycle");
  // A cycle that is missing or not an object is skipped, leaving the member at its default.
  if (cycle.is_object()) quota.cycle = OrgQuotaCycle::fromJson(cycle);
  quota.usedUsd = num(field(json, "usedUsd", "used_usd"));
  quota.totalUsd = num(field(json, "totalUsd", "total_usd"));
  return quota;
}

QString memberQuotaStatusValue(MemberQuotaStatus status) {
  return status == MemberQuotaStatus::frozen ? QStringLiteral("frozen") : QStringLiteral("active");
}

// Only the exact text "frozen" freezes. "Frozen", a number or a missing status all give active,
// since an empty optional never equals a string.
MemberQuotaStatus memberQuotaStatusFromJson(const Json& value) {
  return text(value) == QStringLiteral("frozen") ? MemberQuotaStatus::frozen : MemberQuotaStatus::active;
}

MemberQuotaConfig MemberQuotaConfig::fromJson(const Json& json) {
  MemberQuotaConfig config;
  config.quotaUsd = num(field(json, "quotaUsd", "quota_usd"));
  config.hardCap = flag(json, "hardCap", "hard_cap");
  config.computeQuotaUsd = num(field(json, "computeQuotaUsd", "compute_quota_usd"));
  config.computeHardCap = flag(json, "computeHardCap", "compute_hard_cap");
  config.storageQuotaGb = num(field(json, "storageQuotaGb", "storage_quota_gb"));
  config.storageHardCap = flag(json, "storageHardCap", "storage_hard_cap");
  config.status = memberQuotaStatusFromJson(field(json, "status"));
  config.tags = strings(field(json, "tags"));
  // Falls back to 80 when the threshold is missing or isn't a number; the limits above stay empty
  // instead, because there an absent value means no limit.
  config.alertThresholdPct = num(field(json, "alertThresholdPct", "alert_threshold_pct")).value_or(80);
  return config;
}

// Takes the first non-blank choice of display name, email and user id. With a name of "  " and an
// email of " a@b " the result is "a@b". The id is returned untrimmed and may be empty if the JSON
// had none.
QString MemberQuotaMember::label() const {
  const QString name = trimWhiteSpace(displayName.value_or(QString()));
  if (!name.isEmpty()) return name;
  const QString mail = trimWhiteSpace(email.value_or(QString()));
  if (!mail.isEmpty()) return mail;
  return userId;
}

MemberQuotaMember MemberQuotaMember::fromJson(const Json& json) {
  MemberQuotaMember member;
  member.userId = text(field(json, "userId", "user_id")).value_or(QString());
  member.role = text(field(json, "role"));
  member.email = text(field(json, "email"));
  member.displayName = text(field(json, "display_name", "displayName"));
  // Missing amounts count as 0, while the percentages below stay empty, so "not given" can be told
  // from 0 percent.
  member.usedUsd = num(field(json, "usedUsd", "used_usd")).value_or(0);
  member.computeUsd = num(field(json, "computeUsd", "compute_usd")).value_or(0);
  member.pct = num(field(json, "pct"));
  member.computePct = num(field(json, "computePct", "compute_pct"));
  const Json& config = field(json, "config");
  // Leaving config unset keeps "no config" apart from a config with default values, a difference
  // the quota dialog checks.
  if (config.is_object()) member.config = MemberQuotaConfig::fromJson(config);
  return member;
}

Json MemberQuotaUpdate::toJson() const {
  // An unset limit is written as an explicit null rather than left out, which keeps it distinct
  // from a limit of 0.
  auto number = [](const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); };
  // Created as an array up front, so that having no tags is written as [] and not as null.
  Json tagList = Json::array();
  for (const QString& tag : tags) tagList.push_back(tag.toStdString());
  Json out = Json::object();
  out["quotaUsd"] = number(quotaUsd);
  out["hardCap"] = hardCap;
  out["computeQuotaUsd"] = number(computeQuotaUsd);
  out["computeHardCap"] = computeHardCap;
  out["storageQuotaGb"] = number(storageQuotaGb);
  out["storageHardCap"] = storageHardCap;
  out["status"] = memberQuotaStatusValue(status).toStdString();
  out["tags"] = tagList;
  return out;
}

MemberDayActivity MemberDayActivity::fromJson(const Json& json) {
  return {text(field(json, "day")).value_or(QString()), num(field(json, "usd")).value_or(0)};
}

MemberModelActivity MemberModelActivity::fromJson(const Json& json) {
  return {text(field(json, "model")).value_or(QString()), num(field(json, "usd")).value_or(0)};
}

// A missing total becomes 0 and isn't computed from the model or day entries.
MemberActivity MemberActivity::fromJson(const Json& json) {
  MemberActivity activity;
  activity.totalUsd = num(field(json, "totalUsd", "total_usd")).value_or(0);
  activity.byModel = listOf<MemberModelActivity>(field(json, "byModel", "by_model"));
  activity.byDay = listOf<MemberDayActivity>(field(json, "byDay", "by_day"));
  return activity;
}

// Built once on first use, in table order, and shared by reference afterwards. The unknown action
// isn't in it.
const QList<OrgAuditAction>& orgAuditActions() {
  static const QList<OrgAuditAction> actions = [] {
    QList<OrgAuditAction> out;
    for (const auto& [action, value] : kActions) out.append(action);
    return out;
  }();
  return actions;
}

// An action without a row, such as unknown, gives an empty string.
QString orgAuditActionValue(OrgAuditAction action) {
  for (const auto& [member, value] : kActions) {
    if (member == action) return QString::fromLatin1(value);
  }
  return {};
}

// Missing, non-text and unlisted values all end up as unknown; the comparison is case-sensitive.
OrgAuditAction orgAuditActionFromJson(const Json& value) {
  const std::optional<QString> wire = text(value);
  if (!wire) return OrgAuditAction::unknown;
  for (const auto& [member, name] : kActions) {
    if (*wire == QLatin1String(name)) return member;
  }
  return OrgAuditAction::unknown;
}

OrgAuditCursor OrgAuditCursor::fromJson(const Json& json) {
  return {text(field(json, "before_ts", "beforeTs")).value_or(QString()),
          text(field(json, "before_id", "beforeId")).value_or(QString())};
}

OrgAuditEvent OrgAuditEvent::fromJson(const Json& json) {
  OrgAuditEvent event;
  const Json& action = field(json, "action");
  event.action = orgAuditActionFromJson(action);
  // Keeps the original text beside the enum. An unlisted "member.export" gives action unknown but
  // rawAction "member.export", so the name isn't lost.
  event.rawAction = text(action).value_or(QString());
  event.actorLabel = text(field(json, "actor_label", "actorLabel"));
  event.targetUserId = text(field(json, "target_user_id", "targetUserId"));
  event.targetLabel = text(field(json, "target_label", "targetLabel"));
  event.before = jr::mapValue(field(json, "before"));
  event.after = jr::mapValue(field(json, "after"));
  // A text without a zone is local time.
  const QDateTime created = jr::parseIsoDateTime(text(field(json, "created_at")).value_or(QString()));
  // A missing or unreadable time becomes the Unix epoch in UTC, so createdAt is always a valid
  // date and such events sort as very old.
  event.createdAt = created.isValid() ? created : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  return event;
}

OrgAuditPage OrgAuditPage::fromJson(const Json& json) {
  OrgAuditPage page;
  page.events = listOf<OrgAuditEvent>(field(json, "events"));
  const Json& cursor = field(json, "nextCursor");
  // Without a cursor object, nextCursor keeps its default value.
  if (cursor.is_object()) page.nextCursor = OrgAuditCursor::fromJson(cursor);
  return page;
}

}  // namespace vorlix
