// The member quotas page, its dialogs and the audit log as a person uses them, against the
// stand-in platform.
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/organization/member_quota_dialogs.h"
#include "app/features/organization/org_management_pages.h"
#include "app/features/organization/org_management_service.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/preferences.h"
#include "tests/support/demo_session.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/org_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInOrgData;

class OrgPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.start());
    accountId = session.accountId;
    personalId = session.personalOrgId;
    // The data is seeded around the current time, so dates on the pages differ from run to run;
    // the cycle text is therefore checked by its prefix only.
    teamId = test::seedDemoOrgManagement(platform.state(), accountId, QDateTime::currentDateTimeUtc());
    session.connect();
    // session.api is dereferenced here, so it has to be set by this point.
    service = std::make_unique<OrgManagementService>(*session.api);
    theme.install(qApp);
  }

  void TearDown() override {
    // The window goes first because its page was built with references to the service and the
    // session, and because the theme was provided to it.
    window.reset();
    theme.uninstall();
    service.reset();
  }

  void signIn(bool team = true) {
    session.signIn();
    test::await(auth->switchOrg(team ? teamId : personalId));
    // Requests made by signing in and switching are dropped, so later counts cover only what the
    // page itself asks for. The switch is awaited first, or its own requests could land after the
    // clearing.
    platform.server().clearRequests();
  }

  // Replaces the window of an earlier call, so pointers to the previous page and its widgets are
  // no longer valid afterwards. Theme and strings are attached to the window before the page is
  // built and shown.
  template <typename Page>
  Page* open(const AppStrings& table = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(900, 1000);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    // Adding the navigator to the layout makes it a child of the window, which then deletes it.
    layout->addWidget(navigator);
    auto* page = new Page(*auth, *service, [this] { ++logins; });
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  MemberQuotasPage* openQuotas(const AppStrings& table = englishStrings) {
    quotas = open<MemberQuotasPage>(table);
    // This is an EXPECT, so after a timeout the page is still returned and the test goes on with a
    // recorded failure.
    EXPECT_TRUE(test::waitUntil([&] { return !quotas->isLoading() && quotas->findChild<QWidget*>("member-quotas-list"); }));
    return quotas;
  }

  // Searches afresh on each call and needs `quotas` to be set. Tests pick seeded members by
  // position: 1 is Iris, 2 is Omar and 3 is Lena.
  QList<QWidget*> memberCards() const {
    return quotas->findChildren<QWidget*>(QStringLiteral("member-quota-card"));
  }
  static QString childText(QWidget* parent, const char* path) {
    QWidget* at = parent;
    for (const QString& part : QString::fromLatin1(path).split('/')) {
      at = at ? at->findChild<QWidget*>(part) : nullptr;
    }
    auto* label = qobject_cast<QLabel*>(at);
    return label ? label->text() : QStringLiteral("<none>");
  }
  // Scrolls to the control and clicks it as a person does.
  void click(QWidget* widget, test::drive::Where where = test::drive::Where::current()) {
    // A fatal assertion leaves only this helper; the calling test continues.
    ASSERT_NE(widget, nullptr);
    test::drive::scrollIntoView(widget, where);
    test::drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }
  // Clicks into the field and replaces what it holds with `text`.
  void retype(QWidget* field, const QString& text, test::drive::Where where = test::drive::Where::current()) {
    ASSERT_NE(field, nullptr);
    test::drive::scrollIntoView(field, where);
    test::drive::replaceText(field, text, where);
  }
  template <typename T = QWidget>
  T* inWindow(const char* name) const {
    // Searches from the window and not from the page, which is how the tests reach the dialogs.
    // Null means nothing has that name, and the tests use this to see that a dialog has closed.
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // A reference into the server's own data: a change made before a load is what the page receives,
  // and a saved change can be read back here.
  StandInOrgData::Organization& team() { return platform.state().feature<StandInOrgData>().organizations[teamId]; }
  int countOf(const QByteArray& method, const char* path) { return platform.server().countOf(method, QString::fromLatin1(path)); }

  // Must stay declared before `platform` and `auth`, which are references into it. `auth` refers
  // to the session's pointer itself, so it sees whatever controller that pointer holds later.
  test::DemoSession session;
  test::StandInPlatform& platform = session.platform;
  std::unique_ptr<AuthSessionController>& auth = session.auth;
  QString accountId, teamId, personalId;
  std::unique_ptr<OrgManagementService> service;
  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  MemberQuotasPage* quotas = nullptr;
  int logins = 0;
};

TEST_F(OrgPagesTest, BothRequestsAreInFlightBeforeEitherIsAnswered) {
  signIn();
  // The quota reply waits until the members request has arrived.
  auto held = std::make_shared<test::StandInStreamChannel>();
  // Replaces the quota route with a reply that has no body yet and stays open until the channel is
  // finished.
  platform.server().route("GET", QStringLiteral("/api/org/quota"), [held](const test::StandInRequest&) {
    return test::StandInReply::chunked({}, 200, "application/json").withChannel(held);
  });
  // A QCoro task starts running at once, so requests go out while the test still holds it
  // unawaited.
  QCoro::Task<MemberQuotaSnapshot> loading = service->loadMemberQuotas();
  // If the service waited for the quota before asking for the members, this request would never
  // come, because the quota reply is still held back.
  ASSERT_TRUE(platform.server().waitForRequests("GET", QStringLiteral("/api/org/members")));
  EXPECT_EQ(countOf("GET", "/api/org/quota"), 1);
  held->sendChunk(R"({"usedUsd": 1, "totalUsd": 2})");
  held->finish();
  const MemberQuotaSnapshot snapshot = test::await(std::move(loading));
  EXPECT_EQ(snapshot.members.size(), 4);
  EXPECT_EQ(snapshot.orgQuota->totalUsd, 2);
}

TEST_F(OrgPagesTest, SignedOutThenAMembersFailureThenAFailedReloadKeepsTheCards) {
  // Opened without signIn(), so the page shows its sign-in view at once and there is no load to
  // wait for.
  quotas = open<MemberQuotasPage>();
  ASSERT_NE(quotas->findChild<QWidget*>("member-quotas-sign-in"), nullptr);
  click(quotas->findChild<QPushButton*>("member-quotas-login"));
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(countOf("GET", "/api/org/members"), 0);

  signIn();
  window.reset();
  // The fault applies to one request, so the first load fails and the retry below gets through.
  platform.server().injectFault("GET", QStringLiteral("/api/org/members"), StandInFault::httpError(500, nullptr, 1));
  quotas = open<MemberQuotasPage>();
  ASSERT_TRUE(test::waitUntil([&] { return !quotas->isLoading() && quotas->findChild<QWidget*>("member-quotas-error"); }));
  EXPECT_TRUE(childText(quotas, "member-quotas-error-message").startsWith("ApiRequestException(500)"));
  click(quotas->findChild<QPushButton*>("member-quotas-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return !quotas->isLoading() && quotas->findChild<QWidget*>("member-quotas-list"); }));
  EXPECT_EQ(memberCards().size(), 4);

  platform.server().injectFault("GET", QStringLiteral("/api/org/quota"), StandInFault::httpError(503, nullptr, 1));
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !quotas->refreshShortcut()->isRefreshing() && !quotas->isLoading(); }));
  // A failed reload adds an inline error beside the cards already shown, whereas the failed first
  // load showed the full error view.
  EXPECT_NE(quotas->findChild<QWidget*>("member-quotas-inline-error"), nullptr);
  EXPECT_EQ(memberCards().size(), 4);
}

