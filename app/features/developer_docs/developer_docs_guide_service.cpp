/*
 * Gathers the integration guide's data from three endpoints and joins it into one value.
 * loadGuideData() starts the requests through fetchInto(), which stores each outcome in a Fetch
 * instead of throwing, while a shared counter notes the order of failures. Once all have ended,
 * the earliest failure is thrown, or the replies are read: the keys give the masked key, and the
 * gateway's rows decide which models appear, filled out from platform rows of the same name. A
 * missing field gives a fallback rather than an error.
 */
#include "app/features/developer_docs/developer_docs_guide_service.h"

#include <QHash>

#include <exception>
#include <memory>
#include <optional>

#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

const QString kKeysPath = QStringLiteral("/api/api-keys");
const QString kPlatformModelsPath = QStringLiteral("/api/models");
const QString kGatewayModelsPath = QStringLiteral("/api/v1/models");
const QString kPlaceholderKey = QStringLiteral("drk-your-api-key");

// member() returns references, so its answer for a missing value has to be an object that outlives
// the call.
const Json kNull = nullptr;

// The object elements of a list, in order.
QList<const Json*> mapRows(const Json& value) {
  QList<const Json*> rows;
  if (!value.is_array()) return rows;
  for (const Json& element : value) {
    if (element.is_object()) rows.append(&element);
  }
  return rows;
}

const Json& member(const Json* row, const char* key) {
  if (!row || !row->is_object()) return kNull;
  const auto it = row->find(key);
  return it == row->end() ? kNull : *it;
}

// The second key is read only when the first is absent or null.
const Json& firstOf(const Json* row, const char* first, const char* second) {
  const Json& value = member(row, first);
  return value.is_null() ? member(row, second) : value;
}

// Any value but null as its text form (numbers and booleans too), untrimmed; empty text gives
// the fallback.
QString stringValue(const Json& value, const QString& fallback = QString()) {
  const std::optional<QString> text = json_read::textForm(value);
  return text && !text->isEmpty() ? *text : fallback;
}

// A null platformRow is fine: member() reads it as null, and the texts fall back to the public
// row. A row with just the id "m1" and no platform record gives "m1" as id, name and display name,
// "Vorlix" as provider and "chat" as type.
DeveloperDocsGuideModel guideModelFromPublic(const Json& publicRow, const Json* platformRow) {
  const QString id = stringValue(member(&publicRow, "id"));
  DeveloperDocsGuideModel model;
  model.id = stringValue(member(platformRow, "id"), id);
  model.name = stringValue(member(platformRow, "name"), id);
  model.displayName = stringValue(firstOf(platformRow, "display_name", "displayName"), id);
  const QString owner = stringValue(member(&publicRow, "owned_by"), QStringLiteral("Vorlix"));
  model.provider = stringValue(member(platformRow, "provider"), owner);
  const QString publicType = stringValue(member(&publicRow, "type"), QStringLiteral("chat"));
  model.type = stringValue(firstOf(platformRow, "model_type", "modelType"), publicType);
  model.maxTokens = json_read::roundedIntValue(firstOf(platformRow, "max_tokens", "maxTokens"));
  return model;
}

struct Fetch {
  std::optional<ApiResponse> response;
  std::exception_ptr error;
  int failedAs = 0;  // 1 for the first failure to happen, 2 for the next, ...
};

// Catches whatever the request throws, so awaiting one task does not end the caller before the
// others are done. The path and both shared pointers are taken by value and live in the coroutine
// while it is suspended.
QCoro::Task<void> fetchInto(ApiClient* api, QString path, std::shared_ptr<Fetch> out,
                            std::shared_ptr<int> failures) {
  try {
    ApiResponse response = co_await api->get(path);
    out->response = std::move(response);
  } catch (...) {
    out->error = std::current_exception();
    out->failedAs = ++*failures;
  }
}

}  // namespace

namespace developer_docs_detail {

QString maskedGuideKey(const Json& keyRows) {
  for (const Json* row : mapRows(keyRows)) {
    if (stringValue(member(row, "status")) != QLatin1String("active")) continue;
    if (stringValue(firstOf(row, "token_type", "tokenType")) != QLatin1String("gateway")) continue;
    const QString prefix = stringValue(firstOf(row, "display_prefix", "displayPrefix"));
    if (prefix.isEmpty()) continue;
    return prefix + QString(24, QChar(0x2022));
  }
  return kPlaceholderKey;
}

}  // namespace developer_docs_detail

DeveloperDocsGuideService::DeveloperDocsGuideService(ApiClient& api) : api_(&api) {}

QCoro::Task<DeveloperDocsGuideData> DeveloperDocsGuideService::loadGuideData() {
  auto failures = std::make_shared<int>(0);
  auto keys = std::make_shared<Fetch>();
  auto platform = std::make_shared<Fetch>();
  auto gateway = std::make_shared<Fetch>();
  // A QCoro task starts running when it is called, so the three requests are under way before the
  // first co_await.
  QCoro::Task<void> keysTask = fetchInto(api_, kKeysPath, keys, failures);
  QCoro::Task<void> platformTask = fetchInto(api_, kPlatformModelsPath, platform, failures);
  QCoro::Task<void> gatewayTask = fetchInto(api_, kGatewayModelsPath, gateway, failures);
  co_await std::move(keysTask);
  co_await std::move(platformTask);
  co_await std::move(gatewayTask);

  std::exception_ptr first;
  int firstOrder = 0;
  // If the gateway fails first (1) and the keys second (2), the loop takes the keys' error and
  // then replaces it with the gateway's, since 1 < 2.
  for (const Fetch* f : {keys.get(), platform.get(), gateway.get()}) {
    if (f->error && (!first || f->failedAs < firstOrder)) {
      first = f->error;
      firstOrder = f->failedAs;
    }
  }
  // Past this point no Fetch holds an error, so each `response` below has a value.
  if (first) std::rethrow_exception(first);

  // The pointers lead into `platform->response`, which lives until the coroutine ends. Of two rows
  // with the same name the later one stays.
  QHash<QString, const Json*> platformByName;
  // The platform list comes bare or as {"models": [...]}.
  const Json& platformBody = platform->response->data;
  const Json& platformList = platformBody.is_object() ? member(&platformBody, "models") : platformBody;
  for (const Json* row : mapRows(platformList)) platformByName.insert(stringValue(member(row, "name")), row);
  // Rows without a name were stored under the empty key; left there, one would match a gateway row
  // without an id.
  platformByName.remove(QString());

  DeveloperDocsGuideData data;
  data.maskedKey = developer_docs_detail::maskedGuideKey(keys->response->data);
  const Json& gatewayBody = gateway->response->data;
  const Json& list = gatewayBody.is_object() ? member(&gatewayBody, "data") : kNull;
  for (const Json* row : mapRows(list)) {
    data.models.append(guideModelFromPublic(*row, platformByName.value(stringValue(member(row, "id")), nullptr)));
  }
  co_return data;
}

}  // namespace vorlix
