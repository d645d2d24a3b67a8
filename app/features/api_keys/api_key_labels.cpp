/*
 * Chooses the words for API key records and failures, in English or Chinese according to the
 * strings passed in. The functions keep no state: tab, date and cost labels follow from their
 * arguments, with a dash or a fixed word where there is no usable value. For a failure the
 * exception's type is looked at first; a request failure then goes by the code in its payload,
 * next by its own message, and last by a general sentence.
 */
#include "app/features/api_keys/api_key_labels.h"

#include <cmath>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"

namespace vorlix::api_key_labels {
namespace {

// An empty string counts as absent, so apiKeyErrorCode moves on to the next place a code may
// stand.
std::optional<QString> nonEmptyText(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  QString text = jsonToQString(value);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// A detail in its plain text form (a number as its digits), "?" when there is none.
QString detailText(const Json& payload, const char* name) {
  const std::optional<Json> value = apiKeyErrorDetail(payload, name);
  if (!value) return QStringLiteral("?");
  // A string is taken as it is, because encoding it as JSON would put quotes around it in the
  // sentence.
  if (value->is_string()) return jsonToQString(*value);
  return encodeJson(*value);
}

struct CodeText {
  const char* code;
  const char16_t* english;
  const char16_t* chinese;
};

// Codes whose sentence is fixed. Those that use a text of AppStrings or details of the payload are
// handled in requestErrorMessage before this table is searched.
const CodeText kCodeTexts[] = {
    {"entitlement_denied", u"Developer access is not enabled for the current plan.", u"当前套餐未开通开发者功能。"},
    {"no_organization", u"Select an organization first.", u"请先选择一个组织。"},
    {"api_key_create_forbidden", u"Only organization admins or developers can create keys.", u"只有组织管理员或开发者可以创建密钥。"},
    {"api_key_revoke_forbidden", u"You do not have permission to revoke this key.", u"你没有撤销此密钥的权限。"},
    {"api_key_name_required", u"Enter a key name.", u"请输入密钥名称。"},
    {"api_key_not_found", u"The API key was not found.", u"未找到该 API 密钥。"},
    {"api_key_list_failed", u"Could not load API keys.", u"无法加载 API 密钥。"},
    {"api_key_create_failed", u"Could not create the API key.", u"无法创建 API 密钥。"},
    {"api_key_revoke_failed", u"Could not revoke the API key.", u"无法撤销 API 密钥。"},
    {"api_key_platform_scope_not_allowed", u"This organization cannot create Vorlix platform keys.", u"当前组织不能创建 Vorlix 平台密钥。"},
};

QString requestErrorMessage(const AppStrings& s, const ApiRequestException& error) {
  const std::optional<QString> code = apiKeyErrorCode(error.payload());
  if (code) {
    if (*code == QLatin1String("unauthorized")) return s.loginRequiredMessage;
    if (*code == QLatin1String("plan_subscription_required")) return s.billingRequiredMessage;
    if (*code == QLatin1String("resource_limit_exceeded")) {
      // With "used" 5 and "limit" 5 the English text ends in "(5/5)."; a missing detail leaves "?"
      // in its place.
      return pickText(s, u"The API key limit has been reached (", u"API 密钥数量已达上限（") +
             detailText(error.payload(), "used") + QLatin1Char('/') + detailText(error.payload(), "limit") +
             pickText(s, u").", u"）。");
    }
    for (const CodeText& entry : kCodeTexts) {
      if (*code == QLatin1String(entry.code)) return pickText(s, entry.english, entry.chinese);
    }
  }
  // Reached without a code or with one the table doesn't hold. A message of blanks counts as none,
  // but a real one is returned untrimmed.
  if (!error.message().trimmed().isEmpty()) return error.message();
  return pickText(s, u"The API key request failed. Try again.", u"API 密钥请求失败，请重试。");
}

}  // namespace

QString labelForTab(const AppStrings& s, StatusTab tab) {
  switch (tab) {
    case StatusTab::active: return pickText(s, u"Active", u"已启用");
    case StatusTab::expired: return pickText(s, u"Expired", u"已过期");
    case StatusTab::revoked: return pickText(s, u"Revoked", u"已撤销");
    case StatusTab::all: break;
  }
  return pickText(s, u"All", u"全部");
}

QString emptyMessageForTab(const AppStrings& s, StatusTab tab) {
  switch (tab) {
    case StatusTab::active: return pickText(s, u"No active API keys.", u"暂无已启用 API 密钥。");
    case StatusTab::expired: return pickText(s, u"No expired API keys.", u"暂无已过期 API 密钥。");
    case StatusTab::revoked: return pickText(s, u"No revoked API keys.", u"暂无已撤销 API 密钥。");
    case StatusTab::all: break;
  }
  return pickText(s, u"No API keys yet.", u"暂无 API 密钥。");
}

QString dateLabel(const std::optional<QDateTime>& date, const QLocale& locale) {
  if (!date || !date->isValid()) return QStringLiteral("\u2014");
  // Weekday, month and day in the locale's words, as the medium date form of the platform.
  const QString format = locale.language() == QLocale::Chinese ? QStringLiteral("M月d日 ddd")
                                                               : QStringLiteral("ddd, MMM d");
  // The conversion comes before the date is taken: 23:30 UTC is already the next day in a UTC+8
  // zone.
  return locale.toString(date->toLocalTime().date(), format);
}

QString lastUsedLabel(const AppStrings& s, const std::optional<QDateTime>& date, const QDateTime& now,
                      const QLocale& locale) {
  if (!date || !date->isValid()) return pickText(s, u"Never", u"从未使用");
  // Whole 24-hour periods, truncated toward zero.
  const qint64 days = (now.toMSecsSinceEpoch() - date->toMSecsSinceEpoch()) / (24LL * 60 * 60 * 1000);
  // Periods are counted back from now, not by calendar day: 23 hours ago gives 0 and 47 hours ago
  // gives 1. A date in the future gives 0 or less.
  if (days <= 0) return s.today;
  if (days == 1) return s.yesterday;
  if (days <= 29) return s.timeAgoDays(days);
  return dateLabel(date, locale);
}

QString costLabel(const AppStrings& s, double amount) {
  if (!std::isfinite(amount) || amount <= 0) return QStringLiteral("\u2014");
  QString text;
  // The bound lies below 2^53, so the cast to an integer is exact and cannot overflow.
  if (amount == std::floor(amount) && std::fabs(amount) < 9.0e15) {
    text = QString::number(static_cast<qint64>(amount));
  } else {
    // 12.5 becomes "12.50" and then "12.5"; 3.999 rounds to "4.00" and ends as "4". The loop stops
    // at the point, so zeros of the whole part stay.
    text = QString::number(amount, 'f', 2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text + QLatin1Char(' ') + s.creditsUnit;
}

std::optional<QString> apiKeyErrorCode(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const Json& error = json_read::memberOrNull(payload, "error");
  if (std::optional<QString> text = nonEmptyText(error)) return text;
  if (error.is_object()) {
    const Json& code = json_read::memberOrNull(error, "code");
    // A "code" that is present but is not a non-empty text does not fall back to the inner
    // "error"; the search goes on at the top level.
    if (std::optional<QString> text = nonEmptyText(code.is_null() ? json_read::memberOrNull(error, "error") : code)) return text;
  }
  return nonEmptyText(json_read::memberOrNull(payload, "code"));
}

std::optional<Json> apiKeyErrorDetail(const Json& payload, const char* name) {
  if (!payload.is_object()) return std::nullopt;
  const Json& top = json_read::memberOrNull(payload, name);
  // Only null counts as missing here: 0, false and an empty string are returned as values.
  if (!top.is_null()) return top;
  const Json& error = json_read::memberOrNull(payload, "error");
  if (error.is_object()) {
    const Json& inner = json_read::memberOrNull(error, name);
    if (!inner.is_null()) return inner;
  }
  return std::nullopt;
}

QString apiKeyErrorMessage(const AppStrings& s, const std::exception& error) {
  // Tested ahead of the request exception, so this type gets the billing text without its payload
  // being read.
  if (dynamic_cast<const ApiBillingRequiredException*>(&error)) return s.billingRequiredMessage;
  if (const auto* request = dynamic_cast<const ApiRequestException*>(&error)) return requestErrorMessage(s, *request);
  QString text;
  if (const auto* format = dynamic_cast<const FormatException*>(&error)) {
    text = format->message();
  } else {
    text = QString::fromUtf8(error.what());
  }
  // The prefix is 11 characters long, colon and blank included.
  if (text.startsWith(QLatin1String("Exception: "))) text.remove(0, 11);
  return text;
}

}  // namespace vorlix::api_key_labels
