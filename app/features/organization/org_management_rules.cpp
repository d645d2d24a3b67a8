/*
 * Turns quota and audit data into the text a reader sees, and turns typed quota and tag fields
 * back into values. The functions keep no state between calls, so each result depends on the
 * arguments, plus the local time zone for dates. For an audit event, changedKeys yields raw keys,
 * which auditFieldLabel words and formatAuditValue uses to choose a unit for a number. Keys and
 * actions without a wording of their own fall back to their raw text.
 */
#include "app/features/organization/org_management_rules.h"

#include <algorithm>
#include <cmath>

#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/credits.h"
#include "app/core/text/white_space.h"

namespace vorlix::org {

namespace {

QString pick(const AppStrings& strings, const char16_t* english, const char16_t* chinese) {
  return pickText(strings, QStringView(english), QStringView(chinese));
}

// Strings as they are, numbers as JSON writes them, null for a missing key, containers as
// compact JSON.
QString textForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number()) return jsonNumberText(value);
  return encodeJson(value);
}

// Returns a reference into `object`, or to a static null that outlives the call, so `object` must
// live as long as the result is used. A non-object counts as having no keys.
const Json& memberOf(const Json& object, const std::string& key) {
  static const Json null = nullptr;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace

QString friendlyError(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for other exception types, which then fall back to
  // what().
  const auto* request = dynamic_cast<const ApiRequestException*>(&error);
  QString text = request ? request->toString() : QString::fromUtf8(error.what());
  const QLatin1String prefix("Exception: ");
  if (text.startsWith(prefix)) text.remove(0, prefix.size());
  return text;
}

QString amountText(double value) {
  // Below 9e15 a double still holds whole numbers exactly and the cast to qint64 cannot overflow;
  // the finite test comes first to keep NaN and infinity out of the cast.
  if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9e15) {
    return QString::number(qint64(value));
  }
  QString text = QString::number(value, 'f', 2);
  // Finite values have a point here, so 2.50 becomes 2.5 and 2.00 becomes 2; NaN and infinity have
  // none and stay as they are.
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

QuotaBar quotaBar(std::optional<double> percent, double threshold) {
  QuotaBar bar;
  if (!percent || !std::isfinite(*percent)) {
    bar.text = QStringLiteral("—");
    return bar;
  }
  bar.shown = true;
  // Only the fill is clamped: 120 percent fills the bar completely while its text still reads
  // 120%.
  bar.fill = std::clamp(*percent / 100, 0.0, 1.0);
  // std::round rounds halves away from zero.
  bar.text = QString::number(qint64(std::round(*percent))) + QLatin1Char('%');
  // The tone follows the unrounded percent: with a threshold of 80, 99.6 reads 100% but is still a
  // warning. The test against 100 comes first, so a threshold above 100 never hides the error
  // tone.
  bar.tone = *percent >= 100 ? QuotaBarTone::error : *percent >= threshold ? QuotaBarTone::warning : QuotaBarTone::primary;
  return bar;
}

ParsedLimit parseNonNegative(const QString& text) {
  const QString trimmed = trimWhiteSpace(text);
  if (trimmed.isEmpty()) return {true, std::nullopt};
  bool ok = false;
  const double value = trimmed.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < 0) return {false, std::nullopt};
  return {true, value};
}

// Order and duplicates are kept: "a, ,b,a" gives a, b, a.
QStringList splitTags(const QString& text) {
  QStringList tags;
  for (const QString& piece : text.split(QLatin1Char(','))) {
    const QString tag = trimWhiteSpace(piece);
    if (!tag.isEmpty()) tags.append(tag);
  }
  return tags;
}

