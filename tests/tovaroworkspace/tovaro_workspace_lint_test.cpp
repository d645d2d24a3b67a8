// The workspace's screens as a reader sees them: at a desktop size and narrow, light and dark,
// English and Chinese, and again after a live switch of both, nothing is cut, too faint, wider
// than its pane, underlined by accident, left in English or without an accessible name.
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/tovaro/tovaro_assistant_page.h"
#include "app/features/studio/tovaro/tovaro_import_page.h"
#include "app/platform/navigator.h"
#include "tests/support/screen_lint.h"
#include "tests/support/test_driver.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

class TovaroWorkspaceLintTest : public TovaroWorkspaceTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    theme.reset();
  }

  TovaroWorkspacePage* showPage(const TovaroProject& loaded, QSize size, bool dark, bool chinese) {
    theme = std::make_unique<ThemeController>(dark ? Brightness::dark : Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme->provide(window.get());
    scope = new AppStringsScope(window.get(), chinese ? chineseStrings : englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    navigator->pushRoute(new QLabel(QStringLiteral("list")));
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.pollIntervalMs = 3600 * 1000;
    auto* page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    idle(page->state());
    return page;
  }

  // The widgets of that name in view; the first.
  QWidget* shown(const QString& name) const {
    for (QWidget* w : window->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  AppStringsScope* scope = nullptr;
};

QString printed(const QList<LintFinding>& findings) {
  QStringList lines;
  for (const LintFinding& f : findings) {
    lines << f.screen + QStringLiteral(" | ") + f.way + QStringLiteral(" | ") + f.widget + QStringLiteral(" | ") +
                 lintRuleName(f.rule) + QStringLiteral(" | ") + f.detail;
  }
  return lines.join(u'\n');
}

TEST_F(TovaroWorkspaceLintTest, EveryDeckReadsRightInEveryWay) {
  seedDemoTovaro(env.platform.state(), org);
  (void)seedDemoTovaroCast(env.platform.state(), org);
  const struct {
    const char* project;  // the demo project's title
    const char* entry;    // the navigation entry opened
  } screens[] = {{"Moonlit Inn", "tovaro-nav-episodes"}, {"Moonlit Inn", "tovaro-nav-overview"},
                 {"Moonlit Inn", "tovaro-nav-stage-0"},  {"The Jade Courier", "tovaro-nav-stage-2"},
                 {"The Jade Courier", "tovaro-nav-stage-3"}, {"Costume Hall", "tovaro-nav-stage-1"},
                 {"The Jade Courier", "tovaro-nav-stage-4"}, {"Moonlit Inn", "tovaro-project-tasks"},
                 {"Costume Hall", "tovaro-nav-characters"}, {"The Jade Courier", "tovaro-nav-videos"}};
  const struct {
    QSize size;
    bool dark;
    bool chinese;
  } ways[] = {{{1440, 900}, false, false}, {{1440, 900}, true, true}, {{640, 800}, false, true}, {{640, 800}, true, false}};
  QList<LintFinding> all;
  for (const auto& screen : screens) {
    QString id;
    for (const StandInTovaroProject& p : studioOrg().projects) {
      if (p.document.value("title", std::string()) == screen.project) id = p.id;
    }
    ASSERT_FALSE(id.isEmpty()) << screen.project;
    for (const auto& way : ways) {
      const QString wayName = QStringLiteral("%1x%2 %3 %4")
                                  .arg(way.size.width())
                                  .arg(way.size.height())
                                  .arg(way.dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                  .arg(way.chinese ? QStringLiteral("zh") : QStringLiteral("en"));
      SCOPED_TRACE((QString::fromUtf8(screen.project) + u' ' + QString::fromLatin1(screen.entry) + u' ' + wayName).toStdString());
      TovaroWorkspacePage* page = showPage(await(service->project(org, id)), way.size, way.dark, way.chinese);
      QWidget* entry = nullptr;
      drive::waitUntil([&] { return (entry = shown(QString::fromLatin1(screen.entry))) != nullptr; },
                       QString::fromLatin1(screen.entry));
      drive::click(entry);
      drive::waitUntil([&] { return !page->state().loading && !page->state().busy; }, QStringLiteral("idle"));
      // Laid out and drawn: the posters and addresses the deck asks for have come.
      (void)QTest::qWaitForWindowExposed(window.get());
      QCoreApplication::processEvents();
      LintContext context;
      context.screen = QString::fromUtf8(screen.project) + u'/' + QString::fromLatin1(screen.entry);
      context.way = wayName;
      context.area = QStringLiteral("tovaro");
      context.content = page;
      context.chinese = way.chinese;
      all << lintScreen(window.get(), context);
      // Then switched live to the other theme and language, as a person would in Settings.
      theme->setBrightness(way.dark ? Brightness::light : Brightness::dark);
      scope->setStrings(way.chinese ? englishStrings : chineseStrings);
      drive::waitUntil([&] { return !page->state().loading && !page->state().busy; }, QStringLiteral("idle"));
      drive::comeToRest(window.get());
      context.way = wayName + QStringLiteral(" then live ") + (way.dark ? QStringLiteral("light") : QStringLiteral("dark")) +
                    (way.chinese ? QStringLiteral(" en") : QStringLiteral(" zh"));
      context.chinese = !way.chinese;
      all << lintScreen(window.get(), context);
      TearDown();
    }
  }
  EXPECT_TRUE(all.isEmpty()) << all.size() << " findings:\n" << printed(all).toStdString();
}

// The pages the workspace pushes (materials import, assistant, full book, relationships), each
// in every way and again after a live switch of theme and language.
TEST_F(TovaroWorkspaceLintTest, EveryPushedPageReadsRightInEveryWay) {
  seedDemoTovaro(env.platform.state(), org);
  const struct {
    const char* stage;   // the navigation entry opened first, or none
    const char* opener;  // what is pressed then
    const char* page;    // the pushed page
  } pages[] = {{nullptr, "tovaro-nav-files", "tovaro-import-page"},
               {nullptr, "tovaro-app-assistant", "tovaro-assistant-page"},
               {"tovaro-nav-stage-0", "tovaro-book", "tovaro-book-page"},
               {"tovaro-nav-stage-0", "tovaro-relationships", "tovaro-relationships-page"}};
  const struct {
    QSize size;
    bool dark;
    bool chinese;
  } ways[] = {{{1440, 900}, false, false}, {{1440, 900}, true, true}, {{640, 800}, false, true}, {{640, 800}, true, false}};
  QString id;
  for (const StandInTovaroProject& p : studioOrg().projects) {
    if (p.document.value("title", std::string()) == "Moonlit Inn") id = p.id;
  }
  ASSERT_FALSE(id.isEmpty());
  QList<LintFinding> all;
  for (const auto& pushed : pages) {
    for (const auto& way : ways) {
      const QString wayName = QStringLiteral("%1x%2 %3 %4")
                                  .arg(way.size.width())
                                  .arg(way.size.height())
                                  .arg(way.dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                  .arg(way.chinese ? QStringLiteral("zh") : QStringLiteral("en"));
      SCOPED_TRACE((QString::fromLatin1(pushed.page) + u' ' + wayName).toStdString());
      TovaroWorkspacePage* workspace = showPage(await(service->project(org, id)), way.size, way.dark, way.chinese);
      const auto press = [&](const char* name) {
        QWidget* target = nullptr;
        drive::waitUntil([&] { return (target = shown(QString::fromLatin1(name))) != nullptr && target->isEnabled(); },
                         QString::fromLatin1(name));
        drive::comeToRest(target);
        drive::click(target);
      };
      if (pushed.stage) press(pushed.stage);
      press(pushed.opener);
      QWidget* page = nullptr;
      drive::waitUntil([&] { return (page = shown(QString::fromLatin1(pushed.page))) != nullptr; },
                       QString::fromLatin1(pushed.page));
      const auto settle = [&] {
        drive::waitUntil(
            [&] {
              if (auto* import = qobject_cast<TovaroImportPage*>(page); import && import->busy()) return false;
              if (auto* assistant = qobject_cast<TovaroAssistantPage*>(page); assistant && assistant->busy()) return false;
              return !workspace->state().loading && !workspace->state().busy;
            },
            QStringLiteral("idle"));
        drive::comeToRest(window.get());
      };
      settle();
      LintContext context;
      context.screen = QString::fromLatin1(pushed.page);
      context.way = wayName;
      context.area = QStringLiteral("tovaro");
      context.content = page;
      context.chinese = way.chinese;
      all << lintScreen(window.get(), context);
      theme->setBrightness(way.dark ? Brightness::light : Brightness::dark);
      scope->setStrings(way.chinese ? englishStrings : chineseStrings);
      settle();
      context.way = wayName + QStringLiteral(" then live ") + (way.dark ? QStringLiteral("light") : QStringLiteral("dark")) +
                    (way.chinese ? QStringLiteral(" en") : QStringLiteral(" zh"));
      context.chinese = !way.chinese;
      all << lintScreen(window.get(), context);
      TearDown();
    }
  }
  EXPECT_TRUE(all.isEmpty()) << all.size() << " findings:\n" << printed(all).toStdString();
}

}  // namespace
}  // namespace vorlix::test
