#pragma once
// The client of the platform's referral programme: the signed-in user's summary (one page of
// referred accounts at a time) and the redemption of his referral points into credits. It keeps
// nothing between calls and catches nothing: request failures reach the caller unchanged.

#include <QString>

#include <QCoro/QCoroTask>

#include "app/features/referral/referral_models.h"

namespace vorlix {

class ApiClient;

namespace referral {
// "referral-redeem-<code part>-<epoch ms>-<random 32-bit value in lower-case hex>"; the code
// part keeps [A-Za-z0-9_-], every other run becomes "-", outer "-" go, and empty gives "code".
QString buildIdempotencyKey(const QString& codeId, qint64 epochMs, quint32 random);
// The code part alone.
QString safeKeyPart(const QString& codeId);
}  // namespace referral

class ReferralService {
 public:
  static constexpr int kPageSize = 20;

  // `api` must outlive the service.
  explicit ReferralService(ApiClient& api);

  // GET "/api/referral/me" ?page&pageSize=20.
  QCoro::Task<ReferralSummary> loadSummary(int page = 1);
  // POST "/api/referral/redeem" {"points": n} with a new "idempotency-key" for this call; the
  // client's own retry of the request resends the same key.
  QCoro::Task<ReferralRedemption> redeemAvailablePoints(qint64 points, QString codeId);

 private:
  ApiClient* api_;
};

}  // namespace vorlix