// The raw text is used only for `unknown`. The switch has no default, so compilers can warn when a
// new enum value lacks a case.
QString actionLabel(const AppStrings& s, OrgAuditAction action, const QString& raw) {
  switch (action) {
    case OrgAuditAction::quotaSet: return pick(s, u"Set quota", u"设置配额");
    case OrgAuditAction::memberFreeze: return pick(s, u"Freeze member", u"冻结成员");
    case OrgAuditAction::memberRoleChange: return pick(s, u"Change role", u"变更角色");
    case OrgAuditAction::memberRemove: return pick(s, u"Remove member", u"移除成员");
    case OrgAuditAction::memberInvite: return pick(s, u"Invite member", u"邀请成员");
    case OrgAuditAction::memberAccept: return pick(s, u"Accept invite", u"接受邀请");
    case OrgAuditAction::memberTag: return pick(s, u"Update tags", u"更新标签");
    case OrgAuditAction::unknown: break;
  }
  return raw.isEmpty() ? pick(s, u"Unknown", u"未知") : raw;
}

QString auditFieldLabel(const AppStrings& s, const QString& key) {
  if (key == u"quota_usd") return pick(s, u"LLM quota (credits)", u"LLM 配额（积分）");
  if (key == u"compute_quota_usd") return pick(s, u"Compute limit (credits)", u"算力上限（积分）");
  if (key == u"storage_quota_gb") return pick(s, u"Artifact storage limit (GB)", u"产物存储上限（GB）");
  if (key == u"hard_cap") return pick(s, u"LLM hard cap (block at gateway)", u"LLM 硬上限（在网关拦截）");
  if (key == u"compute_hard_cap") {
    return pick(s, u"Compute hard cap (stop instances at the limit)", u"算力硬上限（到顶即停实例）");
  }
  if (key == u"storage_hard_cap") {
    return pick(s, u"Artifact storage hard cap (block new uploads at the limit)", u"产物存储硬上限（到顶后禁止新上传）");
  }
  if (key == u"status") return pick(s, u"Status", u"状态");
  if (key == u"tags") return pick(s, u"Tags", u"标签");
  if (key == u"alert_threshold_pct") return pick(s, u"Alert threshold", u"预警阈值");
  // An unlisted key is shown as it is, so a new field still appears in the log.
  return key;
}

// The value's type decides first and the key matters only for numbers. Status words are translated
// when the value itself is a string, not when they are items of an array.
QString formatAuditValue(const AppStrings& s, const QString& key, const Json& value) {
  const QString none = pick(s, u"None", u"无");
  if (value.is_null()) return none;
  if (value.is_boolean()) return value.get<bool>() ? pick(s, u"On", u"开启") : pick(s, u"Off", u"关闭");
  if (value.is_array()) {
    if (value.empty()) return none;
    QStringList items;
    for (const Json& item : value) items.append(textForm(item));
    return items.join(QStringLiteral(", "));
  }
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>());
    if (text == u"frozen") return pick(s, u"Frozen", u"已冻结");
    if (text == u"active") return s.activeStatus;
    return text;
  }
  if (!value.is_number()) return textForm(value);
  const double number = value.get<double>();
  if (key == u"quota_usd" || key == u"compute_quota_usd") return formatCredits(number, s.creditsUnit);
  if (key == u"storage_quota_gb") return amountText(number) + QStringLiteral(" GB");
  if (key == u"alert_threshold_pct") return amountText(number) + QLatin1Char('%');
  // A number under any other key reads as dollars, so a numeric field with another unit needs its
  // own branch above.
  return money(number);
}

QStringList changedKeys(const Json& before, const Json& after) {
  QList<std::string> keys;
  if (before.is_object()) {
    for (auto it = before.begin(); it != before.end(); ++it) keys.append(it.key());
  }
  if (after.is_object()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (!keys.contains(it.key())) keys.append(it.key());
    }
  }
  QStringList changed;
  for (const std::string& key : keys) {
    // Comparing text forms makes a missing key equal to an explicit null, and the string "5" equal
    // to the number 5. With {a:1, b:2} before and {b:3, c:4} after, the result is a, b, c.
    if (textForm(memberOf(before, key)) != textForm(memberOf(after, key))) changed.append(QString::fromStdString(key));
  }
  return changed;
}

QString money(double value) { return QLatin1Char('$') + QString::number(value, 'f', 2); }

QString dateTime(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

}  // namespace vorlix::org
