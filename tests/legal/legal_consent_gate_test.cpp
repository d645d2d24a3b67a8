#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/theme_controller.h"
#include "tests/legal/legal_test_support.h"

namespace vorlix {
namespace {

using test::LegalGateFixture;
using test::StandInFault;
using test::StandInJson;

const QString kConsent = QStringLiteral("/api/legal/consent");
const QString kDocuments = QStringLiteral("/api/legal/consent/documents");

// ---------------------------------------------------------------------------------------------
// Which documents are asked for

struct OutstandingCase {
  const char* name;
  StandInJson outstanding;  // null: the key is left out
  QStringList segments;
  bool boxUsableAtOnce;
};

class LegalOutstanding : public ::testing::TestWithParam<OutstandingCase> {};

TEST_P(LegalOutstanding, ShowsTheSegmentsOfTheDocumentsAsked) {
  const OutstandingCase& c = GetParam();
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id, c.outstanding);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());

  EXPECT_EQ(f.segmentLabels(), c.segments);
  EXPECT_FALSE(f.app.root->isVisible());
  EXPECT_EQ(f.openEachLine()->isVisible(), !c.boxUsableAtOnce);
  EXPECT_EQ(f.agreeBox()->isEnabled(), c.boxUsableAtOnce);
  EXPECT_FALSE(f.agreeButton()->isEnabled());
  // The first document asked for is on screen.
  const QString firstTitle = c.segments.first();
  EXPECT_TRUE(f.document()->toPlainText().startsWith(firstTitle)) << f.document()->toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegalOutstanding,
    ::testing::Values(
        OutstandingCase{"privacy_only", StandInJson::array({"privacy"}), {"Privacy Policy"}, true},
        OutstandingCase{"terms_only", StandInJson::array({"terms"}), {"Terms of Service"}, true},
        OutstandingCase{"both_in_server_order", StandInJson::array({"privacy", "terms"}),
                        {"Privacy Policy", "Terms of Service"}, false},
        OutstandingCase{"unknown_only", StandInJson::array({"cookies", 7}),
                        {"Terms of Service", "Privacy Policy"}, false},
        OutstandingCase{"unknown_dropped", StandInJson::array({"cookies", "privacy"}),
                        {"Privacy Policy"}, true},
        OutstandingCase{"empty", StandInJson::array(), {"Terms of Service", "Privacy Policy"}, false},
        OutstandingCase{"absent", nullptr, {"Terms of Service", "Privacy Policy"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegalConsentGate, CompliantOrSignedOutShowsTheAppWithoutAsking) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  test::pumpEvents(50);
  EXPECT_EQ(f.server().countOf("GET", kConsent), 0);  // signed out: nothing to ask
  EXPECT_TRUE(f.app.root->isVisible());

  f.signIn();  // compliant account
  ASSERT_TRUE(f.server().waitForRequests("GET", kConsent));
  test::pumpEvents(50);
  EXPECT_FALSE(f.gate->isOverlayShown());
  EXPECT_EQ(f.server().countOf("GET", kDocuments), 0);
  EXPECT_TRUE(f.app.root->isVisible());
  EXPECT_FALSE(f.gate->isRetryPending());
  // The agreement screen's contents are made only when it is first shown.
  EXPECT_EQ(f.gate->findChild<LegalMarkdownView*>(), nullptr);
  const test::StandInRequest* sent = f.server().lastRequest("GET", kConsent);
  EXPECT_EQ(sent->header("authorization"), "Bearer " + f.session->token()->toUtf8());
}

// ---------------------------------------------------------------------------------------------
// Opening, agreeing, accepting

TEST(LegalConsentGate, TwoDocumentsStayLockedUntilBothWereOpenedThenAcceptanceShowsTheAppAsItWas) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  test::drive::clickAndType(f.app.field, QStringLiteral("draft text"));
  f.legal().requireConsent(f.account->id);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  EXPECT_FALSE(f.app.field->hasFocus());
  EXPECT_FALSE(f.app.root->isVisible());

  // Nothing can be agreed before the second document was opened.
  EXPECT_TRUE(f.openEachLine()->isVisible());
  EXPECT_EQ(f.openEachLine()->text(), QStringLiteral("Please open each updated agreement."));
  f.clickBox(f.agreeBox());
  EXPECT_FALSE(f.agreeBox()->isChecked());
  f.click(f.agreeButton());
  test::pumpEvents(30);
  EXPECT_EQ(f.server().countOf("POST", kConsent), 0);

  f.click(f.segment(QStringLiteral("privacy")));
  EXPECT_EQ(f.gate->selected(), QStringLiteral("privacy"));
  EXPECT_TRUE(f.segment(QStringLiteral("privacy"))->isChecked());
  EXPECT_TRUE(f.document()->toPlainText().startsWith(QStringLiteral("Privacy Policy")));
  EXPECT_FALSE(f.openEachLine()->isVisible());
  EXPECT_TRUE(f.agreeBox()->isEnabled());
  EXPECT_FALSE(f.agreeButton()->isEnabled());

  // Going back keeps both opened.
  f.click(f.segment(QStringLiteral("terms")));
  EXPECT_TRUE(f.document()->toPlainText().startsWith(QStringLiteral("Terms of Service")));
  EXPECT_TRUE(f.agreeBox()->isEnabled());

  f.clickBox(f.agreeBox());
  ASSERT_TRUE(f.agreeBox()->isChecked());
  ASSERT_TRUE(f.agreeButton()->isEnabled());
  f.click(f.agreeButton());
  ASSERT_TRUE(f.waitForOverlay(false));

  const test::StandInRequest* sent = f.server().lastRequest("POST", kConsent);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json, StandInJson({{"accepted", true}}));
  EXPECT_EQ(f.server().countOf("POST", kConsent), 1);
  EXPECT_TRUE(f.legal().isCompliant(f.account->id));
  EXPECT_TRUE(f.app.root->isVisible());
  EXPECT_EQ(f.app.field->text(), QStringLiteral("draft text"));
  EXPECT_TRUE(f.app.field->hasFocus());
}

