// The consent flow the API client awaits before AI writes, against the stand-in platform.

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/net/api_request_exception.h"
#include "tests/consent/consent_test_support.h"

namespace vorlix::test {
namespace {

using ConsentFlow = ConsentFixture;

const QString kNotAllowed = QStringLiteral("AI data sharing was not allowed. Nothing was sent.");
const QString kNotRecorded = QStringLiteral("Could not record AI sharing permission.");
const QString kUnavailable = QStringLiteral("AI sharing permission is unavailable.");

// "METHOD path" of every request the stand-in received, in order.
QStringList requestLog(StandInServer& server) {
  QStringList log;
  for (const StandInRequest& r : server.requests()) log << QString::fromLatin1(r.method) + ' ' + r.path;
  return log;
}

TEST_F(ConsentFlow, GivenConsentEachWriteAsksTheServerOnceBeforeItIsSent) {
  sharing().allow(accountId, platform.state().now());

  const ApiResponse first = test::await(sendChat());
  EXPECT_EQ(first.statusCode, 200);
  EXPECT_EQ(requestLog(server()),
            (QStringList{"GET /api/legal/ai-sharing", "POST /api/chat/rooms/default"}));

  // Nothing is kept: the next write asks again.
  test::await(sendChat());
  EXPECT_EQ(requestLog(server()),
            (QStringList{"GET /api/legal/ai-sharing", "POST /api/chat/rooms/default",
                         "GET /api/legal/ai-sharing", "POST /api/chat/rooms/default"}));
  EXPECT_TRUE(window.dialogs().isEmpty());
  EXPECT_EQ(consentPosts(), 0);
}

TEST_F(ConsentFlow, WithdrawnElsewhereTheNextWriteAsksAgain) {
  sharing().allow(accountId, platform.state().now());
  test::await(sendChat());
  sharing().consents[accountId].accepted = false;  // withdrawn on another device

  auto pending = start(sendChat());
  ASSERT_NE(window.waitForDialog(), nullptr);
  window.clickCentre(window.dialogs().first()->notNowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error, kNotAllowed);
  EXPECT_EQ(chatPosts(), 1);
}

TEST_F(ConsentFlow, ConcurrentWritesShareOneDialogAndAllowSendsOneConsentThenBoth) {
  auto first = start(sendChat());
  auto second = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  pumpEvents(50);
  EXPECT_EQ(window.dialogs().size(), 1);
  EXPECT_EQ(consentGets(), 1);
  EXPECT_EQ(chatPosts(), 0);

  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_FALSE(first->error.has_value()) << first->error->toStdString();
  EXPECT_FALSE(second->error.has_value());
  EXPECT_EQ(consentPosts(), 1);
  EXPECT_EQ(chatPosts(), 2);
  EXPECT_EQ(requestLog(server()),
            (QStringList{"GET /api/legal/ai-sharing", "POST /api/legal/ai-sharing",
                         "POST /api/chat/rooms/default", "POST /api/chat/rooms/default"}));
  const StandInRequest* consent = server().lastRequest("POST", kConsentPath);
  EXPECT_EQ(consent->body, QByteArray(R"({"accepted":true,"version":"2026-12-01"})"));
  EXPECT_TRUE(sharing().allows(accountId));
  EXPECT_TRUE(waitUntil([&] { return window.dialogs().isEmpty(); }));
}

TEST_F(ConsentFlow, NotNowFailsEveryWaitingWriteAndSendsNothing) {
  auto first = start(sendChat());
  auto second = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);

  window.clickCentre(dialog->notNowButton());
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(first->error, kNotAllowed);
  EXPECT_EQ(second->error, kNotAllowed);
  EXPECT_EQ(chatPosts(), 0);
  EXPECT_EQ(consentPosts(), 0);

  // The refusal is not remembered either: the next write asks again.
  auto third = start(sendChat());
  ASSERT_NE(window.waitForDialog(), nullptr);
  EXPECT_EQ(consentGets(), 2);
  window.clickCentre(window.dialogs().first()->notNowButton());
  ASSERT_TRUE(waitUntil([&] { return third->done; }));
}

TEST_F(ConsentFlow, ClosingTheDialogWithoutAChoiceIsARefusal) {
  auto pending = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  drive::key(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error, kNotAllowed);
  EXPECT_EQ(consentPosts(), 0);
  EXPECT_EQ(chatPosts(), 0);
}

struct RefusedRecordCase {
  const char* name;
  StandInJson reply;
};

class ConsentRecordRefused : public ConsentFixture,
                             public ::testing::WithParamInterface<RefusedRecordCase> {};

TEST_P(ConsentRecordRefused, FailsTheWritesAndSendsNeither) {
  sharing().acceptReplyOverride = GetParam().reply;
  auto first = start(sendChat());
  auto second = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(first->error, kNotRecorded);
  EXPECT_EQ(second->error, kNotRecorded);
  EXPECT_EQ(consentPosts(), 1);
  EXPECT_EQ(chatPosts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ConsentRecordRefused,
    ::testing::Values(RefusedRecordCase{"accepted_false", {{"accepted", false}}},
                      RefusedRecordCase{"accepted_missing", StandInJson::object()},
                      RefusedRecordCase{"accepted_as_text", {{"accepted", "true"}}},
                      RefusedRecordCase{"not_an_object", StandInJson::array({true})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsentFlow, ARecordWithoutVersionIsAllowedWithVersionNull) {
  sharing().version = nullptr;
  auto pending = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  const Json record = test::await(controller->load());
  EXPECT_FALSE(record.contains("version"));

  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->error.has_value());
  EXPECT_EQ(server().lastRequest("POST", kConsentPath)->body,
            QByteArray(R"({"accepted":true,"version":null})"));
  EXPECT_EQ(chatPosts(), 1);
}

TEST_F(ConsentFlow, ADisclosureChangedSinceItWasShownFailsWithTheServersText) {
  auto pending = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  sharing().version = "2027-01-01";  // a new disclosure while the old one is on screen
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error,
            QStringLiteral("AI sharing information has changed. Please try again to review it."));
  EXPECT_EQ(chatPosts(), 0);
}

TEST_F(ConsentFlow, SigningOutWhileTheDialogIsOpenMakesAllowARefusal) {
  auto pending = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  session.signOut();
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error, kNotAllowed);
  EXPECT_EQ(consentPosts(), 0);
  EXPECT_EQ(chatPosts(), 0);
}

TEST_F(ConsentFlow, AnotherUserSignedInDuringTheConsentPostIsNotGivenTheConsent) {
  auto pending = start(sendChat());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  server().injectFault("POST", kConsentPath, StandInFault::delay(300, 1));
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return consentPosts() == 1; }));
  StandInAccount& other = platform.state().addAccount(QStringLiteral("other@vorlix.local"),
                                                      QStringLiteral("other-password"));
  signIn(other.id);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error, kNotRecorded);
  EXPECT_EQ(chatPosts(), 0);
}

