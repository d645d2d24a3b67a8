// The hub as a person meets it: sign-in and access states, loads per account scope, the
// creation dialog, deletion and the short-drama entry.

#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "tests/storyworkflow/look_probe.h"
#include "tests/studiohub/studiohub_fixture.h"

#include <QPushButton>
#include <QToolButton>

#include "app/core/net/api_request_exception.h"
#include "app/core/errors.h"

namespace vorlix::test {
namespace {

QString body(const StandInRequest& request) { return QString::fromUtf8(request.body); }

class StudioHubSignedIn : public StudioHubTest {
 protected:
  void SetUp() override {
    StudioHubTest::SetUp();
    if (HasFatalFailure()) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    seedDemoStudio(platform.state(), personal, now);
    seedDemoStudioLibrary(platform.state(), personal, now);
    seedTeamStudio(platform.state(), team, now);
    signIn();
  }
};

TEST_F(StudioHubTest, SignedOutShowsTheSignInStateAndSignInWithAStudioPlanLoads) {
  seedDemoStudio(platform.state(), personal, QDateTime::currentDateTimeUtc());
  showHub();
  ASSERT_NE(waitFor(QStringLiteral("studio-login-required")), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-refresh")), nullptr);
  click(QStringLiteral("studio-state-button"));
  EXPECT_EQ(signInOpened, 1);
  EXPECT_EQ(loads(), 0);
  signIn();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(cardTitles().mid(0, 3), QStringList({"Mood board", "Lantern Festival", "Harbor Lights"}));
  EXPECT_EQ(loads(), 1);
}

TEST_F(StudioHubTest, APlanWithoutTheStudioShowsTheAccessStateAndSendsNothing) {
  setPlan(personal, {"menu.image"});
  signIn();
  server().clearRequests();
  showHub();
  ASSERT_NE(waitFor(QStringLiteral("studio-access-required")), nullptr);
  click(QStringLiteral("studio-state-button"));
  EXPECT_EQ(planOpened, 1);
  pumpEvents(50);
  EXPECT_EQ(loads(), 0);
}

TEST_F(StudioHubSignedIn, PlanRefreshOfTheSameAccountAndASecondRefreshPressSendNoSecondLoad) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(loads(), 1);
  test::await(session->refreshCurrentPlan());
  pumpEvents(50);
  EXPECT_EQ(loads(), 1);
  auto hold = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(hold));
  auto* refresh = waitFor<QToolButton>(QStringLiteral("studio-refresh"));
  ASSERT_NE(refresh, nullptr);
  click(refresh);
  ASSERT_TRUE(waitUntil([&] { return hold->isWaiting(); }));
  EXPECT_FALSE(refresh->isEnabled());
  // Pressing again (the button refuses; the load itself would too) sends nothing new.
  click(refresh);
  test::await(hub->load());
  EXPECT_EQ(loads(), 2);
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_TRUE(refresh->isEnabled());
  // The content stayed on screen during the reload of the same scope.
  EXPECT_FALSE(cards().isEmpty());
}

TEST_F(StudioHubSignedIn, AnOrganisationSwitchShowsProgressThenTheOtherCreationsAndALateLoadChangesNothing) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  // A reload of the personal organisation that answers only after the switch.
  auto late = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(late));
  click(QStringLiteral("studio-refresh"));
  ASSERT_TRUE(waitUntil([&] { return late->isWaiting(); }));
  auto teamLoad = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(teamLoad));
  switchTo(team);
  ASSERT_TRUE(waitUntil([&] { return teamLoad->isWaiting(); }));
  EXPECT_NE(find(QStringLiteral("studio-loading")), nullptr);
  EXPECT_TRUE(cards().isEmpty());
  teamLoad->release();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(cardTitles(), QStringList({"Team pilot", "Team trailer", "Team board"}));
  late->release();
  ASSERT_TRUE(waitUntil([&] { return late->isDone(); }));
  pumpEvents(50);
  EXPECT_EQ(cardTitles(), QStringList({"Team pilot", "Team trailer", "Team board"}));
  EXPECT_FALSE(hub->isLoading());
}