TEST(LegalConsentGate, WhileSavingTheControlsAreLockedAndTheButtonSaysSo) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id, StandInJson::array({"terms"}));
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  f.server().injectFault("POST", kConsent, StandInFault::delay(300, 1));
  f.clickBox(f.agreeBox());
  f.click(f.agreeButton());
  EXPECT_EQ(f.agreeButton()->text(), QStringLiteral("Saving…"));
  EXPECT_FALSE(f.agreeButton()->isEnabled());
  EXPECT_FALSE(f.agreeBox()->isEnabled());
  EXPECT_FALSE(f.segment(QStringLiteral("terms"))->isEnabled());
  // A second click while saving sends nothing more; neither does a resume.
  f.click(f.agreeButton());
  f.resume();
  ASSERT_TRUE(f.waitForOverlay(false));
  EXPECT_EQ(f.server().countOf("POST", kConsent), 1);
  EXPECT_EQ(f.server().countOf("GET", kConsent), 1);
}

TEST(LegalConsentGate, AnAcceptanceAnsweredNotCompliantReloadsWhatIsStillOutstanding) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id, StandInJson::array({"terms"}));
  f.legal().remainingAfterAcceptance.push_back(StandInJson::array({"privacy"}));
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  ASSERT_EQ(f.segmentLabels(), QStringList{QStringLiteral("Terms of Service")});
  f.clickBox(f.agreeBox());
  f.click(f.agreeButton());

  ASSERT_TRUE(f.server().waitForRequests("GET", kConsent, 2));
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isOverlayShown() && f.gate->outstanding() == QStringList{"privacy"}; }));
  EXPECT_EQ(f.segmentLabels(), QStringList{QStringLiteral("Privacy Policy")});
  EXPECT_FALSE(f.agreeBox()->isChecked());
  EXPECT_TRUE(f.agreeBox()->isEnabled());
  EXPECT_EQ(f.agreeButton()->text(), QStringLiteral("Agree and continue"));
  EXPECT_FALSE(f.failureLine()->isVisible());

  f.clickBox(f.agreeBox());
  f.click(f.agreeButton());
  ASSERT_TRUE(f.waitForOverlay(false));
  EXPECT_EQ(f.legal().acceptances, 2);
}

