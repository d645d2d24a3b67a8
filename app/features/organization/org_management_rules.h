#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/organization/org_management_models.h"

namespace vorlix {

class AppStrings;

namespace org {

// The error's text form without one leading "Exception: " (an API failure shows as
// "ApiRequestException(500): ...").
QString friendlyError(const std::exception& error);
// A whole number as an integer, else two decimals without trailing zeros (2.5, 2.001 → 2).
QString amountText(double value);

// How a usage bar shows a percent.
enum class QuotaBarTone { primary, warning, error };
struct QuotaBar {
  bool shown = false;  // false: only "—"
  double fill = 0;     // 0..1
  QString text;        // "83%"
  QuotaBarTone tone = QuotaBarTone::primary;
};
QuotaBar quotaBar(std::optional<double> percent, double threshold);

// The number a quota field holds: empty text is valid with no value; a finite number from 0
// up is valid; anything else is not.
struct ParsedLimit {
  bool valid = false;
  std::optional<double> value;
};
ParsedLimit parseNonNegative(const QString& text);
// Split at ",", trimmed, empty pieces dropped.
QStringList splitTags(const QString& text);

// ---- audit log
QString actionLabel(const AppStrings& strings, OrgAuditAction action, const QString& raw = {});
QString auditFieldLabel(const AppStrings& strings, const QString& key);
// `value` null (or absent) reads "None".
QString formatAuditValue(const AppStrings& strings, const QString& key, const Json& value);
// Keys of `before` in order, then those only in `after`, whose text forms differ.
QStringList changedKeys(const Json& before, const Json& after);
QString money(double value);
// Local "YYYY-MM-DD HH:mm".
QString dateTime(const QDateTime& at);

}  // namespace org
}  // namespace vorlix
