#include "app/core/text/credits.h"

#include <QtGlobal>

#include <cmath>

namespace vorlix {
namespace {

// Beyond this the fixed-point printer has nothing left to show.
constexpr int kMaxFractionDigits = 20;

QString plainNumber(double value, int fractionDigits = 2) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  QString text;
  if (fractionDigits <= 0) {
    text = QString::number(std::round(value), 'f', 0);
  } else if (value == std::trunc(value)) {
    text = QString::number(value, 'f', 0);
  } else {
    text = QString::number(value, 'f', qMin(fractionDigits, kMaxFractionDigits));
    // Drops trailing zeros and a bare point; this also removes the noise that the
    // multiplication by 100 leaves (0.07 USD is 7.000000000000001 credits).
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u'0') --end;
    if (end > 0 && text.at(end - 1) == u'.') --end;
    text.truncate(end);
  }
  // A tiny negative amount rounds to zero, which has no sign.
  if (text == u"-0") return QStringLiteral("0");
  return text;
}

QString groupedNumber(double value, int maximumFractionDigits) {
  const QString plain = plainNumber(value, maximumFractionDigits);
  const qsizetype point = plain.indexOf(u'.');
  QStringView integer = QStringView(plain).left(point < 0 ? plain.size() : point);
  const bool negative = integer.startsWith(u'-');
  if (negative) integer = integer.mid(1);

  QString out;
  out.reserve(plain.size() + integer.size() / 3 + 1);
  if (negative) out += u'-';
  for (qsizetype i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) out += u',';
    out += integer.at(i);
  }
  if (point >= 0) out += QStringView(plain).mid(point);
  return out;
}

}  // namespace

QString formatCredits(double usd, QStringView unit, int maximumFractionDigits, bool showUnit) {
  QString text = groupedNumber(usdToCredits(usd), maximumFractionDigits);
  if (showUnit) {
    text += u' ';
    text += unit;
  }
  return text;
}

QString editableCredits(double usd) { return plainNumber(usdToCredits(usd), 2); }

}  // namespace vorlix