TEST(LegalConsentGate, AFailedAcceptanceShowsTheErrorLineAndKeepsTheChoices) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  f.click(f.segment(QStringLiteral("privacy")));
  f.clickBox(f.agreeBox());
  f.server().injectFault("POST", kConsent, StandInFault::httpError(500, nullptr, 1));
  f.click(f.agreeButton());

  ASSERT_TRUE(test::waitUntil([&] { return f.failureLine()->isVisible(); }));
  EXPECT_EQ(f.failureLine()->text(), QStringLiteral("Could not record your agreement. Try again."));
  EXPECT_TRUE(f.gate->isOverlayShown());
  EXPECT_TRUE(f.agreeBox()->isChecked());
  EXPECT_TRUE(f.agreeButton()->isEnabled());
  EXPECT_FALSE(f.openEachLine()->isVisible());
  EXPECT_EQ(f.gate->selected(), QStringLiteral("privacy"));

  f.click(f.agreeButton());  // the retry clears the line and succeeds
  EXPECT_FALSE(f.failureLine()->isVisible());
  ASSERT_TRUE(f.waitForOverlay(false));
  EXPECT_EQ(f.legal().acceptances, 1);
}

// ---------------------------------------------------------------------------------------------
// Session and lifecycle

TEST(LegalConsentGate, SignOutRemovesTheOverlayAtOnceAndAnotherUserStartsANewLoad) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());

  // What the screen holds the moment the controller tells of the sign-out.
  std::optional<bool> overlayAtSignOut;
  std::optional<bool> appAtSignOut;
  QObject::connect(f.session->controller.get(), &AuthSessionController::changed, f.gate, [&] {
    if (!f.session->controller->isSignedIn() && !overlayAtSignOut) {
      overlayAtSignOut = f.gate->overlay()->isVisible();
      appAtSignOut = f.app.root->isVisible();
    }
  });
  f.session->signOut();
  ASSERT_TRUE(overlayAtSignOut.has_value());
  EXPECT_FALSE(*overlayAtSignOut);
  EXPECT_TRUE(*appAtSignOut);
  EXPECT_FALSE(f.gate->isOverlayShown());

  // A load overtaken by a sign-out leaves nothing behind.
  f.server().injectFault("GET", kDocuments, StandInFault::delay(300, 1));
  f.signIn();
  ASSERT_TRUE(f.server().waitForRequests("GET", kDocuments, 2));
  f.session->signOut();
  test::pumpEvents(400);
  EXPECT_FALSE(f.gate->isOverlayShown());
  EXPECT_TRUE(f.app.root->isVisible());
  EXPECT_FALSE(f.gate->isRetryPending());

  test::StandInAccount& other = f.platform.state().addAccount(QStringLiteral("other@vorlix.local"),
                                                              QStringLiteral("other-password"));
  f.legal().requireConsent(other.id, StandInJson::array({"privacy"}));
  const int before = f.server().countOf("GET", kConsent);
  f.session->signIn(other.email, other.password);
  ASSERT_TRUE(f.waitForOverlay());
  EXPECT_EQ(f.server().countOf("GET", kConsent), before + 1);
  EXPECT_EQ(f.gate->outstanding(), QStringList{QStringLiteral("privacy")});
}

TEST(LegalConsentGate, SwitchingOrganisationDoesNotReload) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  test::StandInOrganization& team = f.platform.state().addOrganization(QStringLiteral("Team"), QStringLiteral("team"));
  f.platform.state().addMembership(f.account->id, team.id, QStringLiteral("member"));
  f.legal().requireConsent(f.account->id);
  f.signIn();
  f.session->loadProfile();
  ASSERT_TRUE(f.waitForOverlay());
  const int gets = f.server().countOf("GET", kConsent);
  f.click(f.segment(QStringLiteral("privacy")));
  test::await(f.session->controller->switchOrg(team.id));
  ASSERT_EQ(f.session->controller->currentOrgId(), team.id);
  test::pumpEvents(100);
  EXPECT_EQ(f.server().countOf("GET", kConsent), gets);
  EXPECT_TRUE(f.gate->isOverlayShown());
  EXPECT_TRUE(f.agreeBox()->isEnabled());  // the opened documents are kept
}

