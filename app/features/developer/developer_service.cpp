/*
 * Asks the platform API for the model list and turns the JSON body into model entries; an
 * unexpected shape gives an empty list, not an error.
 */
#include "app/features/developer/developer_service.h"

#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

const QString kModelsPath = QStringLiteral("/api/models");

QList<DeveloperModelInfo> readModels(const Json& body) {
  // Points into the body, so the list is read without a copy; loadModels keeps the response alive
  // until the result is built.
  const Json* list = &body;
  if (body.is_object()) {
    const auto it = body.find("models");
    if (it == body.end()) return {};
    list = &*it;
  }
  if (!list->is_array()) return {};
  QList<DeveloperModelInfo> models;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    DeveloperModelInfo model = DeveloperModelInfo::fromJson(item);
    if (model.id.isEmpty()) continue;
    models.append(std::move(model));
  }
  return models;
}

}  // namespace

DeveloperService::DeveloperService(ApiClient& api) : api_(&api) {}

QCoro::Task<QList<DeveloperModelInfo>> DeveloperService::loadModels() {
  const ApiResponse response = co_await api_->get(kModelsPath);
  co_return readModels(response.data);
}

}  // namespace vorlix
