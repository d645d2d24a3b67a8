#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/developer/api_key_models.h"

namespace vorlix {

class AppStrings;

// The texts the API keys page shows for its records and failures; one function each, so the
// rules can be read (and checked) apart from the widgets.
namespace api_key_labels {

// The status tabs, in their order.
enum class StatusTab { active, expired, revoked, all };

QString labelForTab(const AppStrings& strings, StatusTab tab);
QString emptyMessageForTab(const AppStrings& strings, StatusTab tab);

// "—" for none, else the local date in the locale's medium form (weekday, month and day).
QString dateLabel(const std::optional<QDateTime>& date, const QLocale& locale);
// "Never", "Today" (also for the future), "Yesterday", "<d>d ago" up to 29 days, else the date.
QString lastUsedLabel(const AppStrings& strings, const std::optional<QDateTime>& date,
                      const QDateTime& now, const QLocale& locale);
// "—" for no positive finite amount; a whole amount without a point; else two decimals with
// trailing zeros (and a trailing point) removed; then a blank and the unit "credits".
QString costLabel(const AppStrings& strings, double amount);

// The error code of a decoded error body: a non-empty "error" text; else the "error" object's
// "code" (its "error" when "code" is absent or null) when a non-empty text; else a non-empty
// top-level "code".
std::optional<QString> apiKeyErrorCode(const Json& payload);
// The body's member `name` when present and not null, else the "error" object's.
std::optional<Json> apiKeyErrorDetail(const Json& payload, const char* name);
// The message the page shows for a failure of a load, create or revoke.
QString apiKeyErrorMessage(const AppStrings& strings, const std::exception& error);

}  // namespace api_key_labels
}  // namespace vorlix
