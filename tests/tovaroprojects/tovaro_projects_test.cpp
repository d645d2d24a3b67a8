// The short-drama project list, the new-project form and the workspace screen, used as a
// person does: offscreen windows, clicks and keys, and what the screens show.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/desktop/tovaro_desktop_workspace.h"
#include "app/features/studio/tovaro/tovaro_projects_page.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroservice/tovaro_service_fixture.h"

namespace vorlix::test {
namespace {

class TovaroProjectsTest : public TovaroServiceTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
  }

  TovaroProjectsPage* showList(QSize size = QSize(1200, 800)) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    navigator->pushRoute(new QLabel(QStringLiteral("hub")));
    TovaroProjectsOptions options;
    options.workspace.lifecycle = nullptr;
    list = new TovaroProjectsPage(*service, *env.session, options);
    navigator->pushRoute(list);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return list;
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  template <typename T = QWidget>
  T* waitFor(const QString& name) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  // Pressed once it has settled in view; found again by its name when the screen is rebuilt.
  void click(QWidget* widget) { pressSettled(widget); }
  void click(const QString& name) {
    ASSERT_NE(waitFor(name), nullptr) << name.toStdString();
    pressSettled([this, name] { return find(name); }, name);
  }
  // Keys go where the focus is: a click on the workspace's summary line, a plain label, brings
  // it into the workspace.
  void focusInside(QWidget* screen) {
    auto* line = screen->findChild<QLabel*>(QStringLiteral("tovaro-workspace-overview"));
    ASSERT_NE(line, nullptr);
    pressSettled(line);
    ASSERT_TRUE(screen->isAncestorOf(drive::focused()) && drive::focused() != screen);
  }

  // The object names of the visible project cards in list order.
  QStringList cards() const {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName().startsWith(QLatin1String("tovaro-project-")) &&
          w->objectName() != QLatin1String("tovaro-project-title") &&
          w->objectName() != QLatin1String("tovaro-project-stage")) {
        out << w->objectName();
      }
    }
    return out;
  }
  bool loaded() const { return list && !list->loading && list->session.has_value(); }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  TovaroProjectsPage* list = nullptr;
};

TEST_F(TovaroProjectsTest, LoadMoreAppendsTheNextPageUntilTheLast) {
  seedDemoTovaro(env.platform.state(), org);
  seedDemoTovaroLibrary(env.platform.state(), org);
  showList();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(cards().size(), 20);
  ASSERT_NE(waitFor(QStringLiteral("tovaro-load-more")), nullptr);
  EXPECT_EQ(list->projects.front().title(), QStringLiteral("Moonlit Inn"));

  server().clearRequests();
  click(QStringLiteral("tovaro-load-more"));
  ASSERT_TRUE(waitUntil([&] { return loaded() && list->projects.size() == 25; }));
  const std::vector<StandInRequest> sessions = sent("GET", QStringLiteral("/api/studio/tovaro/session"));
  const std::vector<StandInRequest> pages = sent("GET", QStringLiteral("/api/studio/tovaro/projects"));
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].query.queryItemValue(QStringLiteral("offset")), QStringLiteral("20"));
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 25; }));
  EXPECT_EQ(find(QStringLiteral("tovaro-load-more")), nullptr) << "the last page removes the button";
  EXPECT_NE(find(QStringLiteral("tovaro-create")), nullptr);
}

