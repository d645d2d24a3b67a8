/*
 * Turns marketplace operations into single API calls and turns their JSON replies into typed
 * values. A method builds its path with one of the path helpers or a fixed path, awaits the API
 * client, and hands any reply it needs to a checking helper before the models' fromJson reads it.
 * The checking helpers throw ApiRequestException on a wrong shape, so parsing starts only from a
 * list or an object. The methods share just the client pointer and the desktop timeout, and need
 * no order of calls among themselves.
 */
#include "app/features/marketplace/marketplace_service.h"

#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/uri_component.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kAppsPath = QStringLiteral("/api/marketplace/apps");
const QString kModelsPath = QStringLiteral("/api/models");
const QString kSharedKeyRotatePath = QStringLiteral("/api/marketplace/shared-apps/keys/rotate");
const QString kDesktopAppsPath = QStringLiteral("/api/desktop-apps");

const QString kRequestFailed = QStringLiteral("Request failed");
// Also the failure text of desktopInstallerUrl, since that method reads its reply through
// launchUri too.
const QString kLaunchUrlMissing = QStringLiteral("App launch URL was not returned");
const QString kSharedKeyMissing = QStringLiteral("Shared app key was not returned");

// The slug "a/b" with "launch" gives "/api/marketplace/apps/a%2Fb/private-app/launch". The action
// is appended unencoded, so it must be a literal that is already fit for a path.
QString appPath(const QString& slug, const char* action) {
  return QStringLiteral("/api/marketplace/apps/") + encodeUriComponent(slug) + QStringLiteral("/private-app/") +
         QLatin1String(action);
}

// Takes the private app's id, where appPath takes the slug. Update and uninstall share this path
// and differ only in the HTTP method, PATCH or DELETE.
QString installPath(const QString& privateAppId) {
  return QStringLiteral("/api/app-platform/marketplace/") + encodeUriComponent(privateAppId) +
         QStringLiteral("/install");
}

// The action goes in unencoded, as in appPath; only the id is encoded.
QString sharedAppPath(const QString& sharedAppId, const char* action) {
  return QStringLiteral("/api/marketplace/shared-apps/") + encodeUriComponent(sharedAppId) + QLatin1Char('/') +
         QLatin1String(action);
}

QString installerPath(const QString& installerId) {
  return QStringLiteral("/api/desktop-apps/") + encodeUriComponent(installerId) + QStringLiteral("/download");
}

// A list reply: nothing is an empty list; anything but a list is a failed request.
const Json& replyList(const Json& data) {
  // Static because the function returns a reference: a local empty array would be gone before the
  // caller's loop reads it. In the other case the result refers into data, so the caller must keep
  // the reply alive while iterating.
  static const Json empty = Json::array();
  // Must come before the array check, which would otherwise reject a null reply as a failure.
  if (data.is_null()) return empty;
  if (!data.is_array()) throw ApiRequestException(kRequestFailed);
  return data;
}

// An object reply: nothing is an empty object; anything but an object is a failed request.
Json replyObject(const Json& data) {
  if (data.is_null()) return Json::object();
  if (!data.is_object()) throw ApiRequestException(kRequestFailed);
  return data;
}

// The models reply: the list itself, or an object holding it under "models".
const Json& modelsList(const Json& data) {
  // An object must hold a real list: {} and {"models": null} both fail, while a reply that is null
  // as a whole passes on to replyList and gives no models.
  if (data.is_object()) {
    const auto models = data.find("models");
    if (models == data.end() || !models->is_array()) throw ApiRequestException(kRequestFailed);
    return *models;
  }
  return replyList(data);
}

// "launch_url" when it is a non-empty text, else "url": an https address with a host.
QUrl launchUri(const Json& reply) {
  // Stays null until a candidate is found, so a reply that is not an object ends in the same
  // exception as one without an address.
  const Json* value = nullptr;
  if (reply.is_object()) {
    const auto launchUrl = reply.find("launch_url");
    // The type is tested before get_ref, which throws the JSON library's own exception on a value
    // that is not a string. An empty or non-text "launch_url" falls through to "url".
    if (launchUrl != reply.end() && launchUrl->is_string() && !launchUrl->get_ref<const std::string&>().empty()) {
      value = &*launchUrl;
    } else if (const auto url = reply.find("url"); url != reply.end()) {
      value = &*url;
    }
  }
  if (!value || !value->is_string()) throw ApiRequestException(kLaunchUrlMissing);
  const QUrl uri(jsonToQString(*value), QUrl::StrictMode);
  if (!uri.isValid() || uri.scheme() != QLatin1String("https") || uri.host().isEmpty()) {
    throw ApiRequestException(kLaunchUrlMissing);
  }
  return uri;
}

}  // namespace

MarketplaceService::MarketplaceService(ApiClient& api, int desktopReceiveTimeoutMs)
    : api_(&api), desktopReceiveTimeoutMs_(desktopReceiveTimeoutMs) {}

// The reply is a named local in the coroutine frame because replyList returns a reference into it,
// which the loop uses.
QCoro::Task<QList<MarketplaceApp>> MarketplaceService::loadApps() {
  const ApiResponse reply = co_await api_->get(kAppsPath);
  QList<MarketplaceApp> out;
  for (const Json& element : replyList(reply.data)) {
    if (element.is_object()) out.append(MarketplaceApp::fromJson(json_read::mapValue(element)));
  }
  co_return out;
}

