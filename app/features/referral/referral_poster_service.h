#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/referral/referral_poster_models.h"

namespace vorlix {

class ApiClient;

// The poster's client of the platform: the published design and the bytes of the images a
// design names. It keeps nothing between calls.
class ReferralPosterService {
 public:
  // `api` must outlive the service.
  explicit ReferralPosterService(ApiClient& api) : api_(&api) {}

  // GET "/api/marketing/poster-design" read as a design; the built-in default design for any
  // other reply and for every failure. Never throws.
  QCoro::Task<ReferralPosterDesign> loadPublishedDesign();

  // The bytes of one asset reference: nothing for "", the packaged brand logo for
  // "/brand/icon.svg" (no request), a data URI's decoded content (nothing without a data part;
  // FormatException when malformed), else the platform's answer to a GET of the path below the
  // API base (the request's failure is thrown).
  QCoro::Task<std::optional<QByteArray>> loadAssetBytes(QString reference);

 private:
  ApiClient* api_;
};

// The content of a "data:" URI, base64 or percent-encoded as its header says; nothing when it
// has no data part. Throws FormatException for a malformed escape or base64 text.
std::optional<QByteArray> decodeDataUri(const QString& uri);

}  // namespace vorlix