TEST_F(OrgPagesTest, TheTeamsQuotaAndMemberCards) {
  signIn();
  openQuotas();
  EXPECT_EQ(window->findChild<AppBar*>()->title(), "Member quotas");
  EXPECT_EQ(childText(quotas, "org-quota-card/title"), "Organization quota");
  EXPECT_EQ(childText(quotas, "org-quota-card/amounts"), "1,250 / 5,000 credits");
  EXPECT_TRUE(childText(quotas, "org-quota-card/cycle").startsWith("Cycle "));
  const QList<QWidget*> cards = memberCards();
  ASSERT_EQ(cards.size(), 4);
  // Iris: 83 % of her quota, past the 80 % threshold.
  EXPECT_EQ(childText(cards[1], "label"), "Iris Chen");
  // Usage and limit agree with the percent below: 830 of 1,000 credits is 83%.
  EXPECT_EQ(childText(cards[1], "llm-usage/amounts"), "830 credits / 1,000 credits");
  EXPECT_EQ(childText(cards[1], "llm-usage/quota-bar/quota-percent"), "83%");
  // Compute spend 0: the dash; no percent: only the dash.
  EXPECT_EQ(childText(cards[1], "compute-usage/amounts"), "— / No cap");
  EXPECT_EQ(childText(cards[1], "compute-usage/quota-bar/quota-percent"), "—");
  EXPECT_EQ(childText(cards[1], "status"), "Active");
  QStringList tags;
  for (QLabel* tag : cards[1]->findChildren<QLabel*>("tag")) tags.append(tag->text());
  EXPECT_EQ(tags, QStringList({"design", "contract"}));
  // Omar: frozen, past his quota.
  EXPECT_EQ(childText(cards[2], "status"), "Frozen");
  EXPECT_NE(cards[2]->findChild<QWidget*>("frozen-icon"), nullptr);
  EXPECT_EQ(childText(cards[2], "llm-usage/quota-bar/quota-percent"), "101%");
  // Lena: no config, the trimmed e-mail, an LLM spend of 0 as an amount.
  EXPECT_EQ(childText(cards[3], "label"), "lena@vorlix.local");
  EXPECT_EQ(childText(cards[3], "llm-usage/amounts"), "0 credits / No cap");
  // Without tags the container itself is missing, not merely empty.
  EXPECT_EQ(cards[3]->findChild<QWidget*>("tags"), nullptr);
  // The picture is kept for a person to look at; the test checks only that it could be saved.
  const QString path = test::artifactsDir("organization").filePath("member-quotas.png");
  EXPECT_TRUE(window->grab().toImage().save(path)) << path.toStdString();
}

