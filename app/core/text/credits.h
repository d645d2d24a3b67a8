#pragma once

#include <QString>
#include <QStringView>

#include <concepts>

namespace vorlix {

// The platform keeps money in US dollars; the app shows and edits it as credits,
// 1 USD = 100 credits. Conversions keep the arithmetic as it is; rounding happens only
// when an amount is printed.

template <std::integral I>
constexpr qint64 usdToCredits(I usd) {
  return static_cast<qint64>(usd) * 100;
}
constexpr double usdToCredits(double usd) { return usd * 100; }

constexpr double creditsToUsd(double credits) { return credits / 100; }

// A USD amount as credits for display: "," between thousands, at most
// `maximumFractionDigits` decimals without trailing zeros, then a blank and `unit` when
// `showUnit`. Not-a-number and infinity print as "0"; an amount rounding to zero prints "0".
QString formatCredits(double usd, QStringView unit, int maximumFractionDigits = 2,
                      bool showUnit = true);

// A USD amount as credits for an edit field: no separators, at most two decimals.
QString editableCredits(double usd);

}  // namespace vorlix