TEST_F(StudioHubSignedIn, SwitchingAwayAndBackDuringTheOtherLoadEndsLoadedForTheFirst) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  auto teamLoad = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(teamLoad));
  switchTo(team);
  ASSERT_TRUE(waitUntil([&] { return teamLoad->isWaiting(); }));
  switchTo(personal);
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(cardTitles().first(), QStringLiteral("Mood board"));
  teamLoad->release();
  ASSERT_TRUE(waitUntil([&] { return teamLoad->isDone(); }));
  pumpEvents(50);
  EXPECT_TRUE(isLoaded());
  EXPECT_EQ(cardTitles().first(), QStringLiteral("Mood board"));
  EXPECT_TRUE(find<QToolButton>(QStringLiteral("studio-refresh"))->isEnabled());
}

TEST_F(StudioHubSignedIn, LosingTheStudioDuringALoadShowsTheAccessStateAndDropsTheResult) {
  auto hold = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(hold));
  showHub();
  ASSERT_TRUE(waitUntil([&] { return hold->isWaiting(); }));
  setPlan(personal, {"menu.image"});
  test::await(session->refreshCurrentPlan());
  ASSERT_NE(waitFor(QStringLiteral("studio-access-required")), nullptr);
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return hold->isDone(); }));
  pumpEvents(50);
  EXPECT_FALSE(hub->workspace().has_value());
  EXPECT_NE(find(QStringLiteral("studio-access-required")), nullptr);
}

TEST_F(StudioHubSignedIn, AFailedFirstLoadShowsTheErrorStateUnderTheShortDramaEntryAndRetryLoads) {
  server().injectFault("GET", QStringLiteral("/api/studio/creation-modes"),
                       StandInFault::httpError(500, {{"error", "down"}, {"message", "Studio is down"}}, 1));
  showHub();
  ASSERT_NE(waitFor(QStringLiteral("studio-error-page")), nullptr);
  EXPECT_NE(find(QStringLiteral("studio-open-tovaro")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-state-title"))->text(), QStringLiteral("Studio is down"));
  click(QStringLiteral("studio-open-tovaro"));
  EXPECT_EQ(opened, QStringList({"tovaro"}));
  navigator->pop();
  pumpEvents(20);
  click(QStringLiteral("studio-state-button"));
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(find(QStringLiteral("studio-inline-error")), nullptr);
}

// ---- creation -----------------------------------------------------------------------------------

struct CanvasCase {
  const AppStrings* table;
  const char* body;
};

TEST_F(StudioHubSignedIn, TheVideoRecreationTemplateWithItsProposedNameSendsTheTitleTemplateAndLocale) {
  const CanvasCase cases[] = {
      {&englishStrings, R"({"title":"Video recreation canvas","template":"video_recreation","locale":"en"})"},
      {&chineseStrings, R"({"title":"视频复刻画布","template":"video_recreation","locale":"zh"})"},
  };
  for (const CanvasCase& c : cases) {
    SCOPED_TRACE(c.table->isChinese() ? "zh" : "en");
    window.reset();
    showHub(*c.table);
    ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
    server().clearRequests();
    opened.clear();
    click(QStringLiteral("studio-create-canvas"));
    click(QStringLiteral("studio-template-video_recreation"));
    auto* field = waitFor<QLineEdit>(QStringLiteral("studio-creation-title"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(waitUntil([&] { return field->window()->focusWidget() == field; }));
    click(QStringLiteral("studio-creation-submit"));
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    const std::vector<StandInRequest> sent = server().requestsTo("POST", QStringLiteral("/api/studio/canvases"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(body(sent[0]), QString::fromUtf8(c.body));
    EXPECT_TRUE(opened.first().startsWith(QLatin1String("canvas:")));
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return isLoaded() && loads() == 1; }));
  }
}

TEST_F(StudioHubSignedIn, ABillingRefusalStaysInTheDialogWithCancelEnabled) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  studio().script(QStringLiteral("POST /api/studio/projects"), StandInStudioScript::billingRequired());
  click(QStringLiteral("studio-create-story"));
  auto* field = waitFor<QLineEdit>(QStringLiteral("studio-creation-title"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QString());
  // Blanks only: nothing happens.
  drive::clickAndType(field, QStringLiteral("   "));
  drive::key(Qt::Key_Return);
  pumpEvents(30);
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/projects")), 0);
  drive::replaceText(field, QStringLiteral("Summer short"));
  drive::key(Qt::Key_Return);
  auto* error = waitFor<QLabel>(QStringLiteral("studio-creation-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Add credits or choose a plan to continue chatting."));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("studio-creation-cancel"))->isEnabled());
  EXPECT_EQ(field->text(), QStringLiteral("Summer short"));
  // The second try goes through: the dialog closes, the project is first and opens.
  click(QStringLiteral("studio-creation-submit"));
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(find(QStringLiteral("studio-creation-dialog")), nullptr);
  const int before = loads();
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return loads() == before + 1 && isLoaded(); }));
  EXPECT_EQ(cardTitles().first(), QStringLiteral("Summer short"));
  EXPECT_EQ(opened.first(), QStringLiteral("project:") + hub->workspace()->projects.first().id);
}