TEST_F(OrgPagesTest, APersonalOrganisationSpeaksInTheFirstPerson) {
  // Passing false selects the personal organisation, which has a single member and its own
  // wording.
  signIn(false);
  openQuotas();
  EXPECT_EQ(window->findChild<AppBar*>()->title(), "Usage limit");
  EXPECT_EQ(childText(quotas, "org-quota-card/title"), "My limit");
  EXPECT_EQ(childText(quotas, "member-quotas-heading"), "My usage");
  ASSERT_EQ(memberCards().size(), 1);
  click(memberCards()[0]->findChild<QPushButton*>("edit"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") != nullptr; }));
  EXPECT_EQ(childText(window.get(), "member-quota-title"), "Set my limit");
  EXPECT_EQ(inWindow("member-quota-tags"), nullptr);
  EXPECT_EQ(inWindow<QCheckBox>("member-quota-frozen")->text(), "Pause all my spending");
}

TEST_F(OrgPagesTest, TheQuotaDialogValidatesSendsAndReloads) {
  // Changed before the page loads, so the dialog opens on these values. The 7 dollars appear as
  // 700 credits, while storage stays in GB.
  team().members[3]["config"] = {{"quotaUsd", 7}, {"storageQuotaGb", 2}, {"tags", {"old"}}};
  signIn();
  openQuotas();
  click(memberCards()[3]->findChild<QPushButton*>("edit"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") != nullptr; }));
  auto* llm = inWindow<QLineEdit>("member-quota-llm");
  EXPECT_EQ(llm->text(), "700");
  EXPECT_EQ(inWindow<QLineEdit>("member-quota-storage")->text(), "2");
  EXPECT_EQ(inWindow<QLineEdit>("member-quota-tags")->text(), "old");
  EXPECT_TRUE(inWindow<QPushButton>("member-quota-clear")->isVisible());

  for (const char* bad : {"-5", "1,000", "abc"}) {
    retype(llm, QString::fromLatin1(bad));
    click(inWindow("member-quota-save"));
    EXPECT_EQ(childText(window.get(), "member-quota-error"), "Enter a valid number greater than or equal to 0.") << bad;
  }
  // None of the three bad inputs may have reached the server: validation stops the save first.
  EXPECT_EQ(countOf("PATCH", "/api/org/members/member-lena/quota"), 0);

  // Zero and empty mean different things: "0" is sent as a limit of 0, the emptied compute field
  // as null for no limit.
  retype(llm, QStringLiteral("0"));
  retype(inWindow("member-quota-compute"), QString());
  retype(inWindow("member-quota-storage"), QStringLiteral("1.5"));
  ASSERT_FALSE(inWindow<QCheckBox>("member-quota-hard-cap")->isChecked());
  click(inWindow("member-quota-hard-cap"));
  EXPECT_TRUE(inWindow<QCheckBox>("member-quota-hard-cap")->isChecked());
  retype(inWindow("member-quota-tags"), QStringLiteral(" a, ,b "));
  // Counted before saving, so the wait below can tell the reload after the save from the first
  // load.
  const int loads = countOf("GET", "/api/org/members");
  click(inWindow("member-quota-save"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") == nullptr; }));
  const test::StandInRequest* sent = platform.server().lastRequest("PATCH");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->path, "/api/org/members/member-lena/quota");
  // The body is the full set of settings, including those left untouched, and the tags arrive
  // trimmed with the blank one dropped.
  EXPECT_EQ(sent->json, StandInJson::parse(R"({"quotaUsd": 0, "hardCap": true, "computeQuotaUsd": null,
      "computeHardCap": false, "storageQuotaGb": 1.5, "storageHardCap": false, "status": "active", "tags": ["a", "b"]})"));
  // The page reloads and shows the stored limit.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/org/members") > loads && !quotas->isLoading(); }));
  ASSERT_TRUE(test::waitUntil([&] { return memberCards().size() == 4; }));
  // A limit of zero shows as "0 credits", not as "No cap".
  EXPECT_EQ(childText(memberCards()[3], "llm-usage/amounts"), "0 credits / 0 credits");
}

// A save or F5 sets the cards' figures in place: the list stays where the wheel left it and the
// Edit button the closed dialog gave the keyboard back to keeps it.
TEST_F(OrgPagesTest, ASaveAndF5KeepTheCardsThePlaceAndTheFocus) {
  signIn();
  openQuotas();
  // The window is made low so that the list overflows and has somewhere to scroll.
  window->resize(900, 420);
  auto* scroll = quotas->findChild<QScrollArea*>(QStringLiteral("member-quotas-scroll"));
  ASSERT_NE(scroll, nullptr);
  test::drive::wheel(scroll->viewport(), -30);
  ASSERT_TRUE(test::waitUntil([&] { return scroll->verticalScrollBar()->value() > 0; }));
  // A QPointer turns null when its object is deleted, so these show whether a reload rebuilt the
  // widgets instead of updating them.
  QPointer<QScrollArea> keptScroll(scroll);
  QPointer<QWidget> iris = memberCards()[1];
  QPointer<QPushButton> edit = iris->findChild<QPushButton*>("edit");
  click(edit);
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") != nullptr; }));
  retype(inWindow("member-quota-llm"), QStringLiteral("1200"));
  // Taken after the click on Edit, because click() may scroll the card into view and so move the
  // list.
  const int offset = scroll->verticalScrollBar()->value();
  const int loads = countOf("GET", "/api/org/members");
  click(inWindow("member-quota-save"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") == nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/org/members") > loads && !quotas->isLoading(); }));
  // Waits on the original card, not on one found again. The check of `iris` keeps the lambda from
  // reading a deleted card.
  ASSERT_TRUE(test::waitUntil([&] { return iris && childText(iris, "llm-usage/amounts") == "830 credits / 1,200 credits"; }));
  // The first pass checks the state left by the save; the second presses F5 and repeats the same
  // checks against the same offset and pointers.
  for (const char* step : {"saved", "F5"}) {
    SCOPED_TRACE(step);
    if (QLatin1String(step) == QLatin1String("F5")) {
      const int before = countOf("GET", "/api/org/members");
      test::drive::key(Qt::Key_F5);
      ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/org/members") > before && !quotas->isLoading(); }));
    }
    ASSERT_FALSE(keptScroll.isNull());
    EXPECT_EQ(quotas->findChild<QScrollArea*>(QStringLiteral("member-quotas-scroll")), keptScroll.data());
    EXPECT_EQ(keptScroll->verticalScrollBar()->value(), offset);
    ASSERT_FALSE(iris.isNull());
    ASSERT_FALSE(edit.isNull());
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == edit.data(); }));
  }
}

