/*
 * Gets the published poster design and the image bytes a design refers to. The two requests treat
 * trouble in opposite ways: loading the design answers any exception with the built-in design,
 * while loading an asset lets exceptions reach the caller. An asset reference is sorted in a fixed
 * order, empty, brand icon, data URI, and what is left goes out as a request.
 */
#include "app/features/referral/referral_poster_service.h"

#include <QFile>

#include <exception>

#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/features/referral/referral_poster_assets.h"

namespace vorlix {
namespace {

constexpr char kDesignPath[] = "/api/marketing/poster-design";
constexpr char kPackagedBrandLogo[] = ":/assets/brand/logo.svg";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into the one byte 'A'; a '%' without two hex digits after it throws. A '+' stays a
// '+', which base64 content depends on.
QByteArray percentDecoded(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.append(text[i]);
      continue;
    }
    // The bound covers both digits, so neither read passes the end of the text.
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw FormatException(QStringLiteral("Invalid escape in the data URI."));
    out.append(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

ReferralPosterDesign designFromReply(const Json& reply) {
  if (!reply.is_object()) return defaultReferralPosterDesign();
  const auto design = reply.find("design");
  if (design == reply.end() || !design->is_object()) return defaultReferralPosterDesign();
  return ReferralPosterDesign::fromJson(*design);
}

}  // namespace

std::optional<QByteArray> decodeDataUri(const QString& uri) {
  const qsizetype comma = uri.indexOf(QLatin1Char(','));
  if (!uri.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || comma < 0) return std::nullopt;
  // Five is the length of "data:". In "data:image/png;base64,AAAA" the comma is at 21, so the
  // header is the 16 characters "image/png;base64".
  const QString header = uri.mid(5, comma - 5);
  // Escapes are undone before base64: an escaped "%3D" has to be '=' again before the strict
  // decoder below sees it.
  const QByteArray content = percentDecoded(uri.mid(comma + 1).toUtf8());
  if (!header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return content;
  auto decoded = QByteArray::fromBase64Encoding(content, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw FormatException(QStringLiteral("Invalid base64 content in the data URI."));
  return *decoded;
}

QCoro::Task<ReferralPosterDesign> ReferralPosterService::loadPublishedDesign() {
  const QString path = QString::fromLatin1(kDesignPath);
  Json reply;
  bool failed = false;
  try {
    ApiResponse response = co_await api_->get(path);
    // A null body becomes an empty object, which holds no "design" and so leads to the default.
    reply = response.data.is_null() ? Json::object() : std::move(response.data);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return defaultReferralPosterDesign();
  try {
    co_return designFromReply(reply);
  } catch (...) {
  }
  co_return defaultReferralPosterDesign();
}

QCoro::Task<std::optional<QByteArray>> ReferralPosterService::loadAssetBytes(QString reference) {
  if (reference.isEmpty()) co_return std::nullopt;
  if (reference == QLatin1String(kPosterBrandIconReference)) {
    QFile logo(QString::fromLatin1(kPackagedBrandLogo));
    if (!logo.open(QIODevice::ReadOnly)) throw StateError(QStringLiteral("The packaged brand logo is missing."));
    co_return logo.readAll();
  }
  // Any case, as the design reader admits it: a data URI is never a path on the platform.
  if (reference.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) co_return decodeDataUri(reference);
  ApiResponse response = co_await api_->getBytes(reference);
  co_return response.bytes;
}

}  // namespace vorlix
