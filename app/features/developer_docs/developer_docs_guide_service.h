#pragma once

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"

#include "app/features/developer_docs/developer_docs_guide_models.h"

namespace vorlix {

class ApiClient;

// Gathers what the integration guide shows: the masked gateway key and the gateway's models,
// described by the platform's model records.
class DeveloperDocsGuideService {
 public:
  explicit DeveloperDocsGuideService(ApiClient& api);

  // "/api/api-keys", "/api/models" and "/api/v1/models" at once; once all three have ended,
  // the first failure to happen fails the load.
  QCoro::Task<DeveloperDocsGuideData> loadGuideData();

 private:
  ApiClient* api_;
};

namespace developer_docs_detail {
// The first active gateway key with a prefix, as that prefix and 24 bullets; else
// "drk-your-api-key".
QString maskedGuideKey(const Json& keyRows);
}  // namespace developer_docs_detail

}  // namespace vorlix
