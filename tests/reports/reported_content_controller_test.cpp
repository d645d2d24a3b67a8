// The hidden set of the signed-in account against the stand-in platform.
#include <gtest/gtest.h>

#include "app/core/crypto.h"
#include "app/core/json/json.h"
#include "app/core/reports/reported_content_controller.h"
#include "tests/reports/report_test_support.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInReply;

// Follows the real controller through loads, scope changes and writes, and compares what it hides
// with what the cache holds and how often the server was asked. A scope is the base URL, user and
// organisation; its hash names the cache entry, and a new user or organisation starts a new scope.
// Until a signed-in scope's list has loaded, isHidden() says yes even to unknown keys, while
// isKnownHidden() answers from the keys actually held. Most state checks run right after a call,
// before the event loop turns, so their place in the test matters.
const QString kPath = QStringLiteral("/api/content-reports");
// No test seeds or hides these keys, so isHidden() on them shows whether the controller is still
// holding everything back.
const QStringList kReportable = {QStringLiteral("media:anything"), QStringLiteral("content:x:y")};

class ReportedContentControllerTest : public test::ReportsFixture {
 protected:
  // Put together by hand so that the tests fix the format themselves. Signed out, the array is the
  // quoted base URL, null, null. Changing the format would change the preference key, and caches
  // written before would no longer be found. The quoting does no escaping, so it suits only values
  // without quotes or backslashes.
  QString expectedScopeKey(const std::optional<QString>& user, const std::optional<QString>& org) const {
    // The compact JSON array of base URL, user and organisation, as text before hashing.
    auto quoted = [](const std::optional<QString>& v) {
      return v ? QLatin1Char('"') + *v + QLatin1Char('"') : QStringLiteral("null");
    };
    const QString array = QLatin1Char('[') + quoted(platform.baseUrl().toString()) + QLatin1Char(',') +
                          quoted(user) + QLatin1Char(',') + quoted(org) + QLatin1Char(']');
    return sha256Hex(array.toUtf8());
  }
  // Covers the signed-in account only; the signed-out scope has null for the user, so its test
  // builds the key itself.
  QString cacheKey(const QString& org) const {
    return QStringLiteral("reported_content.") + expectedScopeKey(accountId, org);
  }
};

TEST_F(ReportedContentControllerTest, SignedOutNothingIsHiddenAndNothingIsAsked) {
  // A cache of the signed-out scope is still read.
  preferences.setStringList(QStringLiteral("reported_content.") + expectedScopeKey(std::nullopt, std::nullopt),
                            {QStringLiteral("media:old")});
  auto& reported = makeController();
  // Without a user there is no list to wait for, so the scope counts as loaded from the start and
  // unknown keys are shown.
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_TRUE(reported.ready().isFinished());
  EXPECT_EQ(reported.scopeKey(), expectedScopeKey(std::nullopt, std::nullopt));
  EXPECT_FALSE(reported.isHidden(kReportable));
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:old")}));
  // refresh() hands back the finished future instead of starting a load.
  EXPECT_TRUE(reported.refresh() == reported.ready());
  // Gives a request started by mistake time to arrive before the count is taken.
  test::pumpEvents(50);
  EXPECT_EQ(listRequests(), 0);
}

TEST_F(ReportedContentControllerTest, WithoutALoaderOnlyTheCacheCountsAndNothingIsAsked) {
  signIn();
  preferences.setStringList(cacheKey(personalOrgId), {QStringLiteral("media:cached")});
  auto& reported = makeController(false);
  // Having no loader counts as loaded even when signed in; otherwise everything would stay hidden
  // for good.
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_FALSE(reported.isHidden(kReportable));
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:cached")}));
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  test::pumpEvents(50);
  EXPECT_EQ(listRequests(), 0);
}

TEST_F(ReportedContentControllerTest, EverythingCountsAsHiddenUntilTheServerListHasLoaded) {
  signIn();
  seedReport(personalOrgId, {QStringLiteral("media:server")});
  // Has to be set before the controller exists, because the first load starts in its constructor.
  // The held reply leaves room to check the state during the load.
  platform.server().injectFault("GET", kPath, StandInFault::delay(300, 1));
  auto& reported = makeController();
  int notified = 0;
  QObject::connect(&reported, &ReportedContentController::changed, [&notified] { ++notified; });

  EXPECT_FALSE(reported.remoteLoaded());
  EXPECT_TRUE(reported.isLoading());
  EXPECT_TRUE(reported.isHidden(kReportable));
  EXPECT_FALSE(reported.isKnownHidden(kReportable));
  // A refresh during the load is the same load.
  EXPECT_TRUE(reported.refresh() == reported.ready());

  awaitReady();
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_FALSE(reported.isLoading());
  // Connected after construction, the counter sees the end of the load only, and that is announced
  // once.
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(reported.isHidden(kReportable));
  // One known key among those passed is enough to hide the content.
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:other"), QStringLiteral("media:server")}));
  EXPECT_EQ(listRequests(), 1);
  EXPECT_EQ(platform.server().lastRequest("GET", kPath)->header("x-org-id"), personalOrgId.toUtf8());
}