TEST_F(StudioHubSignedIn, TheNameFieldCountsUpTo200Characters) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  click(QStringLiteral("studio-create-story"));
  auto* field = waitFor<QLineEdit>(QStringLiteral("studio-creation-title"));
  ASSERT_NE(field, nullptr);
  drive::clickAndType(field, QString(250, QLatin1Char('a')));
  EXPECT_EQ(field->text().size(), 200);
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-creation-counter"))->text(), QStringLiteral("200/200"));
  click(QStringLiteral("studio-creation-cancel"));
  EXPECT_EQ(find(QStringLiteral("studio-creation-dialog")), nullptr);
}

// ---- deletion -----------------------------------------------------------------------------------

TEST_F(StudioHubSignedIn, AProtectedProjectShowsTheProtectedTextWithDeleteDisabled) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  QString festival;
  for (const StudioProject& p : hub->workspace()->projects) {
    if (p.title == QLatin1String("Festival reel")) festival = p.id;
  }
  ASSERT_FALSE(festival.isEmpty());
  click(QStringLiteral("studio-delete-project-") + festival);
  auto* text = waitFor<QLabel>(QStringLiteral("studio-delete-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("This project contains protected production records and cannot be deleted."));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("studio-delete-confirm"))->isEnabled());
  click(QStringLiteral("studio-delete-cancel"));
  EXPECT_EQ(server().countOf("DELETE", QStringLiteral("/api/studio/projects/") + festival), 0);
}

TEST_F(StudioHubSignedIn, ConfirmedDeletionRemovesTheCardAndAnOrganisationSwitchDuringTheQuestionDeletesNothing) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  const QString mood = hub->workspace()->canvases.first().id;
  click(QStringLiteral("studio-delete-canvas-") + mood);
  auto* text = waitFor<QLabel>(QStringLiteral("studio-delete-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Delete \"Mood board\"? This cannot be undone."));
  switchTo(team);
  click(QStringLiteral("studio-delete-confirm"));
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  EXPECT_EQ(server().countOf("DELETE", QStringLiteral("/api/studio/canvases/") + mood), 0);
  EXPECT_NE(studioOrg(personal).canvas(mood), nullptr);

  // Back home, a confirmed deletion removes it here and on the server.
  switchTo(personal);
  ASSERT_TRUE(waitUntil([&] { return isLoaded() && cardTitles().contains(QStringLiteral("Mood board")); }));
  click(QStringLiteral("studio-delete-canvas-") + mood);
  click(QStringLiteral("studio-delete-confirm"));
  ASSERT_TRUE(waitUntil([&] { return !cardTitles().contains(QStringLiteral("Mood board")); }));
  EXPECT_EQ(studioOrg(personal).canvas(mood), nullptr);
}

TEST_F(StudioHubSignedIn, ASwitchWhileTheDeleteRunsDeletesOnTheServerAndLeavesTheNewListAlone) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  const QString mood = hub->workspace()->canvases.first().id;
  auto hold = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("DELETE /api/studio/canvases/") + mood, StandInStudioScript::held(hold));
  click(QStringLiteral("studio-delete-canvas-") + mood);
  click(QStringLiteral("studio-delete-confirm"));
  ASSERT_TRUE(waitUntil([&] { return hold->isWaiting(); }));
  switchTo(team);
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  const QStringList teamCards = cards();
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return hold->isDone(); }));
  pumpEvents(50);
  EXPECT_EQ(studioOrg(personal).canvas(mood), nullptr);
  EXPECT_EQ(cards(), teamCards);
  EXPECT_EQ(hub->workspace()->canvases.size(), 1);
}

