#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

#include "app/core/net/cancel_token.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_models.h"

namespace vorlix {

class ApiClient;

// The marketplace's client of the platform API: hosted apps, the models that can fill their
// slots, private and shared app operations, and the desktop-program catalog. One method per
// server operation; it keeps nothing, adds no headers of its own, retries nothing and
// catches nothing, so the API client's failures reach the caller unchanged (its consent rule
// makes the writes under "/api/marketplace/" wait for AI data-sharing consent).
//
// Every parameter goes into its path as one percent-encoded component, so an id can never add
// segments. A reply of the wrong shape (an object where a list belongs, or the reverse) fails
// with ApiRequestException "Request failed"; an element of the wrong kind in a list is skipped.
class MarketplaceService {
 public:
  // `api` must outlive the service. The desktop catalog's two requests wait at most
  // `desktopReceiveTimeoutMs` for their reply.
  explicit MarketplaceService(ApiClient& api, int desktopReceiveTimeoutMs = 15000);

  QCoro::Task<QList<MarketplaceApp>> loadApps();
  // The models with a name; the reply is a list or {"models": list}.
  QCoro::Task<QList<MarketplaceRuntimeModel>> loadRuntimeModels();
  // Model choices: (a slot's env, the chosen model's name), sent in this order under
  // "runtime_models" (a later pair for the same env wins); none sends {}.
  using ModelChoices = QList<std::pair<QString, QString>>;
  QCoro::Task<void> installPrivateApp(QString slug, ModelChoices modelChoices = {});
  QCoro::Task<QUrl> launchPrivateApp(QString slug);
  // `action`: "pause", "resume", "upgrade" or "set_auto_pause" (with `enabled`).
  QCoro::Task<void> updatePrivateApp(QString privateAppId, QString action, std::optional<bool> enabled = std::nullopt);
  QCoro::Task<void> uninstallPrivateApp(QString privateAppId);
  QCoro::Task<MarketplaceSubscriptionResult> subscribe(QString sharedAppId);
  QCoro::Task<void> unsubscribe(QString sharedAppId);
  QCoro::Task<QUrl> launchSharedApp(QString sharedAppId);
  QCoro::Task<MarketplaceSharedAppUsage> loadSharedAppUsage(QString sharedAppId);
  // The organisation's new shared-app key, exactly as sent.
  QCoro::Task<QString> rotateSharedAppKey();
  // The well-formed programs of the catalog, in the server's order.
  QCoro::Task<QList<DesktopCatalogApp>> loadDesktopApps();
  // The download address the platform hands out for an installer id.
  QCoro::Task<QUrl> desktopInstallerUrl(QString installerId, std::optional<CancelToken> cancelToken = std::nullopt);

 private:
  ApiClient* api_;
  int desktopReceiveTimeoutMs_;
};

}  // namespace vorlix