TEST_F(ReportedContentControllerTest, AFailedListKeepsEverythingHiddenUntilARefreshSucceeds) {
  signIn();
  seedReport(personalOrgId, {QStringLiteral("media:server")});
  test::ReportLogCapture log;
  // An invalid page: the cursor is a number.
  platform.server().reply("GET", kPath,
                          StandInReply::json({{"keys", StandInJson::array({"media:server"})}, {"next_cursor", 7}}));
  auto& reported = makeController();
  awaitReady();
  EXPECT_FALSE(reported.remoteLoaded());
  EXPECT_FALSE(reported.isLoading());
  EXPECT_TRUE(reported.isHidden(kReportable));
  // The rejected page did list media:server, yet nothing from it is taken over.
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:server")}));
  EXPECT_EQ(log.count(QStringLiteral("[content_report] sync failed: ApiRequestException")), 1) << log.text().toStdString();

  // The server mends; coming back to the app loads the list again.
  platform.server().removeRoute("GET", kPath);
  test::registerContentReportRoutes(platform.server(), platform.state());
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  // Checked without waiting: the resume itself starts the new load.
  EXPECT_TRUE(reported.isLoading());
  awaitReady();
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_FALSE(reported.isHidden(kReportable));
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:server")}));
  EXPECT_EQ(listRequests(), 2);
}

TEST_F(ReportedContentControllerTest, SwitchingOrganisationClearsTheSetAndReloadsItForTheNewScope) {
  signIn();
  seedReport(personalOrgId, {QStringLiteral("media:personal")});
  seedReport(teamOrgId, {QStringLiteral("media:team")});
  auto& reported = makeController();
  awaitReady();
  const QString personalScope = reported.scopeKey();
  // Adds a key the server doesn't have, which makes it possible to tell the cache from the
  // server's list later on.
  test::await(reported.hide({QStringLiteral("media:local")}));
  EXPECT_TRUE(reported.isKnownHidden({QStringLiteral("media:personal")}));

  switchNow(teamOrgId);
  // At once: a new scope, empty, loading.
  EXPECT_NE(reported.scopeKey(), personalScope);
  EXPECT_EQ(reported.scopeKey(), expectedScopeKey(accountId, teamOrgId));
  EXPECT_FALSE(reported.remoteLoaded());
  // False for both keys at once means that neither the server's key nor the local one came along
  // from the old scope.
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:personal"), QStringLiteral("media:local")}));
  awaitReady();
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_EQ(reported.hiddenKeys(), QStringList{QStringLiteral("media:team")});
  EXPECT_EQ(platform.server().lastRequest("GET", kPath)->header("x-org-id"), teamOrgId.toUtf8());

  // Back again: that scope's cache is read before its list arrives.
  platform.server().injectFault("GET", kPath, StandInFault::delay(300, 1));
  switchNow(personalOrgId);
  // The list is still held back, so this key can only come from the cache that hide() wrote before
  // the switch.
  EXPECT_TRUE(reported.isKnownHidden({QStringLiteral("media:local")}));
  EXPECT_TRUE(reported.isHidden(kReportable));
  awaitReady();
  // The cache already held both keys in this order, and the server's repeat of media:personal adds
  // no second entry.
  EXPECT_EQ(reported.hiddenKeys(), (QStringList{QStringLiteral("media:personal"), QStringLiteral("media:local")}));
  // One request each for personal, team and personal again.
  EXPECT_EQ(listRequests(), 3);
}

TEST_F(ReportedContentControllerTest, HideWritesTheWholeSetUnderTheScopesKeyOneWriteAfterAnother) {
  signIn();
  seedReport(personalOrgId, {QStringLiteral("media:server")});
  auto& reported = makeController();
  EXPECT_EQ(reported.scopeKey(), expectedScopeKey(accountId, personalOrgId));
  // Both start during the load, wait for it, and write in call order.
  QCoro::Task<void> first = reported.hide({QStringLiteral("media:a")});
  QCoro::Task<void> second = reported.hide({QStringLiteral("media:b"), QStringLiteral("media:a")});
  // The second task is awaited first on purpose, so the write order can't come from the order of
  // waiting. With media:server loaded, the first call stores server, a; the second finds a present
  // and stores server, a, b.
  test::await(std::move(second));
  test::await(std::move(first));
  EXPECT_EQ(preferences.writeCount(), 2);
  EXPECT_EQ(preferences.getStringList(cacheKey(personalOrgId)),
            (QStringList{QStringLiteral("media:server"), QStringLiteral("media:a"), QStringLiteral("media:b")}));
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:b")}));
}