TEST(LegalConsentGate, ResumeReloadsWithTheCheckboxClearedAndTheFirstDocumentSelected) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  f.click(f.segment(QStringLiteral("privacy")));
  f.clickBox(f.agreeBox());
  ASSERT_TRUE(f.agreeBox()->isChecked());

  f.server().injectFault("GET", kConsent, StandInFault::delay(150, 1));
  f.resume();
  // During the reload the overlay is gone and the app usable.
  EXPECT_FALSE(f.gate->isOverlayShown());
  EXPECT_TRUE(f.app.root->isVisible());
  ASSERT_TRUE(f.waitForOverlay());
  EXPECT_EQ(f.server().countOf("GET", kConsent), 2);
  EXPECT_FALSE(f.agreeBox()->isChecked());
  EXPECT_FALSE(f.agreeBox()->isEnabled());
  EXPECT_TRUE(f.openEachLine()->isVisible());
  EXPECT_EQ(f.gate->selected(), QStringLiteral("terms"));
  EXPECT_TRUE(f.segment(QStringLiteral("terms"))->isChecked());
  EXPECT_TRUE(f.document()->toPlainText().startsWith(QStringLiteral("Terms of Service")));

  // Resumed while compliant, the check runs again.
  f.clickBox(f.agreeBox());  // still locked
  f.click(f.segment(QStringLiteral("privacy")));
  f.clickBox(f.agreeBox());
  f.click(f.agreeButton());
  ASSERT_TRUE(f.waitForOverlay(false));
  f.resume();
  ASSERT_TRUE(f.server().waitForRequests("GET", kConsent, 3));
}

// ---------------------------------------------------------------------------------------------
// Failures of the load: no overlay, no error, a silent retry

struct LoadFailureCase {
  const char* name;
  bool chinese;
  std::function<void(LegalGateFixture&)> breakIt;
  std::function<void(LegalGateFixture&)> mendIt;
};

class LegalLoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(LegalLoadFailure, ShowsNoOverlayAndRetriesAfterTheDelay) {
  const LoadFailureCase& c = GetParam();
  LegalGateFixture f(400);
  ASSERT_TRUE(f.started);
  if (c.chinese) new AppStringsScope(f.window.get(), chineseStrings);
  f.legal().requireConsent(f.account->id, StandInJson::array({"privacy"}));
  c.breakIt(f);
  f.signIn();
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isRetryPending(); }));
  EXPECT_FALSE(f.gate->isOverlayShown());
  EXPECT_FALSE(f.gate->overlay()->isVisible());
  EXPECT_TRUE(f.app.root->isVisible());
  // The app stays usable.
  test::drive::clickAndType(f.app.field, QStringLiteral("still here"));
  EXPECT_EQ(f.app.field->text(), QStringLiteral("still here"));

  const int consentGets = f.server().countOf("GET", kConsent);
  test::pumpEvents(150);  // well before the retry
  EXPECT_EQ(f.server().countOf("GET", kConsent), consentGets);
  c.mendIt(f);
  ASSERT_TRUE(f.waitForOverlay(true, 3000));
  EXPECT_EQ(f.server().countOf("GET", kConsent), consentGets + 1);
  EXPECT_FALSE(f.gate->isRetryPending());
}

