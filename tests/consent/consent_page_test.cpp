// The page on which the user reviews the recipients and withdraws consent.

#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/push_sharing_disclosure.h"
#include "app/features/legal/sharing_recipient_disclosure.h"
#include "app/features/legal/sso_sharing.h"
#include "app/platform/page_scaffold.h"
#include "tests/consent/consent_test_support.h"
#include "tests/support/recording_url_launcher.h"

namespace vorlix::test {
namespace {

class ConsentPage : public ConsentFixture {
 protected:
  void SetUp() override {
    ConsentFixture::SetUp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // Opens the page on the root navigator and waits for its first load.
  AiSharingPage* open() {
    AiSharingPageOptions options;
    options.urlLauncher = &launcher;
    auto* page = new AiSharingPage(*controller, options);
    window.navigator->pushRoute(page);
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    return page;
  }

  RecordingUrlLauncher launcher;
};

// The child of that name when the page shows it.
template <typename W = QWidget>
W* shown(const QWidget* page, const char* name) {
  W* widget = page->findChild<W*>(QString::fromLatin1(name));
  return widget && widget->isVisibleTo(page) ? widget : nullptr;
}

QString shownText(const QWidget* page, const char* name) {
  const QLabel* label = shown<QLabel>(page, name);
  return label ? label->text() : QString();
}

TEST_F(ConsentPage, SignedOutShowsTheSignInPromptTheListsAndNoWithdrawButton) {
  session.signOut();
  AiSharingPage* page = open();
  EXPECT_EQ(page->appBar()->title(), QStringLiteral("Third-party data sharing list"));
  // Pushed above the first route, it offers the way back.
  EXPECT_TRUE(page->appBar()->backButton()->isVisibleTo(page));
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("Sign in to manage AI sharing permission"));
  EXPECT_EQ(shown(page, "ai-sharing-status-time"), nullptr);
  EXPECT_EQ(shown(page, "ai-sharing-withdraw"), nullptr);

  auto* disclosure = shown<AiSharingDisclosure>(page, "ai-sharing-disclosure");
  ASSERT_NE(disclosure, nullptr);
  EXPECT_EQ(disclosure->findChildren<SharingRecipientEntry*>().size(), 2);
  auto* push = shown<PushSharingSection>(page, "push-sharing-section");
  auto* sso = shown<SsoSharingSection>(page, "sso-sharing-section");
  ASSERT_NE(push, nullptr);
  ASSERT_NE(sso, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    return push->status() == SharingDisclosureSection::Status::loaded &&
           sso->status() == SharingDisclosureSection::Status::loaded;
  }));
  // Push above sign-in, the privacy policy last.
  EXPECT_LT(push->mapTo(page, QPoint()).y(), sso->mapTo(page, QPoint()).y());
  auto* privacy = shown<PrivacyPolicyLink>(page, "ai-sharing-privacy-policy");
  ASSERT_NE(privacy, nullptr);
  EXPECT_GT(privacy->mapTo(page, QPoint()).y(), sso->mapTo(page, QPoint()).y());
  // The signed-out record was read without credentials.
  EXPECT_FALSE(server().lastRequest("GET", kConsentPath)->hasHeader("authorization"));
}

struct StatusCase {
  const char* name;
  bool accepted;
  const char* acceptedAt;  // "" for absent
  const char* revokedAt;
  bool chinese;
  const char* status;
  const char* time;  // "" for no time line
};

class ConsentPageStatus : public ConsentPage, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ConsentPageStatus, ShowsTheStatusInItsOrderWithTheMatchingTime) {
  const StatusCase& c = GetParam();
  StandInAiSharingConsent& consent = sharing().consents[accountId];
  consent.accepted = c.accepted;
  consent.version = sharing().version;
  consent.acceptedAt = QString::fromUtf8(c.acceptedAt);
  consent.revokedAt = QString::fromUtf8(c.revokedAt);
  if (c.chinese) new AppStringsScope(window.window.get(), chineseStrings);