// The list updates in place: Load more keeps the cards shown and appends the next page, and
// the reload after a workspace closes keeps every card, the pressed one with the keyboard.
TEST_F(TovaroProjectsTest, CardsStayThroughLoadMoreAndTheReloadAfterAWorkspace) {
  seedDemoTovaro(env.platform.state(), org);
  seedDemoTovaroLibrary(env.platform.state(), org);
  showList();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_TRUE(waitUntil([&] { return loaded() && cards().size() == 20; }));
  QList<QPointer<QWidget>> first;
  for (const QString& name : cards()) first << find(name);
  QPointer<QWidget> more = find(QStringLiteral("tovaro-load-more"));
  ASSERT_NE(more, nullptr);

  click(QStringLiteral("tovaro-load-more"));
  ASSERT_TRUE(waitUntil([&] { return loaded() && cards().size() == 25; }));
  for (const QPointer<QWidget>& card : first) {
    ASSERT_TRUE(card) << "a card of the first page was made again";
    EXPECT_TRUE(card->isVisible());
  }
  EXPECT_FALSE(more && more->isVisible()) << "the last page hides the button";

  // Open Moonlit Inn and come back: the list reloads around the card that opened it.
  const QString moonlit = QStringLiteral("tovaro-project-") + list->projects.front().id;
  QPointer<QWidget> card = find(moonlit);
  ASSERT_NE(card, nullptr);
  click(card);
  TovaroWorkspacePage* workspace = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (workspace = find<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"))) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading && !workspace->state().busy; }));
  server().clearRequests();
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return !sent("GET", QStringLiteral("/api/studio/tovaro/projects")).empty() && loaded(); }));
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 20; })) << "the reload starts again from the first page";
  EXPECT_EQ(find(moonlit), card.data());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(find(cards()[i]), first[i].data()) << i;
  EXPECT_EQ(drive::focused(), card.data()) << "the card that opened the workspace keeps the keyboard";
}

TEST_F(TovaroProjectsTest, AnOrganisationSwitchDuringALoadDropsItsAnswer) {
  seedDemoTovaro(env.platform.state(), org);
  const QString team = env.addTeamOrganization(QStringLiteral("Team"));
  await(env.session->loadProfile());
  const QString teamProject = studio().org(team).addProject({{"title", "Team drama"}, {"stage", 1}}).id;
  server().injectFault("GET", QStringLiteral("/api/studio/tovaro/projects"), StandInFault::delay(1500, 1));
  showList();
  ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", QStringLiteral("/api/studio/tovaro/projects")) == 1; }));
  await(env.session->switchOrg(team));
  ASSERT_TRUE(waitUntil([&] { return loaded() && list->session->orgId == team; }));
  ASSERT_TRUE(waitUntil([&] { return cards() == QStringList{QStringLiteral("tovaro-project-") + teamProject}; }));
  // The personal organisation's late answer never shows.
  ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", QStringLiteral("/api/studio/tovaro/projects")) == 2; }));
  EXPECT_EQ(list->projects.size(), 1u);
  auto* stage = find<QLabel>(QStringLiteral("tovaro-project-stage"));
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->text(), QStringLiteral("Characters & scenes"));
}

TEST_F(TovaroProjectsTest, SignedOutSendsNothingAndShowsCommandAccess) {
  await(env.session->signOut());
  server().clearRequests();
  showList();
  ASSERT_NE(waitFor(QStringLiteral("tovaro-projects-signed-out")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-projects-signed-out"))->text(), QStringLiteral("Command access"));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/api/studio/tovaro/session")), 0);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/api/studio/tovaro/projects")), 0);
  EXPECT_EQ(find(QStringLiteral("tovaro-create")), nullptr);
}

TEST_F(TovaroProjectsTest, AReadOnlySessionHidesCreateButCardsStillOpen) {
  const QString review = seedDemoTovaroReadOnlyOrg(env.platform.state(), env.demo->id);
  await(env.session->loadProfile());
  await(env.session->switchOrg(review));
  showList();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-projects-readonly")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-create")), nullptr);
  ASSERT_EQ(cards().size(), 1);
  click(cards().front());
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  EXPECT_TRUE(workspace->state().session.readonly);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  EXPECT_TRUE(workspace->state().blocked());
  EXPECT_FALSE(find(QStringLiteral("tovaro-save"))->isEnabled());
  auto* add = waitFor<QPushButton>(QStringLiteral("tovaro-add-episode"));
  ASSERT_NE(add, nullptr);
  EXPECT_FALSE(add->isEnabled()) << "a viewer adds no episode";
}

