#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/features/developer/api_key_models.h"

namespace vorlix {

class ApiClient;

// The platform's API-key management for the signed-in user's current organisation: list,
// create (the full key comes back once) and revoke. Keeps nothing but the client; every
// failure of the client reaches the caller unchanged.
class ApiKeyService {
 public:
  explicit ApiKeyService(ApiClient& api);

  // GET "/api/api-keys": the records in the server's order; items that are no object, and
  // records without a text id, are left out. A null body is an empty list; a body of another
  // shape fails with FormatException.
  QCoro::Task<QList<ApiKeyRecord>> loadKeys();
  // POST "/api/api-keys" with {"name", "description", "providerScope": "vorlix_platform"}.
  QCoro::Task<CreatedApiKey> createKey(QString name, QString description);
  // DELETE "/api/api-keys/<id>", the id as one path segment; the reply is not read.
  QCoro::Task<void> revokeKey(QString id);

 private:
  ApiClient* api_;
};

}  // namespace vorlix
