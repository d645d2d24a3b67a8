/*
 * Builds the client objects in the order they depend on each other: the platform has to run before
 * config() can give its address, the session comes next, then the API client on the session and
 * the service on the client. A test usually signs in, seeds reports or faults, and only then calls
 * makeController(), because the controller's first load starts there. Afterwards it reads the
 * request counts and the preferences to see what was really sent and stored.
 */
#pragma once
// What the content-reporting tests share: the stand-in platform with a signed-in demo account
// that belongs to its personal organisation and to a team, the real session controller and
// API client over it, and a report service.

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/net/api_client.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/diagnostics.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"
#include "tests/support/diagnostic_capture.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/content_report_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// The base goes in as a URL and as text; the controller tests build their expected scope key from
// the same toString() form.
inline AppConfig reportsConfig(const QUrl& base, const QString& anonKey) {
  return AppConfig(AppEnvironment::qa, QStringLiteral("Vorlix Test"), base, base.toString(), anonKey,
                   QStringLiteral("drevik-qa"), QStringLiteral("com.vorlix.test"), QString(),
                   AndroidDistributionChannel::generic, false);
}

using ReportLogCapture = test::DiagnosticCapture;

class ReportsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    personalOrgId = platform.state().personalOrganizationOf(accountId)->id;
    teamOrgId = platform.state().addOrganization(QStringLiteral("Team"), QStringLiteral("team")).id;
    platform.state().addMembership(accountId, teamOrgId, QStringLiteral("member"));

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // Session and client need each other, so this second link is set once both exist, and before
    // initialize() runs.
    auth->setApiClient(api.get());
    service = std::make_unique<ContentReportService>(*api);
    test::await(auth->initialize());
  }

  // The controller goes first, since its loader holds a raw pointer to the service. GoogleTest
  // calls this even when SetUp stopped at a failed assertion, hence the check on auth.
  void TearDown() override {
    controller.reset();
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const { return reportsConfig(platform.baseUrl(), platform.anonKey()); }

  // Ends in the personal organisation, so each test starts from a known scope. A failed ASSERT in
  // a helper leaves the helper only, not the test that called it.
  void signIn() {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    switchTo(personalOrgId);
  }

  void switchTo(const QString& orgId) {
    test::await(auth->switchOrg(orgId));
    ASSERT_EQ(auth->effectiveOrgId(), orgId);
  }

  // Switches without waiting for the plan load that may follow: the session has changed when
  // this returns.
  void switchNow(const QString& orgId) {
    launch(auth->switchOrg(orgId));
    ASSERT_EQ(auth->effectiveOrgId(), orgId);
  }

  // The controller as the root state makes it: the service's loader, reloading on resume.
  ReportedContentController& makeController(bool withLoader = true) {
    ReportedContentController::Loader loader;
    if (withLoader) {
      ContentReportService* s = service.get();
      loader = [s] { return s->loadHiddenKeys(); };
    }
    // Assigning destroys any earlier controller, so a reference from a previous call must not be
    // used after this.
    controller = std::make_unique<ReportedContentController>(*auth, preferences, loader, &lifecycle);
    return *controller;
  }

  // Asks for ready() at the moment of the call, so after a scope change it waits for the new
  // scope's load, not the one it overtook.
  void awaitReady() { test::await(controller->ready().wait()); }

  // A report made earlier (from any device) in an organisation.
  void seedReport(const QString& orgId, const QStringList& keys) {
    Json body = Json::object();
    Json list = Json::array();
    for (const QString& key : keys) list.push_back(jsonString(key));
    body["visibility_keys"] = list;
    // Numbered by the reports already stored, so the ids differ: seed-0, seed-1 and so on.
    body["id"] = jsonString(QStringLiteral("seed-") + QString::number(reports().reports.size()));
    reports().reports.push_back({accountId, orgId, body, QDateTime::currentDateTimeUtc()});
  }

  StandInContentReports& reports() { return platform.state().feature<StandInContentReports>(); }
  int listRequests() { return platform.server().countOf("GET", QStringLiteral("/api/content-reports")); }
  int reportRequests() { return platform.server().countOf("POST", QStringLiteral("/api/content-reports")); }

  // Members are destroyed in reverse order, so the platform, declared first, outlives everything
  // built on it.
  StandInPlatform platform;
  QString accountId;
  QString personalOrgId;
  QString teamOrgId;
  MemoryPreferences authPreferences;
  // Kept apart from authPreferences so that the session's own writes don't show up in
  // writeCount().
  MemoryPreferences preferences;
  // Starts active, so a test plays a resume as inactive followed by active.
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ContentReportService> service;
  std::unique_ptr<ReportedContentController> controller;
};

}  // namespace vorlix::test