TEST_F(TovaroProjectsTest, TheFormSendsTrimmedTextsWithDefaultsAndOpensTheProject) {
  showList();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-projects-empty")), nullptr);
  click(QStringLiteral("tovaro-create"));
  auto* form = waitFor<CreateTovaroProject>(QStringLiteral("tovaro-create-project"));
  ASSERT_NE(form, nullptr);

  click(QStringLiteral("tovaro-create-submit"));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-title-required")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-title-required"))->text(), QStringLiteral("This field is required"));
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/tovaro/projects")), 0);

  auto* title = find<QLineEdit>(QStringLiteral("tovaro-title"));
  replaceSettled(title, QStringLiteral("  Harbour lights  "));
  EXPECT_EQ(title->maxLength(), 120);
  replaceSettled(find<QPlainTextEdit>(QStringLiteral("tovaro-script")), QStringLiteral("\n Night falls. \n"));
  server().injectFault("POST", QStringLiteral("/api/studio/tovaro/projects"), StandInFault::delay(800, 1));
  click(QStringLiteral("tovaro-create-submit"));
  EXPECT_TRUE(form->creating);
  EXPECT_TRUE(navigator->maybePop());
  EXPECT_NE(find(QStringLiteral("tovaro-create-project")), nullptr) << "back is refused while creating";

  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  const std::vector<StandInRequest> posts = sent("POST", QStringLiteral("/api/studio/tovaro/projects"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(QString::fromUtf8(posts[0].body),
            QStringLiteral(R"({"title":"Harbour lights","script":"Night falls.","style":"xianxia-live-action",)"
                           R"("ratio":"16:9","stage":0,"shots":[],"characters":[],"scenes":[]})"));
  EXPECT_EQ(workspace->state().project.id, studioOrg().projects.back().id);
}

TEST_F(TovaroProjectsTest, TheFormAndTheCardsFollowALiveLanguageAndThemeSwitchKeepingWhatIsTyped) {
  seedDemoTovaro(env.platform.state(), org);
  showList();
  ASSERT_TRUE(waitUntil([&] { return loaded() && !cards().isEmpty(); }));
  // A card reads as its title and stage, and its film icon is drawn in the theme's colour.
  auto* card = find<QPushButton>(cards().first());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->accessibleName().contains(card->findChild<QLabel*>(QStringLiteral("tovaro-project-title"))->text()));
  const auto iconColour = [&] {
    const QImage image = card->findChildren<QLabel*>().first()->pixmap().toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) == 255) return QColor(image.pixel(x, y));
      }
    }
    return QColor();
  };
  EXPECT_EQ(iconColour(), theme->lightTheme().colors.primary);
  theme->setBrightness(Brightness::dark);
  EXPECT_TRUE(waitUntil([&] { return iconColour() == theme->darkTheme().colors.primary; }));
  theme->setBrightness(Brightness::light);

  click(QStringLiteral("tovaro-create"));
  ASSERT_NE(waitFor<CreateTovaroProject>(QStringLiteral("tovaro-create-project")), nullptr);
  auto* title = waitFor<QLineEdit>(QStringLiteral("tovaro-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->accessibleName(), QStringLiteral("Project title"));
  drive::clickAndType(title, QStringLiteral("Harbour"));
  AppStringsScope::nearest(title)->setStrings(chineseStrings);
  auto* submit = find<QPushButton>(QStringLiteral("tovaro-create-submit"));
  ASSERT_NE(submit, nullptr);
  ASSERT_TRUE(waitUntil([&] { return submit->text() != QStringLiteral("New short drama"); }));
  EXPECT_NE(title->accessibleName(), QStringLiteral("Project title"));
  EXPECT_FALSE(title->accessibleName().isEmpty());
  drive::type(QStringLiteral(" lights"));
  EXPECT_EQ(title->text(), QStringLiteral("Harbour lights"));
  EXPECT_EQ(drive::focused(), title);
  EXPECT_EQ(title->cursorPosition(), title->text().size());
}

TEST_F(TovaroProjectsTest, TheWorkspaceSavesWithCtrlSOnlyWhenDirtyAndGoesInertAfterASwitch) {
  const TovaroProject loaded = simpleProject();
  const QString team = env.addTeamOrganization(QStringLiteral("Team"));
  await(env.session->loadProfile());
  showList();
  ASSERT_TRUE(waitUntil([&] { return this->loaded() && cards().size() == 1; }));
  click(QStringLiteral("tovaro-project-") + loaded.id);
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  auto* save = find<QToolButton>(QStringLiteral("tovaro-save"));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->toolTip(), QStringLiteral("Save changes (Ctrl+S)"));
  EXPECT_FALSE(save->isEnabled());

  auto* refresh = find<QToolButton>(QStringLiteral("tovaro-refresh"));
  ASSERT_NE(refresh, nullptr);
  ASSERT_NO_FATAL_FAILURE(focusInside(workspace));
  drive::keys(QStringLiteral("Ctrl+S"));
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0) << "a clean draft saves nothing";

  workspace->state().draft["title"] = "Harbour at night";
  workspace->state().notify();
  EXPECT_TRUE(save->isEnabled());
  ASSERT_NO_FATAL_FAILURE(focusInside(workspace));
  drive::keys(QStringLiteral("Ctrl+S"));
  ASSERT_TRUE(waitUntil([&] { return server().countOf("PUT", web(loaded.id)) == 1 && !workspace->state().busy; }));
  EXPECT_EQ(studioOrg().project(loaded.id)->document["title"], StandInJson("Harbour at night"));

  workspace->state().draft["title"] = "Unsaved again";
  await(env.session->switchOrg(team));
  auto* changed = waitFor<QLabel>(QStringLiteral("tovaro-workspace-changed"));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->text(), QStringLiteral("Your account or organization changed. Go back and reopen the project."));
  EXPECT_EQ(find(QStringLiteral("tovaro-save")), nullptr);
  EXPECT_TRUE(navigator->maybePop());
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-workspace")) == nullptr; }));
  EXPECT_EQ(find(QStringLiteral("tovaro-confirm")), nullptr) << "back pops without a question";
}