TEST_F(ConsentFlow, AUserChangeDuringTheLoadAsksForSignIn) {
  server().injectFault("GET", kConsentPath, StandInFault::delay(300, 1));
  auto pending = start(controller->authorize());
  ASSERT_TRUE(waitUntil([&] { return consentGets() == 1; }));
  session.user = QStringLiteral("someone-else");
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->error, QStringLiteral("Login required"));
  EXPECT_TRUE(window.dialogs().isEmpty());
}

TEST_F(ConsentFlow, SignedOutFailsAsLoginRequiredWithoutAsking) {
  session.signOut();
  const ApiLoginRequiredException error =
      expectFailure<ApiLoginRequiredException>(controller->authorize());
  EXPECT_EQ(error.message(), QStringLiteral("Login required"));
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_TRUE(server().requests().empty());

  expectFailure<ApiLoginRequiredException>(sendChat());
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ConsentFlow, WithoutANavigatorTheFlowIsUnavailable) {
  AiSharingController keyless(*api, session);
  api->setOnAiSharingConsent(keyless.consentCallback());
  EXPECT_EQ(expectFailure<ApiRequestException>(sendChat()).message(), kUnavailable);

  // A key whose navigator is gone, or one that is not on screen, is the same.
  NavigatorKey goneKey;
  { Navigator gone(nullptr, &goneKey); }
  AiSharingController orphan(*api, session, &goneKey);
  api->setOnAiSharingConsent(orphan.consentCallback());
  EXPECT_EQ(expectFailure<ApiRequestException>(sendChat()).message(), kUnavailable);

  NavigatorKey hiddenKey;
  Navigator hidden(nullptr, &hiddenKey);
  AiSharingController unseen(*api, session, &hiddenKey);
  api->setOnAiSharingConsent(unseen.consentCallback());
  EXPECT_EQ(expectFailure<ApiRequestException>(sendChat()).message(), kUnavailable);
  EXPECT_EQ(consentPosts(), 0);
  EXPECT_EQ(chatPosts(), 0);

  // With consent in force no dialog is needed, so no navigator either.
  sharing().allow(accountId, platform.state().now());
  EXPECT_EQ(test::await(sendChat()).statusCode, 200);
}

TEST_F(ConsentFlow, ACallbackOutlivingItsControllerIsUnavailable) {
  auto callback = controller->consentCallback();
  controller.reset();
  api->setOnAiSharingConsent(callback);
  EXPECT_EQ(expectFailure<ApiRequestException>(sendChat()).message(), kUnavailable);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ConsentFlow, DirectCallsShareTheRunningFlowOnly) {
  auto first = start(controller->authorize());
  auto second = start(controller->authorize());
  EXPECT_TRUE(controller->isAuthorizing());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_FALSE(first->error.has_value());
  EXPECT_FALSE(second->error.has_value());
  EXPECT_EQ(consentGets(), 1);
  EXPECT_EQ(consentPosts(), 1);
  EXPECT_FALSE(controller->isAuthorizing());

  test::await(controller->authorize());
  EXPECT_EQ(consentGets(), 2);
  EXPECT_EQ(consentPosts(), 1);
}

struct NoConsentCase {
  const char* name;
  QByteArray method;
  QString path;
};

class WritesWithoutConsent : public ConsentFixture,
                             public ::testing::WithParamInterface<NoConsentCase> {};

TEST_P(WritesWithoutConsent, NeverStartTheFlow) {
  const NoConsentCase& c = GetParam();
  const auto ignore = [](QCoro::Task<ApiResponse> task) {
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException&) {
    }
  };
  if (c.method == "GET") ignore(api->get(c.path));
  if (c.method == "DELETE") ignore(api->del(c.path));
  if (c.method == "POST") ignore(api->post(c.path, Json::object()));
  EXPECT_EQ(consentGets(), 0);
  EXPECT_EQ(server().countOf(c.method, c.path), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WritesWithoutConsent,
    ::testing::Values(NoConsentCase{"get", "GET", "/api/chat/rooms/default"},
                      NoConsentCase{"delete", "DELETE", "/api/chat/rooms/default"},
                      NoConsentCase{"cancel", "POST", "/api/chat/runs/run-1/cancel"},
                      NoConsentCase{"consent_post", "POST", "/api/legal/ai-sharing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix::test
