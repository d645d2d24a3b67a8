#include "app/features/referral/referral_service.h"

#include <QDateTime>
#include <QRandomGenerator>

#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

const QString kSummaryPath = QStringLiteral("/api/referral/me");
const QString kRedeemPath = QStringLiteral("/api/referral/redeem");
const QString kKeyHeader = QStringLiteral("idempotency-key");

bool isKeyCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// A reply without a body reads as an empty object.
const Json& bodyOf(const ApiResponse& reply) {
  static const Json empty = Json::object();
  return reply.data.is_object() ? reply.data : empty;
}

}  // namespace

namespace referral {

QString safeKeyPart(const QString& codeId) {
  QString out;
  bool inRun = false;
  for (QChar c : codeId) {
    if (isKeyCharacter(c)) {
      out.append(c);
      inRun = false;
    } else if (!inRun) {
      out.append(QLatin1Char('-'));
      inRun = true;
    }
  }
  qsizetype start = 0;
  while (start < out.size() && out[start] == QLatin1Char('-')) ++start;
  qsizetype end = out.size();
  while (end > start && out[end - 1] == QLatin1Char('-')) --end;
  out = out.mid(start, end - start);
  return out.isEmpty() ? QStringLiteral("code") : out;
}

QString buildIdempotencyKey(const QString& codeId, qint64 epochMs, quint32 random) {
  return QStringLiteral("referral-redeem-") + safeKeyPart(codeId) + QLatin1Char('-') + QString::number(epochMs) +
         QLatin1Char('-') + QString::number(random, 16);
}

}  // namespace referral

ReferralService::ReferralService(ApiClient& api) : api_(&api) {}

QCoro::Task<ReferralSummary> ReferralService::loadSummary(int page) {
  ApiRequestOptions options;
  options.queryParameters = Json{{"page", page}, {"pageSize", kPageSize}};
  const ApiResponse reply = co_await api_->get(kSummaryPath, std::move(options));
  co_return ReferralSummary::fromJson(bodyOf(reply));
}

QCoro::Task<ReferralRedemption> ReferralService::redeemAvailablePoints(qint64 points, QString codeId) {
  // The process's secure generator; one key per call, kept by the client across its retries.
  const QString key = referral::buildIdempotencyKey(codeId, QDateTime::currentMSecsSinceEpoch(),
                                                    QRandomGenerator::system()->generate());
  ApiRequestOptions options;
  options.headers.set(kKeyHeader, key);
  Json body = Json::object();
  body["points"] = static_cast<std::int64_t>(points);
  RequestBody data = std::move(body);
  const ApiResponse reply = co_await api_->post(kRedeemPath, std::move(data), std::move(options));
  co_return ReferralRedemption::fromJson(bodyOf(reply));
}

}  // namespace vorlix