TEST_F(TovaroProjectsTest, TheEpisodeManagerCountsAndSwitchingSavesTheEdits) {
  const auto row = [](int id, const char* name, const char* prompt, int duration) {
    return StandInJson{{"id", id}, {"name", name}, {"prompt", prompt}, {"framing", "wide"}, {"duration", duration},
                       {"characterIds", StandInJson::array()}, {"sceneId", nullptr}, {"startState", ""},
                       {"endState", ""}};
  };
  const StandInJson dock = row(1, "Dock", "Lin lands", 4);
  const StandInJson pier = row(2, "Pier", "A watcher", 6);
  StandInJson doc = {{"title", "Harbour"}, {"script", "Night falls."}, {"style", "cel-anime"}, {"ratio", "16:9"},
                     {"stage", 2}, {"shots", StandInJson::array({dock, pier})}, {"characters", StandInJson::array()},
                     {"scenes", StandInJson::array()}, {"episodeNumber", 1}};
  doc["episodes"] = StandInJson::array(
      {{{"number", 1}, {"script", "Night falls."}, {"stage", 2}, {"shots", doc["shots"]}, {"style", "cel-anime"}},
       {{"number", 2}, {"title", "Dawn"}, {"script", "Dawn."}, {"stage", 0}, {"shots", StandInJson::array()},
        {"style", "cel-anime"}}});
  const TovaroProject loaded = addProject(doc);
  StandInTovaroProject& remote = *studioOrg().project(loaded.id);
  StandInJson changedPier = pier;
  changedPier["prompt"] = "An older prompt";
  studioOrg().addJob(remote, {{"kind", "image"}, {"status", "succeeded"}, {"shotId", 1}, {"inputShot", dock}});
  studioOrg().addJob(remote, {{"kind", "image"}, {"status", "failed"}, {"shotId", 2}, {"inputShot", pier}});
  studioOrg().addJob(remote, {{"kind", "video"}, {"status", "succeeded"}, {"shotId", 2}, {"inputShot", changedPier}});
  showList();
  ASSERT_TRUE(waitUntil([&] { return this->loaded() && cards().size() == 1; }));
  click(QStringLiteral("tovaro-project-") + loaded.id);
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-desktop-episodes")), nullptr) << "the workspace opens on the episodes";
  QWidget* first = waitFor(QStringLiteral("tovaro-episode-1"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("tovaro-episode-figures"))->text(),
            QStringLiteral("2 groups · 2 shots · 10s"));
  EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("tovaro-episode-readiness"))->text(),
            QStringLiteral("Storyboards 1 / 2 · Videos 0 / 2"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-episodes-heading"))->text(), QStringLiteral("Manage episodes (2)"));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("tovaro-add-episode"))->isEnabled());
  QWidget* second = find(QStringLiteral("tovaro-episode-2"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("tovaro-episode-name"))->text(), QStringLiteral("Episode 2 · Dawn"));

  workspace->state().draft["script"] = "Night falls again.";
  workspace->state().notify();
  click(QStringLiteral("tovaro-episode-2-open"));
  ASSERT_TRUE(waitUntil([&] { return workspace->state().episodeNumber() == 2 && !workspace->state().busy; }));
  const std::vector<StandInRequest> puts = sent("PUT", web(loaded.id));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json["episodes"][0]["script"], StandInJson("Night falls again."));
  EXPECT_EQ(puts[0].json["episodeNumber"], StandInJson(2));
  EXPECT_EQ(puts[0].body.indexOf("scriptVersions"), -1) << "only the save action keeps replaced scripts";
  EXPECT_EQ(workspace->state().desktopSection, TovaroDesktopSection::editor);
  EXPECT_EQ(workspace->state().stage, 0);
  EXPECT_FALSE(workspace->state().documentDirty());
  auto* heading = waitFor<QLabel>(QStringLiteral("tovaro-workspace-editor"));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QStringLiteral("Episode 2 · Dawn · Script"));
}

