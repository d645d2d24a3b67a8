#pragma once
// The platform's marketplace endpoints and its desktop-program catalog, kept per
// organisation (state.feature<StandInMarketplace>()); the caller's organisation is "x-org-id"
// (it must be a member), else the personal one.
//
//   GET    "/api/marketplace/apps"                                the organisation's apps
//   POST   "/api/marketplace/apps/{slug}/private-app/purchase"    starts provisioning
//   POST   "/api/marketplace/apps/{slug}/private-app/launch"      {"launch_url"} once ready;
//          while provisioning the first `startingLaunches` launches answer 409
//          {"error": "app_platform_app_starting"}, then the app is ready
//   PATCH  "/api/app-platform/marketplace/{appSpecId}/install"    pause, resume, upgrade,
//          set_auto_pause (with a boolean "enabled")
//   DELETE "/api/app-platform/marketplace/{appSpecId}/install"    back to not started
//   POST   "/api/marketplace/shared-apps/{specId}/subscribe"      {"api_key"}: a fresh key
//   DELETE "/api/marketplace/shared-apps/{specId}/subscribe"
//   POST   "/api/marketplace/shared-apps/{specId}/launch"         {"launch_url"} when subscribed
//          or published by the organisation
//   GET    "/api/marketplace/shared-apps/{specId}/usage"          this period's usage
//   POST   "/api/marketplace/shared-apps/keys/rotate"             {"api_key"}: a fresh key
//   GET    "/api/desktop-apps"                                    the desktop programs
//   GET    "/api/desktop-apps/{installerId}/download"             {"url"} of a catalog package
//   GET    "/installers/{program}/{file}"                         a catalog package's bytes
//   GET    "/{owner}/{repo}/releases/download/{tag}/{file}"       302 (or 307) to the asset host
//   GET    "/release-assets/{owner}/{repo}/{tag}/{file}"          a release asset's bytes (asset host)
//          The three installer routes stand for https hosts: a client reaches them only
//          through a test's address rewrite.

#include <QString>

#include <map>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInMarketplaceOrganization {
  // The catalog objects, sent as they are (tests may put any shape in them); the routes
  // change "private_app", "install_status" and "subscription_status" in place.
  StandInJson apps = StandInJson::array();
  StandInJson desktopApps = StandInJson::array();
  std::map<QString, StandInJson> usage;  // by private-app id: the usage reply
  std::map<QString, int> startingLeft;   // by slug: launches still answered "starting"
  QString sharedAppKey;                  // the organisation's current shared-app key
};

struct StandInMarketplace {
  std::map<QString, StandInMarketplaceOrganization> organizations;
  // How many launches of a freshly provisioned app answer "app_platform_app_starting".
  int startingLaunches = 2;
  // Hosted apps and installer downloads live on hosts that never resolve.
  QString appsHost = QStringLiteral("apps.vorlix-standin.invalid");
  QString downloadsHost = QStringLiteral("downloads.vorlix-standin.invalid");
  int keysIssued = 0;
  // Installer byte resources by path ("/installers/...", "/release-assets/...").
  std::map<QString, QByteArray> installerFiles;
  // Release downloads by path ("/{owner}/{repo}/releases/download/{tag}/{file}"): the status
  // (302 or 307) and "location" they answer.
  struct ReleaseRedirect {
    int status = 302;
    QString location;
  };
  std::map<QString, ReleaseRedirect> releaseRedirects;
  // The asset host the release downloads are sent on to.
  QString assetHost = QStringLiteral("objects.githubusercontent.com");

  StandInMarketplaceOrganization& organization(const QString& orgId) { return organizations[orgId]; }
  // The app object with that slug (or "spec_id", or private "app_spec_id"), or null.
  StandInJson* appBySlug(const QString& orgId, const QString& slug);
  StandInJson* appBySpecId(const QString& orgId, const QString& specId);
  StandInJson* appByPrivateSpecId(const QString& orgId, const QString& appSpecId);
  // A new key, never handed out before.
  QString freshKey();

  // Installer bytes that are the same on every run: the file name, then a pattern made from
  // it, `size` bytes in all.
  static QByteArray installerBytes(const QString& filename, qint64 size);
  // The lower-case SHA-256 of installerBytes(filename, size) (remembered per process).
  static QString installerDigest(const QString& filename, qint64 size);
  // Serves `bytes` as a catalog package at "/installers/{program}/{filename}".
  void addPackageFile(const QString& program, const QString& filename, const QByteArray& bytes);
  // Serves a release asset: "/{ownerRepo}/releases/download/{tag}/{filename}" answers `status`
  // to "https://<assetHost>/release-assets/{ownerRepo}/{tag}/{filename}", which holds `bytes`.
  void addReleaseFile(const QString& ownerRepo, const QString& tag, const QString& filename,
                      const QByteArray& bytes, int status = 302);
};

void registerMarketplaceRoutes(StandInServer& server, StandInPlatformState& state);

// The demo organisation's marketplace: apps in every state a card shows (no private app, not
// started with a fee and model slots, coming soon, provisioning, ready with an update,
// paused, failed, shared subscribed and not, the organisation's own shared app), with icons
// and card images from "/images/solid/", promotions and translations; its usage; and the
// desktop programs (Windows and macOS packages, releases, and one program known only by its
// releases page), whose installers are served with their listed sizes and digests. Also gives the organisation's model list two more models that fit the
// apps' slots. Seeds once.
void seedDemoMarketplace(StandInPlatformState& state, const QString& orgId);

}  // namespace vorlix::test