TEST(StudioFriendlyError, BillingRequestAndOtherFailures) {
  struct Case {
    std::exception_ptr error;
    QString expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ApiBillingRequiredException(QStringLiteral("Billing required"), 402)),
       QStringLiteral("Add credits or choose a plan to continue chatting.")},
      {std::make_exception_ptr(ApiInsufficientCreditsException(QStringLiteral("Billing required"), 402)),
       QStringLiteral("Add credits or choose a plan to continue chatting.")},
      {std::make_exception_ptr(ApiRequestException(QStringLiteral("Connection timed out"))),
       QStringLiteral("Connection timed out")},
      {std::make_exception_ptr(std::runtime_error("Exception: disk full")), QStringLiteral("disk full")},
      {std::make_exception_ptr(std::runtime_error("plain")), QStringLiteral("plain")},
  };
  for (const Case& c : cases) EXPECT_EQ(studio_hub_detail::friendlyError(englishStrings, c.error), c.expected);
  EXPECT_EQ(studio_hub_detail::friendlyError(
                chineseStrings, std::make_exception_ptr(ApiBillingRequiredException(QStringLiteral("x"), 402))),
            QStringLiteral("充值或选择套餐后即可继续聊天。"));
}

TEST_F(StudioHubSignedIn, TheCardsFollowALiveThemeSwitchAndTheFeaturedTextHasItsFullWidth) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    theme->setBrightness(brightness);
    pumpEvents(5);
    for (const char* name : {"studio-create-story", "studio-create-canvas", "studio-open-tovaro"}) {
      SCOPED_TRACE(name);
      QWidget* card = find(QString::fromLatin1(name));
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(contrastFindings(card), QStringList());
    }
    auto* mode = qobject_cast<StudioDesktopModeCard*>(find(QStringLiteral("studio-create-story")));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(fillOf(mode).name(), mode->fill().name());
    EXPECT_EQ(mode->fill().name(), studioModuleSurface(mode, QColor(0x76, 0x62, 0xCA)).name());
  }
  // The featured description wraps at the content's 480 pixels and shows whole.
  QWidget* featured = find(QStringLiteral("studio-open-tovaro"));
  auto* description = featured->findChild<QLabel*>(QStringLiteral("studio-card-description"));
  ASSERT_NE(description, nullptr);
  EXPECT_GT(description->width(), 440);
  EXPECT_GE(description->height(), description->heightForWidth(description->width()));
}

// A failed reload and a live language switch change the home in place: the cards and the list
// stay the same objects, the error comes and goes in its place, the texts follow the language.
TEST_F(StudioHubSignedIn, AnErrorAndALanguageSwitchChangeTheHomeInPlace) {
  showHub();
  ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  QPointer<QWidget> story = find(QStringLiteral("studio-create-story"));
  QPointer<QWidget> canvas = find(QStringLiteral("studio-create-canvas"));
  QPointer<QWidget> featured = find(QStringLiteral("studio-open-tovaro"));
  QPointer<QWidget> home = find(QStringLiteral("studio-desktop-home"));
  ASSERT_TRUE(story && canvas && featured && home);
  const auto same = [&] {
    return find(QStringLiteral("studio-create-story")) == story.data() &&
           find(QStringLiteral("studio-create-canvas")) == canvas.data() &&
           find(QStringLiteral("studio-open-tovaro")) == featured.data() &&
           find(QStringLiteral("studio-desktop-home")) == home.data();
  };
  const auto title = [](QWidget* card) { return card->findChild<QLabel*>(QStringLiteral("studio-card-title"))->text(); };

  studio().script(QStringLiteral("GET /api/studio/projects"),
                  StandInStudioScript::answer(StandInReply::error(503, "unavailable", "Studio is resting")));
  click(QStringLiteral("studio-refresh"));
  QLabel* error = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (error = find<QLabel>(QStringLiteral("studio-inline-error-text"))) != nullptr; }));
  EXPECT_EQ(error->text(), QStringLiteral("Studio is resting"));
  EXPECT_TRUE(same());

  AppStringsScope::nearest(hub)->setStrings(chineseStrings);
  EXPECT_TRUE(waitUntil([&] { return title(story) == QString::fromUtf8("故事视频创作"); })) << title(story).toStdString();
  EXPECT_EQ(title(canvas), QString::fromUtf8("创作画布"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("studio-inline-error-retry"))->text(), QString::fromUtf8("重试"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-inline-error-text")), error);
  EXPECT_TRUE(same());

  // Retry loads; the error goes and the home stays.
  click(QStringLiteral("studio-inline-error-retry"));
  ASSERT_TRUE(waitUntil([&] { return isLoaded() && find(QStringLiteral("studio-inline-error")) == nullptr; }));
  EXPECT_TRUE(same());
  AppStringsScope::nearest(hub)->setStrings(englishStrings);
  EXPECT_TRUE(waitUntil([&] { return title(story) == QStringLiteral("Story video creation"); }));
  EXPECT_TRUE(same());
}

}  // namespace
}  // namespace vorlix::test