TEST_F(TovaroProjectsTest, ANarrowWorkspaceHasTheStripAndTheCardPicker) {
  const TovaroProject loaded = simpleProject();
  showList(QSize(600, 700));
  ASSERT_TRUE(waitUntil([&] { return this->loaded() && cards().size() == 1; }));
  click(QStringLiteral("tovaro-project-") + loaded.id);
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  auto* navigation = waitFor(QStringLiteral("tovaro-desktop-navigation"));
  ASSERT_NE(navigation, nullptr);
  ASSERT_TRUE(waitUntil([&] { return navigation->width() == 54; }));
  EXPECT_EQ(find(QStringLiteral("tovaro-navigation-toggle")), nullptr);
  click(QStringLiteral("tovaro-nav-stage-2"));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-card-picker")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-desktop-index")), nullptr);
  EXPECT_EQ(workspace->state().desktopSection, TovaroDesktopSection::editor);
  EXPECT_EQ(workspace->state().stage, 2);
}

TEST_F(TovaroProjectsTest, AWideWorkspaceColumnCollapsesAndStaysSo) {
  const TovaroProject loaded = simpleProject();
  showList(QSize(1200, 700));
  ASSERT_TRUE(waitUntil([&] { return this->loaded() && cards().size() == 1; }));
  click(QStringLiteral("tovaro-project-") + loaded.id);
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  ASSERT_TRUE(waitUntil([&] {
    QWidget* navigation = find(QStringLiteral("tovaro-desktop-navigation"));
    return navigation && navigation->width() == 188;
  }));
  click(QStringLiteral("tovaro-navigation-toggle"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-desktop-navigation"))->width() == 54; }));
  workspace->state().notify();
  ASSERT_TRUE(waitUntil([&] {
    QWidget* navigation = find(QStringLiteral("tovaro-desktop-navigation"));
    return navigation && navigation->width() == 54;
  }));
  EXPECT_NE(find(QStringLiteral("tovaro-navigation-toggle")), nullptr);
}

TEST_F(TovaroProjectsTest, RefreshAndBackAskInTheWorkspaceDialog) {
  const TovaroProject loaded = simpleProject();
  showList();
  ASSERT_TRUE(waitUntil([&] { return this->loaded() && cards().size() == 1; }));
  click(QStringLiteral("tovaro-project-") + loaded.id);
  auto* workspace = waitFor<TovaroWorkspacePage>(QStringLiteral("tovaro-workspace"));
  ASSERT_NE(workspace, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !workspace->state().loading; }));
  workspace->state().draft["title"] = "Unsaved";
  workspace->state().notify();

  server().clearRequests();
  click(QStringLiteral("tovaro-refresh"));
  auto* title = waitFor<QLabel>(QStringLiteral("tovaro-confirm-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Refresh Studio"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-confirm-body"))->text(), QStringLiteral("Refreshing discards unsaved changes."));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("tovaro-confirm-yes"))->text(), QStringLiteral("Confirm"));
  click(QStringLiteral("tovaro-confirm-cancel"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-confirm")) == nullptr; }));
  EXPECT_EQ(server().countOf("GET", web(loaded.id, QStringLiteral("/jobs"))), 0) << "Cancel keeps the edits";
  EXPECT_TRUE(workspace->state().dirty());

  // Back with unsaved edits asks; confirming leaves.
  EXPECT_TRUE(navigator->maybePop());
  ASSERT_NE(waitFor(QStringLiteral("tovaro-confirm")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-confirm-title"))->text(), QStringLiteral("Discard unsaved changes?"));
  click(QStringLiteral("tovaro-confirm-yes"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-workspace")) == nullptr; }));
  EXPECT_NE(find(QStringLiteral("tovaro-projects")), nullptr);
}

TEST_F(TovaroProjectsTest, AWideDeckShowsTheWorkspaceActionsPanel) {
  window = std::make_unique<QWidget>();
  theme = std::make_unique<ThemeController>(Brightness::light, 0);
  theme->install(qApp);
  theme->provide(window.get());
  auto* header = new QLabel(QStringLiteral("header"));
  header->setObjectName(QStringLiteral("test-header"));
  auto* footer = new QLabel(QStringLiteral("footer"));
  footer->setObjectName(QStringLiteral("test-footer"));
  int chosen = -1;
  auto* deck = new TovaroDesktopWorkflow(QStringLiteral("Storyboard"), {QStringLiteral("Dock"), QStringLiteral("Pier")}, 0,
                                         [&](int i) { chosen = i; }, {new QLabel(QStringLiteral("card"))},
                                         QStringLiteral("0:shots:0"), {header}, footer, window.get());
  deck->setGeometry(0, 0, 1000, 600);
  window->resize(1000, 600);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(waitUntil([&] { return deck->mode() == TovaroDesktopWorkflow::Mode::wide; }));
  QWidget* side = find(QStringLiteral("tovaro-desktop-side"));
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->width(), 300);
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-desktop-side-heading"))->text(), QStringLiteral("Workspace actions"));
  EXPECT_TRUE(side->isAncestorOf(header));
  EXPECT_TRUE(side->isAncestorOf(footer));
  EXPECT_EQ(find(QStringLiteral("tovaro-desktop-index"))->width(), 220);
  click(QStringLiteral("tovaro-card-1"));
  ASSERT_TRUE(waitUntil([&] { return chosen == 1; }));

  deck->setGeometry(0, 0, 700, 600);
  ASSERT_TRUE(waitUntil([&] { return deck->mode() == TovaroDesktopWorkflow::Mode::medium; }));
  EXPECT_TRUE(deck->tall());
  EXPECT_EQ(find(QStringLiteral("tovaro-desktop-side")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-desktop-index"))->width(), 160);
  EXPECT_FALSE(find(QStringLiteral("tovaro-desktop-editor"))->isAncestorOf(footer)) << "a tall deck pins its footer";
  EXPECT_TRUE(find(QStringLiteral("tovaro-desktop-editor"))->isAncestorOf(header));
}

}  // namespace
}  // namespace vorlix::test