TEST_F(ReportedContentControllerTest, ARefusedWriteKeepsTheKeysInMemory) {
  signIn();
  auto& reported = makeController();
  awaitReady();
  test::ReportLogCapture log;
  // Set after the load, so the refusal meets the write made by hide(). The call still completes,
  // and the content stays hidden for as long as this controller keeps its scope.
  preferences.setFailWrites(true);
  test::await(reported.hide({QStringLiteral("media:kept")}));
  EXPECT_TRUE(reported.isHidden({QStringLiteral("media:kept")}));
  EXPECT_FALSE(preferences.contains(cacheKey(personalOrgId)));
  EXPECT_EQ(log.count(QStringLiteral("[content_report] hidden content was not persisted")), 1);
}

TEST_F(ReportedContentControllerTest, HideDuringAScopeChangeDropsItsKeys) {
  signIn();
  platform.server().injectFault("GET", kPath, StandInFault::delay(300, 1));
  auto& reported = makeController();
  // Starts in the personal scope and waits for the held load. By the time it can go on the scope
  // is the team's, so the key goes into neither set and neither cache.
  QCoro::Task<void> hiding = reported.hide({QStringLiteral("media:dropped")});
  switchTo(teamOrgId);
  test::await(std::move(hiding));
  awaitReady();
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:dropped")}));
  EXPECT_FALSE(preferences.contains(cacheKey(personalOrgId)));
  EXPECT_FALSE(preferences.contains(cacheKey(teamOrgId)));
  // Going back reads the personal scope afresh, which shows that the key was not kept there
  // either.
  switchTo(personalOrgId);
  awaitReady();
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:dropped")}));
}

TEST_F(ReportedContentControllerTest, AnOvertakenLoadLeavesTheFlagsToItsSuccessor) {
  signIn();
  seedReport(personalOrgId, {QStringLiteral("media:personal")});
  // The personal list is slow; the team list answers at once.
  platform.server().injectFault("GET", kPath, StandInFault::delay(400, 1));
  auto& reported = makeController();
  // Keeps the first load's future, since ready() returns the team's load after the switch.
  const SharedFuture<void> personalLoad = reported.ready();
  switchTo(teamOrgId);
  awaitReady();
  EXPECT_TRUE(reported.remoteLoaded());
  // The overtaken load still finishes its future, so nobody waiting on it hangs. Its late result
  // must neither reset the flags nor add its keys to the team's set.
  test::await(personalLoad.wait());
  EXPECT_TRUE(reported.remoteLoaded());
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:personal")}));
}

TEST_F(ReportedContentControllerTest, SigningOutStartsTheSignedOutScopeWithoutARequest) {
  signIn();
  auto& reported = makeController();
  awaitReady();
  test::await(reported.hide({QStringLiteral("media:mine")}));
  // Noted before signing out, so the later comparison covers only what the sign-out caused.
  const int asked = listRequests();
  test::await(auth->signOut());
  EXPECT_EQ(reported.scopeKey(), expectedScopeKey(std::nullopt, std::nullopt));
  EXPECT_TRUE(reported.remoteLoaded());
  // The key was stored under the account's scope, and the signed-out scope reads a different
  // entry.
  EXPECT_FALSE(reported.isHidden({QStringLiteral("media:mine")}));
  test::pumpEvents(50);
  EXPECT_EQ(listRequests(), asked);
}

TEST_F(ReportedContentControllerTest, DisposeStopsFollowingTheSessionAndTheLifecycle) {
  signIn();
  auto& reported = makeController();
  awaitReady();
  const QString scope = reported.scopeKey();
  // The object itself lives on until TearDown, so the reference can still be used to see that it
  // no longer reacts.
  reported.dispose();
  switchTo(teamOrgId);
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  test::pumpEvents(50);
  EXPECT_EQ(reported.scopeKey(), scope);
  // The one request is the first load; neither the switch nor the resume added another.
  EXPECT_EQ(listRequests(), 1);
  // After dispose() the call still has to complete, but it leaves the set as it was.
  test::await(reported.hide({QStringLiteral("media:late")}));
  EXPECT_FALSE(reported.isKnownHidden({QStringLiteral("media:late")}));
}

}  // namespace
}  // namespace vorlix