void setPrivacyText(LegalGateFixture& f, const char* language, StandInJson text) {
  f.legal().documents["privacy"][language] = std::move(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegalLoadFailure,
    ::testing::Values(
        LoadFailureCase{"blank_chinese_text_in_english",
                        false,
                        [](LegalGateFixture& f) { setPrivacyText(f, "zh", " \n\t "); },
                        [](LegalGateFixture& f) { setPrivacyText(f, "zh", "# 隐私政策"); }},
        LoadFailureCase{"missing_chinese_text_in_chinese",
                        true,
                        [](LegalGateFixture& f) { f.legal().documents["privacy"].erase("zh"); },
                        [](LegalGateFixture& f) { setPrivacyText(f, "zh", "# 隐私政策"); }},
        LoadFailureCase{"english_text_not_a_text",
                        true,
                        [](LegalGateFixture& f) { setPrivacyText(f, "en", 12); },
                        [](LegalGateFixture& f) { setPrivacyText(f, "en", "# Privacy Policy"); }},
        LoadFailureCase{"document_missing",
                        false,
                        [](LegalGateFixture& f) { f.legal().documents.erase("privacy"); },
                        [](LegalGateFixture& f) {
                          f.legal().documents = test::StandInLegalData::defaultDocuments();
                        }},
        LoadFailureCase{"documents_request_fails",
                        false,
                        [](LegalGateFixture& f) {
                          f.server().injectFault("GET", kDocuments, StandInFault::httpError(503));
                        },
                        [](LegalGateFixture& f) { f.server().clearFaults(); }},
        LoadFailureCase{"empty_status_answer",
                        false,
                        [](LegalGateFixture& f) {
                          f.server().reply("GET", kConsent, test::StandInReply::empty(200));
                        },
                        [](LegalGateFixture& f) { test::registerLegalRoutes(f.server(), f.platform.state()); }},
        LoadFailureCase{"status_not_json",
                        false,
                        [](LegalGateFixture& f) {
                          f.server().reply("GET", kConsent, test::StandInReply::text("maintenance"));
                        },
                        [](LegalGateFixture& f) { test::registerLegalRoutes(f.server(), f.platform.state()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegalConsentGate, ANetworkFailureRetriesTheSameWay) {
  LegalGateFixture f(400);
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id, StandInJson::array({"privacy"}));
  f.server().injectFault("GET", kConsent, StandInFault::httpError(503, nullptr, 1));
  f.signIn();
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isRetryPending(); }));

  // The platform goes away: the retry meets a closed port and waits for the next one.
  const quint16 port = f.server().port();
  f.server().stop();
  ASSERT_TRUE(test::waitUntil([&] { return !f.gate->isRetryPending(); }));
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isRetryPending(); }, 8000));
  EXPECT_FALSE(f.gate->isOverlayShown());
  EXPECT_TRUE(f.app.root->isVisible());
  const int gets = f.server().countOf("GET", kConsent);

  ASSERT_TRUE(f.server().start(port));
  ASSERT_TRUE(f.waitForOverlay(true, 5000));
  EXPECT_EQ(f.server().countOf("GET", kConsent), gets + 1);
  EXPECT_EQ(f.gate->outstanding(), QStringList{QStringLiteral("privacy")});
}

TEST(LegalConsentGate, ARetryIsCancelledBySignOutAndByANewLoad) {
  LegalGateFixture f(300);
  ASSERT_TRUE(f.started);
  f.legal().requireConsent(f.account->id);
  f.server().injectFault("GET", kConsent, StandInFault::httpError(503));
  f.signIn();
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isRetryPending(); }));
  f.session->signOut();
  EXPECT_FALSE(f.gate->isRetryPending());
  const int gets = f.server().countOf("GET", kConsent);
  test::pumpEvents(450);
  EXPECT_EQ(f.server().countOf("GET", kConsent), gets);

  // A resume while a retry waits loads now, and only one retry is ever pending.
  f.signIn();
  ASSERT_TRUE(test::waitUntil([&] { return f.gate->isRetryPending(); }));
  f.server().clearFaults();
  f.resume();
  EXPECT_FALSE(f.gate->isRetryPending());
  ASSERT_TRUE(f.waitForOverlay());
  test::pumpEvents(400);
  EXPECT_EQ(f.server().countOf("GET", kConsent), gets + 2);
}

// ---------------------------------------------------------------------------------------------
// Language