TEST_F(OrgPagesTest, AFailedSaveKeepsTheDialogAndClearKeepsTheTags) {
  signIn();
  openQuotas();
  click(memberCards()[2]->findChild<QPushButton*>("edit"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") != nullptr; }));
  EXPECT_TRUE(inWindow<QCheckBox>("member-quota-frozen")->isChecked());
  EXPECT_EQ(inWindow<QLineEdit>("member-quota-llm")->text(), "2000");
  // Clear changes only the form: limits and the frozen mark go, the tags stay, and nothing is
  // stored until Save. The button then hides itself.
  click(inWindow("member-quota-clear"));
  EXPECT_TRUE(inWindow<QLineEdit>("member-quota-llm")->text().isEmpty());
  EXPECT_FALSE(inWindow<QCheckBox>("member-quota-frozen")->isChecked());
  EXPECT_EQ(inWindow<QLineEdit>("member-quota-tags")->text(), "paused, research");
  EXPECT_FALSE(inWindow<QPushButton>("member-quota-clear")->isVisible());

  platform.server().injectFault("PATCH", QStringLiteral("/api/org/members/{id}/quota"),
                                StandInFault::httpError(500, nullptr, 1));
  click(inWindow("member-quota-save"));
  ASSERT_TRUE(test::waitUntil([&] { return !childText(window.get(), "member-quota-error").isEmpty() &&
                                           childText(window.get(), "member-quota-error") != "<none>"; }));
  auto* dialog = inWindow<MemberQuotaDialog>("member-quota-dialog");
  // The message may appear while the save is still winding up, so the test waits for that to end
  // before it expects Save to be enabled.
  ASSERT_TRUE(test::waitUntil([&] { return !dialog->isSaving(); }));
  EXPECT_EQ(childText(window.get(), "member-quota-error"), "Failed to save quota. Please try again.");
  EXPECT_TRUE(inWindow<QPushButton>("member-quota-save")->isEnabled());
  EXPECT_EQ(inWindow<QLineEdit>("member-quota-tags")->text(), "paused, research");
  click(inWindow("member-quota-cancel"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") == nullptr; }));
}

TEST_F(OrgPagesTest, TheActivityDialog) {
  signIn();
  openQuotas();
  click(memberCards()[1]->findChild<QPushButton*>("activity"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-activity-content") != nullptr; }));
  EXPECT_EQ(childText(window.get(), "member-activity-title"), "Activity — Iris Chen");
  // The same 830 credits as on Iris's card.
  EXPECT_EQ(childText(window.get(), "member-activity-total"), "Total this cycle: 830 credits");
  EXPECT_EQ(window->findChildren<QWidget*>("member-activity-by-day-row").size(), 5);
  const QList<QWidget*> models = window->findChildren<QWidget*>("member-activity-by-model-row");
  ASSERT_EQ(models.size(), 2);
  EXPECT_EQ(childText(models[0], "label"), "vorlix-pro");
  EXPECT_EQ(childText(models[0], "amount"), "310 credits");
  click(inWindow("member-activity-close"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-activity-dialog") == nullptr; }));
}

// A saved quota is one "quota.set" event at the head of the log, and the log still pages on.
TEST_F(OrgPagesTest, ASavedQuotaHeadsTheAuditLog) {
  signIn();
  openQuotas();
  // The card is found by name here, so this test does not depend on the order of the members.
  QWidget* iris = nullptr;
  for (QWidget* card : memberCards()) {
    for (QLabel* label : card->findChildren<QLabel*>()) {
      if (label->text() == "Iris Chen") iris = card;
    }
  }
  ASSERT_NE(iris, nullptr);
  const size_t events = team().audit.size();
  click(iris->findChild<QPushButton*>("edit"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") != nullptr; }));
  retype(inWindow("member-quota-llm"), QStringLiteral("3000"));
  click(inWindow("member-quota-save"));
  ASSERT_TRUE(test::waitUntil([&] { return inWindow("member-quota-dialog") == nullptr; }));
  // The dialog closes after the server has answered, so the new event can be checked without
  // another wait.
  ASSERT_EQ(team().audit.size(), events + 1);
  EXPECT_TRUE(team().audit.front().is_object());

  // This replaces the quotas window, so `iris` and the other cards must not be used from here on.
  auto* page = open<OrgAuditLogPage>();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 20; }));
  const OrgAuditEventModel::Card& card = page->model()->card(0);
  EXPECT_EQ(card.title, "Set quota");
  EXPECT_EQ(card.lines[1], "Target: Iris Chen");
  // Only the new value is checked, leaving the seeded old limit out of it.
  EXPECT_TRUE(card.lines[2].endsWith("-> 3,000 credits")) << card.lines[2].toStdString();
  click(page->findChild<QPushButton*>("org-audit-load-more"));
  // A second page of 20 shows that the cursor still works with the added event at the head.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 40; }));
}

TEST_F(OrgPagesTest, TheAuditLogFiltersPagesAndDropsAnOvertakenLoadMore) {
  signIn();
  auto* page = open<OrgAuditLogPage>();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 20; }));
  ASSERT_TRUE(page->nextCursor().has_value());
  const test::StandInRequest* first = platform.server().lastRequest("GET", QStringLiteral("/api/org/audit"));
  // The first load sends neither a filter nor a cursor.
  EXPECT_TRUE(first->query.isEmpty());
  // The newest event is a quota change: its lines.
  const OrgAuditEventModel::Card& card = page->model()->card(0);
  EXPECT_EQ(card.title, "Set quota");
  EXPECT_EQ(card.lines[0], "Actor: Demo User");
  EXPECT_EQ(card.lines[1], "Target: Iris Chen");
  EXPECT_EQ(card.lines[2], "LLM quota (credits): 1,000 credits -> 2,000 credits");
  const QString path = test::artifactsDir("organization").filePath("audit-log.png");
  EXPECT_TRUE(window->grab().toImage().save(path)) << path.toStdString();

  click(page->findChild<QPushButton*>("org-audit-load-more"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 40; }));
  const test::StandInRequest* more = platform.server().lastRequest("GET", QStringLiteral("/api/org/audit"));
  // The cursor names the last event shown: with 60 events and 20 to a page, the first page runs
  // down to audit-41.
  EXPECT_EQ(more->queryValue("before_id"), "audit-41");
  EXPECT_FALSE(more->queryValue("before_ts").isEmpty());

  // A "Load more" still on its way when the filter changes is not shown.
  platform.server().injectFault("GET", QStringLiteral("/api/org/audit"), StandInFault::delay(300, 1));
  // Called directly instead of through the button, so the test holds the task and can wait for its
  // end.
  QCoro::Task<void> overtaken = page->load(false);
  auto* filter = page->findChild<ModalSelectField*>("org-audit-filter");
  ASSERT_NE(filter, nullptr);
  click(filter->anchor());
  ASSERT_TRUE(test::waitUntil([&] { return filter->menuItems().size() == 8; }));
  EXPECT_EQ(filter->menuItems()[0]->text(), "All actions");
  click(filter->menuItems()[2]);  // "Freeze member"
  // The delayed reply has to be in before the rows are checked; otherwise the test could pass
  // merely because it had not arrived yet.
  test::await(std::move(overtaken));
  // The four requests are the first page, the "Load more", the overtaken one and the filtered one.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/org/audit") == 4 && !page->isLoading(); }));
  EXPECT_EQ(page->filter(), OrgAuditAction::memberFreeze);
  const test::StandInRequest* filtered = platform.server().lastRequest("GET", QStringLiteral("/api/org/audit"));
  // A new filter starts again from the newest event, so no cursor goes with it.
  EXPECT_EQ(filtered->query.toString(), "action=member.freeze");
  for (int i = 0; i < page->model()->rowCount(); ++i) EXPECT_EQ(page->model()->card(i).title, "Freeze member");
  EXPECT_EQ(page->model()->rowCount(), 9);  // 60 events, every seventh a freeze
  // Nine rows fit in one page of 20, so there is nothing further to load.
  EXPECT_FALSE(page->nextCursor().has_value());
  // No "Load more" is shown.
  auto* loadMore = page->findChild<QPushButton*>("org-audit-load-more");
  // The button may be either removed or hidden.
  EXPECT_TRUE(loadMore == nullptr || !loadMore->isVisible());
}

// "Load more" and F5 add and change rows of the list that is shown: it stays where the wheel left
// it and the button keeps the keyboard.
TEST_F(OrgPagesTest, LoadMoreAndF5KeepTheLogsPlace) {
  signIn();
  auto* page = open<OrgAuditLogPage>();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 20; }));
  QPointer<QListView> list = page->findChild<QListView*>("org-audit-list");
  ASSERT_NE(list, nullptr);
  test::drive::wheel(list->viewport(), -200);
  ASSERT_TRUE(test::waitUntil([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }));
  const int offset = list->verticalScrollBar()->value();
  // Without this, a list too short to scroll would sit at 0 throughout and the checks on its place
  // would prove nothing.
  ASSERT_GT(offset, 0);
  QPointer<QPushButton> more = page->findChild<QPushButton*>("org-audit-load-more");
  click(more);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->model()->rowCount() == 40; }));
  // Counted once the "Load more" has been answered, so only the F5 request can raise it.
  const int f5Loads = countOf("GET", "/api/org/audit");
  for (const char* step : {"Load more", "F5"}) {
    SCOPED_TRACE(step);
    if (QLatin1String(step) == QLatin1String("F5")) {
      test::drive::key(Qt::Key_F5);
      ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/org/audit") > f5Loads && !page->isLoading(); }));
    }
    ASSERT_FALSE(list.isNull());
    EXPECT_TRUE(list->isVisible());
    // The added rows raise the scroll bar's maximum, but the value must stay at the old end of the
    // list.
    EXPECT_EQ(list->verticalScrollBar()->value(), offset);
    ASSERT_FALSE(more.isNull());
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), more.data());
  }
}

}  // namespace
}  // namespace vorlix
