#pragma once

#include <QList>

#include <QCoro/QCoroTask>

#include "app/features/developer/developer_models.h"

namespace vorlix {

class ApiClient;

// Loads the models the current organisation and plan can use through the platform API.
// Keeps nothing but the client; every failure of the client reaches the caller unchanged.
class DeveloperService {
 public:
  explicit DeveloperService(ApiClient& api);

  // GET "/api/models": a list, or an object's "models" list; any other shape is an empty
  // list. Items that are no object and entries without an id are left out.
  QCoro::Task<QList<DeveloperModelInfo>> loadModels();

 private:
  ApiClient* api_;
};

}  // namespace vorlix