QCoro::Task<QList<MarketplaceRuntimeModel>> MarketplaceService::loadRuntimeModels() {
  const ApiResponse reply = co_await api_->get(kModelsPath);
  QList<MarketplaceRuntimeModel> out;
  for (const Json& element : modelsList(reply.data)) {
    if (!element.is_object()) continue;
    MarketplaceRuntimeModel model = MarketplaceRuntimeModel::fromJson(json_read::mapValue(element));
    // The name is tested before the move, since the model must not be read afterwards.
    if (!model.name.isEmpty()) out.append(std::move(model));
  }
  co_return out;
}

// The parameters are taken by value, here and in the other coroutines, so that they live in the
// coroutine frame and survive the suspension at co_await.
QCoro::Task<void> MarketplaceService::installPrivateApp(QString slug, ModelChoices modelChoices) {
  Json body = Json::object();
  if (!modelChoices.isEmpty()) {
    Json choices = Json::object();
    // Assigning by key lets a repeated env overwrite its earlier choice: (A, x) followed by (A, y)
    // sends {"A": "y"}.
    for (const auto& [env, model] : modelChoices) choices[env.toStdString()] = jsonString(model);
    body["runtime_models"] = std::move(choices);
  }
  const QString path = appPath(slug, "purchase");
  RequestBody data = std::move(body);
  co_await api_->post(path, std::move(data));
}

QCoro::Task<QUrl> MarketplaceService::launchPrivateApp(QString slug) {
  const QString path = appPath(slug, "launch");
  const ApiResponse reply = co_await api_->post(path);
  co_return launchUri(reply.data);
}

QCoro::Task<void> MarketplaceService::updatePrivateApp(QString privateAppId, QString action,
                                                       std::optional<bool> enabled) {
  Json body = Json::object();
  body["action"] = jsonString(action);
  // Tests whether a value was given, not what it is: false is sent as "enabled": false, and only
  // an absent value leaves the key out.
  if (enabled) body["enabled"] = *enabled;
  const QString path = installPath(privateAppId);
  RequestBody data = std::move(body);
  co_await api_->patch(path, std::move(data));
}

QCoro::Task<void> MarketplaceService::uninstallPrivateApp(QString privateAppId) {
  const QString path = installPath(privateAppId);
  co_await api_->del(path);
}

// A null reply becomes an empty object in replyObject, so the model is then read from no fields
// instead of the call failing.
QCoro::Task<MarketplaceSubscriptionResult> MarketplaceService::subscribe(QString sharedAppId) {
  const QString path = sharedAppPath(sharedAppId, "subscribe");
  const ApiResponse reply = co_await api_->post(path);
  co_return MarketplaceSubscriptionResult::fromJson(replyObject(reply.data));
}

// Same path as subscribe; the DELETE method is what ends the subscription.
QCoro::Task<void> MarketplaceService::unsubscribe(QString sharedAppId) {
  const QString path = sharedAppPath(sharedAppId, "subscribe");
  co_await api_->del(path);
}

QCoro::Task<QUrl> MarketplaceService::launchSharedApp(QString sharedAppId) {
  const QString path = sharedAppPath(sharedAppId, "launch");
  const ApiResponse reply = co_await api_->post(path);
  co_return launchUri(reply.data);
}

QCoro::Task<MarketplaceSharedAppUsage> MarketplaceService::loadSharedAppUsage(QString sharedAppId) {
  const QString path = sharedAppPath(sharedAppId, "usage");
  const ApiResponse reply = co_await api_->get(path);
  co_return MarketplaceSharedAppUsage::fromJson(replyObject(reply.data));
}

QCoro::Task<QString> MarketplaceService::rotateSharedAppKey() {
  const ApiResponse reply = co_await api_->post(kSharedKeyRotatePath);
  if (reply.data.is_object()) {
    const auto key = reply.data.find("api_key");
    // A missing, empty or non-text key ends in the exception below. The POST has been answered by
    // then, so that exception does not mean the server kept the old key.
    if (key != reply.data.end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      co_return jsonToQString(*key);
    }
  }
  throw ApiRequestException(kSharedKeyMissing);
}

QCoro::Task<QList<DesktopCatalogApp>> MarketplaceService::loadDesktopApps() {
  ApiRequestOptions options;
  options.receiveTimeoutMs = desktopReceiveTimeoutMs_;
  const ApiResponse reply = co_await api_->get(kDesktopAppsPath, std::move(options));
  QList<DesktopCatalogApp> out;
  for (const Json& element : replyList(reply.data)) {
    if (!element.is_object()) continue;
    // fromJson returns an empty optional for an entry it cannot accept; that entry is dropped and
    // the rest of the catalog still loads.
    if (auto app = DesktopCatalogApp::fromJson(element)) out.append(std::move(*app));
  }
  co_return out;
}

// The reply passes the same check as an app launch, so the caller gets an https address with a
// host or an exception. This method only fetches the address; it downloads nothing.
QCoro::Task<QUrl> MarketplaceService::desktopInstallerUrl(QString installerId, std::optional<CancelToken> cancelToken) {
  ApiRequestOptions options;
  options.receiveTimeoutMs = desktopReceiveTimeoutMs_;
  options.cancelToken = std::move(cancelToken);
  const QString path = installerPath(installerId);
  const ApiResponse reply = co_await api_->get(path, std::move(options));
  co_return launchUri(reply.data);
}

}  // namespace vorlix