TEST(LegalConsentGate, ShowsTheChineseTextsAndFollowsALanguageSwitch) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  auto* scope = new AppStringsScope(f.window.get(), chineseStrings);
  f.legal().requireConsent(f.account->id);
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  EXPECT_EQ(f.segmentLabels(), (QStringList{QStringLiteral("服务条款"), QStringLiteral("隐私政策")}));
  EXPECT_EQ(f.agreeBox()->text(), QStringLiteral("我已阅读并同意以上协议"));
  EXPECT_EQ(f.agreeButton()->text(), QStringLiteral("同意并继续"));
  EXPECT_EQ(f.openEachLine()->text(), QStringLiteral("请分别打开所有更新的协议。"));
  EXPECT_TRUE(f.document()->toPlainText().startsWith(QStringLiteral("服务条款")));

  // Read down to the end with the wheel.
  QScrollBar* bar = f.document()->verticalScrollBar();
  for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) test::drive::wheel(f.document()->viewport(), -3);
  EXPECT_EQ(bar->value(), bar->maximum());
  scope->setStrings(englishStrings);
  // The texts are rebuilt piece by piece: wait for each one the checks below read.
  const QStringList englishLabels{QStringLiteral("Terms of Service"), QStringLiteral("Privacy Policy")};
  ASSERT_TRUE(test::waitUntil([&] {
    return f.agreeButton()->text() == QStringLiteral("Agree and continue") &&
           f.segmentLabels() == englishLabels &&
           f.document()->toPlainText().startsWith(QStringLiteral("Terms of Service")) &&
           f.document()->verticalScrollBar()->value() == 0;
  }));
  EXPECT_TRUE(f.document()->toPlainText().startsWith(QStringLiteral("Terms of Service")));
  EXPECT_EQ(f.document()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(f.segmentLabels(), englishLabels);
  EXPECT_EQ(f.gate->selected(), QStringLiteral("terms"));
}

TEST(LegalConsentGate, LinksInADocumentAreNotFollowedAndItsTextIsSelectable) {
  LegalGateFixture f;
  ASSERT_TRUE(f.started);
  f.legal().documents["terms"]["en"] = "# Terms\n\nSee [the other page](https://vorlix.example/elsewhere).\n";
  f.legal().requireConsent(f.account->id, StandInJson::array({"terms"}));
  f.signIn();
  ASSERT_TRUE(f.waitForOverlay());
  LegalMarkdownView* view = f.document();
  EXPECT_FALSE(view->openLinks());
  EXPECT_FALSE(view->openExternalLinks());
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);

  QUrl clicked;
  QObject::connect(view, &QTextBrowser::anchorClicked, [&](const QUrl& url) { clicked = url; });
  const QString before = view->toPlainText();
  QTextCursor cursor = view->document()->find(QStringLiteral("other page"));
  ASSERT_FALSE(cursor.isNull());
  const QRect at = view->cursorRect(cursor);
  const QPoint point(at.left() - 10, at.center().y());
  test::drive::click(view->viewport(), point);
  test::pumpEvents(30);
  EXPECT_EQ(clicked, QUrl(QStringLiteral("https://vorlix.example/elsewhere")));
  EXPECT_EQ(view->toPlainText(), before);  // still the same document
  EXPECT_TRUE(f.gate->isOverlayShown());
}

// ---------------------------------------------------------------------------------------------
// A picture for a person to look at

TEST(LegalConsentGate, Screenshot) {
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  {
    LegalGateFixture f(30000, QSize(1000, 720));
    ASSERT_TRUE(f.started);
    theme.provide(f.window.get());
    f.legal().requireConsent(f.account->id);
    f.signIn();
    ASSERT_TRUE(f.waitForOverlay());
    test::pumpEvents(50);
    const QDir dir = test::artifactsDir(QStringLiteral("legal"));
    EXPECT_TRUE(f.window->grab().save(dir.filePath(QStringLiteral("legal_consent_gate.png"))));
    f.click(f.segment(QStringLiteral("privacy")));
    f.clickBox(f.agreeBox());
    f.server().injectFault("POST", kConsent, StandInFault::httpError(500, nullptr, 1));
    f.click(f.agreeButton());
    ASSERT_TRUE(test::waitUntil([&] { return f.failureLine()->isVisible(); }));
    test::pumpEvents(30);
    EXPECT_TRUE(f.window->grab().save(dir.filePath(QStringLiteral("legal_consent_gate_failed.png"))));

    // The screen follows a switch to the dark theme.
    theme.setBrightness(Brightness::dark);
    test::pumpEvents(50);
    const ColorRoles& dark = theme.darkTheme().colors;
    const QImage picture = f.window->grab().toImage();
    EXPECT_EQ(picture.pixelColor(8, 8), dark.surface);
    EXPECT_TRUE(f.window->grab().save(dir.filePath(QStringLiteral("legal_consent_gate_dark.png"))));
  }
  theme.uninstall();
}

}  // namespace
}  // namespace vorlix