  AiSharingPage* page = open();
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QString::fromUtf8(c.status));
  EXPECT_EQ(shownText(page, "ai-sharing-status-time"), QString::fromUtf8(c.time));
  ASSERT_NE(shown(page, "ai-sharing-withdraw"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ConsentPageStatus,
    ::testing::Values(
        StatusCase{"allowed", true, "2026-03-04T05:06:00", "", false, "AI data sharing: allowed",
                   "Allowed at: Wednesday, March 4, 2026 05:06"},
        StatusCase{"allowed_wins_over_revoked", true, "2026-03-04T05:06:00", "2026-03-01T00:00:00",
                   false, "AI data sharing: allowed", "Allowed at: Wednesday, March 4, 2026 05:06"},
        StatusCase{"revoked", false, "2026-02-01T10:00:00", "2026-03-01T00:00:00", false,
                   "AI data sharing: revoked", "Revoked at: Sunday, March 1, 2026 00:00"},
        StatusCase{"not_allowed", false, "", "", false, "AI data sharing: not allowed", ""},
        StatusCase{"unparsable_time", true, "yesterday", "", false, "AI data sharing: allowed", ""},
        StatusCase{"allowed_without_time", true, "", "", false, "AI data sharing: allowed", ""},
        StatusCase{"chinese_allowed", true, "2026-03-04T05:06:00", "", true, "AI 数据共享：已允许",
                   "允许时间：2026年3月4日星期三 05:06"},
        StatusCase{"chinese_revoked", false, "", "2026-03-01T00:00:00", true, "AI 数据共享：已撤销",
                   "撤销时间：2026年3月1日星期日 00:00"},
        StatusCase{"chinese_not_allowed", false, "", "", true, "AI 数据共享：未允许", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsentPage, AConsentForAnOlderDisclosureShowsAsNotAllowed) {
  sharing().allow(accountId, platform.state().now());
  sharing().version = "2027-01-01";
  AiSharingPage* page = open();
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: not allowed"));
}

TEST_F(ConsentPage, AUtcTimeIsShownInLocalTime) {
  StandInAiSharingConsent& consent = sharing().consents[accountId];
  consent.accepted = true;
  consent.version = sharing().version;
  consent.acceptedAt = QStringLiteral("2026-07-15T22:30:00Z");
  AiSharingPage* page = open();
  const QDateTime local = QDateTime(QDate(2026, 7, 15), QTime(22, 30), Qt::UTC).toLocalTime();
  EXPECT_EQ(shownText(page, "ai-sharing-status-time"),
            QStringLiteral("Allowed at: ") +
                QLocale(QLocale::English, QLocale::UnitedStates).toString(local.date(), QLocale::LongFormat) +
                QLatin1Char(' ') + local.toString(QStringLiteral("HH:mm")));
}

TEST_F(ConsentPage, WithdrawingPostsAcceptedFalseAndShowsTheServersNewStatus) {
  sharing().allow(accountId, platform.state().now());
  AiSharingPage* page = open();
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: allowed"));
  auto* withdraw = shown<QPushButton>(page, "ai-sharing-withdraw");
  ASSERT_NE(withdraw, nullptr);
  EXPECT_EQ(withdraw->text(), QStringLiteral("Withdraw AI sharing permission"));

  server().injectFault("POST", kConsentPath, StandInFault::delay(300, 1));
  window.clickCentre(withdraw);
  ASSERT_TRUE(waitUntil([&] { return page->isSaving(); }));
  auto* saving = shown<QPushButton>(page, "ai-sharing-withdraw");
  ASSERT_NE(saving, nullptr);
  EXPECT_EQ(saving->text(), QStringLiteral("Saving…"));
  EXPECT_FALSE(saving->isEnabled());

  ASSERT_TRUE(waitUntil([&] { return !page->isSaving() && !page->isLoading() && consentGets() == 2; }));
  ASSERT_EQ(consentPosts(), 1);
  EXPECT_EQ(server().lastRequest("POST", kConsentPath)->body, QByteArray(R"({"accepted":false})"));
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: revoked"));
  EXPECT_TRUE(shownText(page, "ai-sharing-status-time").startsWith(QStringLiteral("Revoked at: ")));
  EXPECT_EQ(shown(page, "ai-sharing-revoke-failed"), nullptr);
  EXPECT_TRUE(shown<QPushButton>(page, "ai-sharing-withdraw")->isEnabled());

  // The next AI write asks again.
  auto pending = start(sendChat());
  ASSERT_NE(window.waitForDialog(), nullptr);
  window.clickCentre(window.dialogs().first()->notNowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(chatPosts(), 0);
}

TEST_F(ConsentPage, AFailedWithdrawalShowsTheErrorAndKeepsTheShownStatus) {
  sharing().allow(accountId, platform.state().now());
  AiSharingPage* page = open();
  server().injectFault("POST", kConsentPath, StandInFault::httpError(500, nullptr, 1));
  window.clickCentre(shown<QPushButton>(page, "ai-sharing-withdraw"));
  ASSERT_TRUE(waitUntil([&] { return shown(page, "ai-sharing-revoke-failed") != nullptr; }));
  auto* error = shown<QLabel>(page, "ai-sharing-revoke-failed");
  EXPECT_EQ(error->text(), QStringLiteral("Could not withdraw permission. Try again."));
  EXPECT_TRUE(error->styleSheet().contains(themeOf(page).colors.error.name()));
  auto* withdraw = shown<QPushButton>(page, "ai-sharing-withdraw");
  ASSERT_NE(withdraw, nullptr);
  EXPECT_TRUE(withdraw->isEnabled());
  EXPECT_EQ(withdraw->text(), QStringLiteral("Withdraw AI sharing permission"));
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: allowed"));
  EXPECT_EQ(consentGets(), 1);
  EXPECT_TRUE(sharing().allows(accountId));

  // A later attempt that succeeds clears the error.
  window.clickCentre(withdraw);
  ASSERT_TRUE(waitUntil([&] { return consentGets() == 2 && !page->isLoading(); }));
  EXPECT_EQ(shown(page, "ai-sharing-revoke-failed"), nullptr);
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: revoked"));
}

TEST_F(ConsentPage, AFailedLoadOffersRetryWithoutStatusOrDisclosure) {
  server().injectFault("GET", kConsentPath, StandInFault::httpError(503, nullptr, 1));
  AiSharingPage* page = open();
  EXPECT_EQ(shownText(page, "ai-sharing-load-failed"),
            QStringLiteral("The AI sharing list could not be loaded. Try again."));
  EXPECT_EQ(shown(page, "ai-sharing-status"), nullptr);
  EXPECT_EQ(shown(page, "ai-sharing-disclosure"), nullptr);
  EXPECT_NE(shown(page, "sso-sharing-section"), nullptr);
  auto* retry = shown<QPushButton>(page, "ai-sharing-retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

  window.clickCentre(retry);
  ASSERT_TRUE(waitUntil([&] { return consentGets() == 2 && !page->isLoading(); }));
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("AI data sharing: not allowed"));
  EXPECT_NE(shown(page, "ai-sharing-disclosure"), nullptr);
  EXPECT_EQ(shown(page, "ai-sharing-load-failed"), nullptr);
}

TEST_F(ConsentPage, ShowsProgressWhileLoading) {
  server().injectFault("GET", kConsentPath, StandInFault::delay(300, 1));
  AiSharingPageOptions options;
  auto* page = new AiSharingPage(*controller, options);
  window.navigator->pushRoute(page);
  pumpEvents(50);
  EXPECT_TRUE(page->isLoading());
  EXPECT_NE(shown(page, "ai-sharing-progress"), nullptr);
  EXPECT_EQ(shown(page, "ai-sharing-list"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
  EXPECT_EQ(shown(page, "ai-sharing-progress"), nullptr);
  EXPECT_NE(shown(page, "ai-sharing-list"), nullptr);
}

TEST_F(ConsentPage, ThePrivacyPolicyLinkOpensThePlatformsPrivacyPage) {
  AiSharingPage* page = open();
  auto* privacy = shown<PrivacyPolicyLink>(page, "ai-sharing-privacy-policy");
  ASSERT_NE(privacy, nullptr);
  const QUrl expected = platform.baseUrl().resolved(QUrl(QStringLiteral("/privacy")));
  EXPECT_EQ(privacy->displayText(), QStringLiteral("Full Privacy Policy: ") + expected.toString());
  window.clickCentre(privacy);
  EXPECT_EQ(launcher.opened, QList<QUrl>{expected});
  EXPECT_EQ(expected.path(), QStringLiteral("/privacy"));
  EXPECT_EQ(expected.port(), platform.baseUrl().port());
}

TEST_F(ConsentPage, SpeaksChineseAndFollowsALanguageChange) {
  auto* scope = new AppStringsScope(window.window.get(), englishStrings);
  session.signOut();
  AiSharingPage* page = open();
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(waitUntil(
      [&] { return page->appBar()->title() == QStringLiteral("《第三方信息共享清单》"); }));
  EXPECT_EQ(shownText(page, "ai-sharing-status"), QStringLiteral("登录后可管理 AI 数据共享授权"));
  EXPECT_EQ(shown<PrivacyPolicyLink>(page, "ai-sharing-privacy-policy")->labelText(),
            QStringLiteral("完整隐私政策"));
}

TEST(AiSharingScopeLookup, FindsTheNearestControllerAndTellsOnlyOfADifferentOne) {
  ConsentSession session;
  ApiClient api(session, consentConfig(QUrl(QStringLiteral("http://127.0.0.1:9"))));
  AiSharingController first(api, session);
  AiSharingController second(api, session);
  QWidget root;
  auto* child = new QWidget(&root);
  EXPECT_EQ(AiSharingScope::of(child), nullptr);

  auto* scope = new AiSharingScope(&root, &first);
  EXPECT_EQ(AiSharingScope::of(child), &first);
  EXPECT_EQ(AiSharingScope::of(&root), &first);
  int changes = 0;
  QObject::connect(scope, &AiSharingScope::controllerChanged, [&] { ++changes; });
  scope->setController(&first);
  EXPECT_EQ(changes, 0);
  scope->setController(&second);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(AiSharingScope::of(child), &second);

  delete scope;
  EXPECT_EQ(AiSharingScope::of(child), nullptr);
}

}  // namespace
}  // namespace vorlix::test
