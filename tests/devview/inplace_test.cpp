// The AI development page keeps what a person holds while a run streams its events: the
// composer keeps its typing, the sidebar's and the narrow "Projects" section's rows stay the
// same widgets, a click on them lands; the run details absorb a burst of events at once; in the
// dark theme the messages and the composer are readable, fresh and after a live switch; the "@"
// menu shows its heading and rows whole.

#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/development_run_details.h"
#include "app/features/ai_development/development_suggestion_panel.h"
#include "tests/devturns/devturns_fixture.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

class DevInPlaceTest : public test::DevTurnsFixture {
 protected:
  void TearDown() override {
    // The controller outlives the base teardown here as well. Tests that do not call useTheme()
    // leave it null.
    DevTurnsFixture::TearDown();
    if (theme) theme->uninstall();
    theme.reset();
  }

  // The theme on the application and the window, as the app has it.
  void useTheme(Brightness brightness) {
    theme = std::make_unique<ThemeController>(brightness, 0);
    theme->install(qApp);
  }
  // Kept apart from useTheme() because it needs a window: call useTheme() before open() and this
  // after it. Without a theme it does nothing.
  void provideTheme() {
    if (theme) theme->provide(window.get());
  }

  // Earlier chats of one finished turn each, "chat 0" the oldest.
  void earlierChats(const ProjectChatsPtr& chats, int count) {
    // Puts the chats straight into the list and asks for no page update, so they appear with
    // whatever refresh comes next.
    for (int i = 0; i < count; ++i) {
      auto chat = std::make_shared<ProjectWorkspace>();
      auto turn = std::make_shared<DevelopmentTurn>();
      turn->task = QStringLiteral("chat %1").arg(i);
      turn->done = true;
      chat->turns.push_back(turn);
      chats->chats.push_back(chat);
    }
  }

  // A run held open in a new chat of the project, whose agent reports a row per call.
  std::function<void()> heldRunStreaming(const QString& project) {
    // Must be set before send(), so that the run stays open until the test completes its finish.
    holdRuns = true;
    ProjectChatsPtr chats = page->projectChats(project);
    page->selectChatAndShow(project, chats, chats->draft());
    send(QStringLiteral("stream"));
    // Waits for exactly one run, so runs must be empty when this is called; a test that calls it
    // again has to clear the list first.
    EXPECT_TRUE(test::waitUntil([&] { return runs.size() == 1; }));
    // The counter and the run are shared pointers because the returned function goes on using them
    // after this method has returned.
    auto order = std::make_shared<int>(0);
    std::shared_ptr<test::ScriptedRun> run = runs.back();
    return [run, order] {
      // Counts before use, so the ids run 1, 2, 3 and the third call reports "npm test 3". A new
      // id each time means a new row, left running, rather than an update of an earlier one.
      ++*order;
      run->task.onActivity(DevelopmentActivity{*order, DevelopmentActivityKind::command,
                                               QStringLiteral("npm test %1").arg(*order), QString(), true, false});
    };
  }

  QWidget* shownNamed(const QString& name) const {
    for (QWidget* w : window->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }

  using LintRuleFilter = std::function<bool(const test::LintFinding&)>;

  QList<test::LintFinding> lintPage(const QString& screen, LintRuleFilter keep = {}) {
    test::pumpEvents(10);
    (void)QTest::qWaitForWindowExposed(window.get());
    test::LintContext context;
    context.screen = screen;
    // With no controller in use the way is labelled light.
    context.way = theme && theme->brightness() == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
    context.area = QStringLiteral("ai-development");
    context.content = page;
    QList<test::LintFinding> found = test::lintScreen(window.get(), context);
    // keep names the findings to retain; the rest are erased. An empty filter keeps them all.
    if (keep) found.erase(std::remove_if(found.begin(), found.end(), [&](const test::LintFinding& f) { return !keep(f); }),
                          found.end());
    return found;
  }

  static QString printed(const QList<test::LintFinding>& findings) {
    QStringList lines;
    for (const test::LintFinding& f : findings) {
      lines << f.screen + QStringLiteral(" | ") + f.way + QStringLiteral(" | ") + f.widget + QStringLiteral(" | ") +
                   test::lintRuleName(f.rule) + QStringLiteral(" | ") + f.detail;
    }
    return lines.join(u'\n');
  }

  std::unique_ptr<ThemeController> theme;
};

struct StormCase {
  const char* name;
  int width;
};

TEST_F(DevInPlaceTest, TypingAndClicksSurviveAStreamingRunInBothLayouts) {
  for (const StormCase c : {StormCase{"wide", 1100}, StormCase{"narrow", 700}}) {
    SCOPED_TRACE(c.name);
    // The wide pass leaves its run in the list, and heldRunStreaming() waits for a count of one.
    runs.clear();
    const QString project = openWithProject(QString::fromLatin1(c.name));
    window->resize(c.width, 800);
    test::pumpEvents(20);
    ProjectChatsPtr chats = page->projectChats(project);
    // The storm clicks the chat list's toggle, so the project is given enough chats to have one.
    earlierChats(chats, 6);
    const std::function<void()> event = heldRunStreaming(project);
    if (QString::fromLatin1(c.name) == QStringLiteral("narrow")) {
      // The folding section: open, if it is not.
      QWidget* toggle = nullptr;
      ASSERT_TRUE(test::waitUntil([&] { return (toggle = shownNamed(QStringLiteral("ai-development-projects-toggle"))) != nullptr; }));
      // The state is read first, because a click on a section that is already open would fold it
      // and hide the rows under test.
      if (toggle->accessibleDescription() == QStringLiteral("collapsed")) {
        test::drive::scrollIntoView(toggle);
        test::drive::click(toggle);
      }
      ASSERT_TRUE(test::waitUntil([&] { return shownNamed(QStringLiteral("ai-development-chat-list-toggle")) != nullptr; }));
      test::pumpEvents(10);
    }
    test::drive::scrollIntoView(shownNamed(QStringLiteral("ai-development-chat-list-toggle")));
    // A QPointer turns null when its widget is deleted, which is how a rebuilt row shows up later.
    // The section may be absent from the start and is then not compared; the project row is
    // required.
    QPointer<QWidget> section = shownNamed(QStringLiteral("ai-development-projects-section"));
    QPointer<QWidget> projectRow = shownNamed(QStringLiteral("ai-development-project:") + project);
    ASSERT_NE(projectRow, nullptr);
    const QList<QPushButton*> titles = projectRow->findChildren<QPushButton*>(QStringLiteral("ai-development-chat-title"));
    QList<QPointer<QPushButton>> held(titles.begin(), titles.end());

    test::RefreshStorm storm;
    storm.field = draft();
    // Each step adds an activity row and also asks for a page update directly, so the page is
    // refreshed even where events alone would be gathered up.
    storm.refresh = [&] {
      event();
      page->notifyChanged();
    };
    // Looked up afresh on each call, so the storm aims at the toggle shown now. Whether the click
    // landed is read from the page's own state, not from how the button looks.
    storm.button = [&]() -> QWidget* { return shownNamed(QStringLiteral("ai-development-chat-list-toggle")); };
    storm.buttonLanded = [&] { return page->expandedChatLists().contains(project); };
    const QStringList findings = test::runRefreshStorm(storm);
    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
    // The rows that stayed are the widgets they were.
    test::pumpEvents(10);
    // Had the row been replaced, the held pointer would be null or differ from the widget now
    // shown, and this would fail.
    EXPECT_EQ(shownNamed(QStringLiteral("ai-development-project:") + project), projectRow.data());
    if (section) {
      EXPECT_EQ(shownNamed(QStringLiteral("ai-development-projects-section")), section.data());
    }
    for (const QPointer<QPushButton>& title : held) EXPECT_FALSE(title.isNull());
    // The held run is finished and the chat idle before the window goes, so the next pass does not
    // start with a run still open.
    runs.back()->finish.complete();
    ASSERT_TRUE(waitIdle(chat()));
    window.reset();
    page = nullptr;
  }
}

TEST_F(DevInPlaceTest, ABurstOfEventsIsShownInOneUpdate) {
  const QString project = openWithProject(QStringLiteral("burst"));
  const std::function<void()> event = heldRunStreaming(project);
  const ProjectWorkspacePtr c = chat();
  const DevelopmentTurnPtr turn = c->turns.back();
  // Opens the run details through the turn itself, before any event arrives, so that the rows
  // checked below get built.
  turn->detailsExpanded = true;
  int updates = 0;
  QObject::connect(page, &AiDevelopmentPage::changed, page, [&] { ++updates; });
  // All 3000 calls run without returning to the event loop. The zero below shows that no event
  // signals a change on its own.
  for (int i = 0; i < 3000; ++i) event();
  EXPECT_EQ(updates, 0);
  ASSERT_TRUE(test::waitUntil([&] { return updates > 0; }));
  // Leaves time for a second, stray update to arrive before the count is checked to be exactly
  // one.
  test::pumpEvents(5);
  EXPECT_EQ(updates, 1);
  DevelopmentRunDetails* details = nullptr;
  for (auto* d : page->view()->messageList()->findChildren<DevelopmentRunDetails*>()) {
    if (d->turn() == turn) details = d;
  }
  ASSERT_NE(details, nullptr);
  // Rows are looked up by activity id. The counter began at 1, so 3000 is the last event of the
  // burst.
  ASSERT_NE(details->activityRow(3000), nullptr);
  EXPECT_EQ(details->activityRow(3000)->line()->text(), QStringLiteral("Running npm test 3000"));
  runs.back()->finish.complete();
  ASSERT_TRUE(waitIdle(c));
  // A row the agent never completed ends with the turn.
  test::pumpEvents(10);
  // The last entry has the highest id, the row for "npm test 3000". Finishing the run has to turn
  // it from running to failed, and the same details widget must show the new text.
  EXPECT_EQ(turn->activity.rbegin()->second.running, false);
  EXPECT_TRUE(turn->activity.rbegin()->second.failed);
  EXPECT_EQ(details->activityRow(3000)->line()->text(), QStringLiteral("Command failed npm test 3000"));
}

TEST_F(DevInPlaceTest, DarkMessagesAndComposerReadWellFreshAndAfterASwitch) {
  // Keeps contrast findings on the messages and the composer's parts; findings elsewhere on the
  // page do not fail this test.
  auto contrastOnMine = [](const test::LintFinding& f) {
    return f.rule == test::LintRule::contrast &&
           (f.widget.contains(QStringLiteral("ai-development-message")) || f.widget.contains(QStringLiteral("ai-development-composer")) ||
            f.widget.contains(QStringLiteral("ai-development-attach")) || f.widget.contains(QStringLiteral("ai-development-voice")) ||
            f.widget.contains(QStringLiteral("ai-development-send")) || f.widget.contains(QStringLiteral("ai-development-draft")));
  };
  // Both passes end in dark: the first opens the page in it, the second opens in light and
  // switches once the messages and draft are there.
  for (const Brightness first : {Brightness::dark, Brightness::light}) {
    SCOPED_TRACE(first == Brightness::dark ? "fresh in dark" : "switched to dark");
    useTheme(first);
    const QString project = makeProject(first == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("switched"));
    open();
    provideTheme();
    window->resize(1100, 800);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels() && page->modelsOrgId().has_value(); }));
    test::await(page->openProject(project));
    script = [](test::ScriptedRun& run) { run.task.onReply(QStringLiteral("Done.")); };
    send(QStringLiteral("hi"));
    ASSERT_TRUE(waitIdle(chat()));
    // Puts text in the draft, so the lint has something drawn there to measure.
    test::drive::replaceText(draft(), QStringLiteral("next"));
    if (first == Brightness::light) {
      theme->setBrightness(Brightness::dark);
      test::pumpEvents(20);
    }
    const QList<test::LintFinding> findings = lintPage(QStringLiteral("chat"), contrastOnMine);
    EXPECT_TRUE(findings.isEmpty()) << printed(findings).toStdString();
    // The bubble is the theme's secondary container, its text the colour drawn on it.
    QWidget* bubble = shownNamed(QStringLiteral("ai-development-bubble"));
    ASSERT_NE(bubble, nullptr);
    const QImage grab = bubble->grab().toImage();
    // Samples the middle of the bubble's width, two pixels down, where the plain background shows,
    // away from the corners and above the text.
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, 2).rgb(), theme->theme().colors.secondaryContainer.rgb());
    // The window goes before the controller it was given, and the controller is uninstalled so
    // that the next pass can install its own.
    window.reset();
    page = nullptr;
    theme->uninstall();
    theme.reset();
  }
}

// The composer's chips, in the order shown.
QList<QFrame*> chipsOf(DevelopmentComposer* composer) {
  QList<QFrame*> chips;
  for (QFrame* chip : composer->findChildren<QFrame*>(QStringLiteral("ai-development-attachment"))) {
    if (chip->isVisible()) chips.append(chip);
  }
  // The chips can wrap, so they are sorted by row and then from left to right. Chips at (0,0),
  // (90,0) and (0,30) come out in that order, whatever order the search gave. Chips of one row
  // must share the same y.
  std::sort(chips.begin(), chips.end(), [](QFrame* a, QFrame* b) {
    const QPoint pa = a->mapTo(a->window(), QPoint()), pb = b->mapTo(b->window(), QPoint());
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return chips;
}

// Passes a null chip through as null, so a chip that has since been deleted can be handed in.
QToolButton* removeOf(QFrame* chip) {
  return chip ? chip->findChild<QToolButton*>(QStringLiteral("ai-development-attachment-remove")) : nullptr;
}

TEST_F(DevInPlaceTest, ChipsStayThroughABusyChangeAndARemoveLandsWhileEventsStream) {
  const QString project = openWithProject(QStringLiteral("chips"));
  QStringList files;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    files << project + QLatin1Char('/') + QLatin1String(name);
    writeFile(files.last(), "x\n");
  }
  dialogs.pickNext(files);
  attach(DevelopmentAttachmentKind::file);
  QList<QFrame*> chips = chipsOf(composer());
  ASSERT_EQ(chips.size(), 3);
  // chips holds plain pointers for comparing identity and order; kept holds guarded ones that
  // reveal a deletion.
  QList<QPointer<QFrame>> kept(chips.begin(), chips.end());

  // The plugin dialog keeps the page busy while it is open: the chips stay, only their remove
  // buttons are gone; closed, the same chips take them back, and the pointer's one lands.
  test::drive::hover(chips[1]);
  auto* plugins = window->findChild<QToolButton*>(QStringLiteral("ai-development-manage-plugins"));
  ASSERT_NE(plugins, nullptr);
  test::drive::scrollIntoView(plugins);
  test::drive::click(plugins);
  ASSERT_TRUE(test::waitUntil([&] { return page->isBusy() && window->findChild<QWidget*>(QStringLiteral("ai-development-plugins-close")); }));
  test::pumpEvents(10);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(kept[i].isNull()) << i;
    EXPECT_TRUE(kept[i]->isVisible()) << i;
    EXPECT_FALSE(removeOf(kept[i])->isVisible()) << i;
  }
  auto* close = window->findChild<QPushButton*>(QStringLiteral("ai-development-plugins-close"));
  // The button can exist before it is enabled, and a click on it then would do nothing.
  ASSERT_TRUE(test::waitUntil([&] { return close->isEnabled(); }));
  test::drive::click(close);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
  test::pumpEvents(10);
  // Compares pointers, so chips rebuilt with the same files would fail here.
  EXPECT_EQ(chipsOf(composer()), chips);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(removeOf(kept[i])->isVisible()) << i;
  test::drive::click(removeOf(kept[1]));
  ASSERT_TRUE(test::waitUntil([&] { return chat()->attachments.size() == 2; }));
  test::pumpEvents(10);
  // With the middle chip gone, a.txt and c.txt remain in their order, both as widgets and as
  // attachments.
  EXPECT_EQ(chipsOf(composer()), (QList<QFrame*>{chips[0], chips[2]}));
  EXPECT_EQ(chat()->attachments[0].path, files[0]);
  EXPECT_EQ(chat()->attachments[1].path, files[2]);

  // While a run streams its events, the draft takes what is typed and a chip's remove lands;
  // the other chips are the widgets they were.
  const std::function<void()> event = heldRunStreaming(project);
  // heldRunStreaming() has moved to a new chat, so the two chips left in the earlier one do not
  // count and the three files are attached again.
  dialogs.pickNext(files);
  attach(DevelopmentAttachmentKind::file);
  chips = chipsOf(composer());
  ASSERT_EQ(chips.size(), 3);
  kept = QList<QPointer<QFrame>>(chips.begin(), chips.end());
  test::RefreshStorm storm;
  storm.field = draft();
  storm.refresh = [&] {
    event();
    page->notifyChanged();
  };
  // Null once the chip has been deleted, so the storm is not handed a dangling button.
  storm.button = [&]() -> QWidget* { return kept[1] ? removeOf(kept[1]) : nullptr; };
  storm.buttonLanded = [&] {
    const QList<DevelopmentAttachment>& now = chat()->attachments;
    // The size check as well as the path check: b.txt must be gone and nothing else with it.
    return now.size() == 2 && std::none_of(now.begin(), now.end(), [&](const DevelopmentAttachment& a) { return a.path == files[1]; });
  };
  const QStringList findings = test::runRefreshStorm(storm);
  EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
  test::pumpEvents(10);
  EXPECT_EQ(chipsOf(composer()), (QList<QFrame*>{chips[0], chips[2]}));
  runs.back()->finish.complete();
  ASSERT_TRUE(waitIdle(chat()));
}

struct MenuCase {
  const char* name;
  const char* typed;
  QString heading;
  int rows;
};

TEST_F(DevInPlaceTest, TheAtMenuShowsItsHeadingAndRowsWhole) {
  const QString project = openWithProject(QStringLiteral("menu"));
  // Eight files match, yet the second case expects six rows, so this also checks that the list is
  // capped.
  for (int i = 0; i < 8; ++i) writeFile(project + QStringLiteral("/match-%1.txt").arg(i), "x\n");
  window->resize(1100, 800);
  test::pumpEvents(20);
  for (const MenuCase& c : {MenuCase{"empty query", "@", QStringLiteral("Add"), 3},
                            MenuCase{"eight matches", "@match", QStringLiteral("Project files and folders"), 6}}) {
    SCOPED_TRACE(c.name);
    // Cleared first, or the second case would type its "@match" after the "@" of the first.
    test::drive::replaceText(draft(), QString());
    test::drive::type(QString::fromLatin1(c.typed));
    DevelopmentSuggestionPanel* panel = page->view()->suggestionPanel();
    ASSERT_TRUE(test::waitUntil([&] { return panel->isVisible() && panel->rows().size() == c.rows; }, 10000));
    test::pumpEvents(10);
    EXPECT_EQ(panel->heading()->text(), c.heading);
    const int menuHeight = int(page->view()->currentLayout().menuHeight);
    EXPECT_LE(panel->height(), menuHeight);
    // Every row is at least 44 high; those that fit within the menu's height are whole in view.
    int whole = 0;
    for (QToolButton* row : panel->rows()) {
      EXPECT_GE(row->height(), 44);
      const QRect inPanel(row->mapTo(panel, QPoint(0, 0)), row->size());
      // Both rectangles are in the panel's coordinates, so a row cut off at an edge by scrolling
      // is not counted as whole.
      if (panel->rect().contains(inPanel)) ++whole;
    }
    const QList<QScrollBar*> bars = panel->findChildren<QScrollBar*>();
    const bool scrolls = std::any_of(bars.begin(), bars.end(), [](QScrollBar* bar) { return bar->isVisible(); });
    if (c.rows == 3) {
      EXPECT_EQ(whole, 3);
      EXPECT_FALSE(scrolls);
      EXPECT_EQ(panel->rows()[0]->text(), QStringLiteral("Files"));
      EXPECT_EQ(panel->rows()[2]->text(), QStringLiteral("Folder"));
    } else {
      // Rows of 44 and 2 between them, below the heading, inside the card's 1 px outline.
      const int fit = (menuHeight - panel->rows()[0]->mapTo(panel, QPoint(0, 0)).y() - 1 + 2) / 46;
      // n rows take 46n - 2 pixels, so adding the 2 back before dividing gives the number that
      // fits, and integer division drops a partly shown row. With a menu height of 300 and the
      // first row at 35, 266 / 46 gives 5. The minimum covers a menu with room for more rows than
      // there are.
      EXPECT_GE(whole, std::min(c.rows, fit));
    }
    // The rows are drawn readable: the lint finds nothing faint on the menu.
    const QList<test::LintFinding> faint = lintPage(QString::fromLatin1(c.name), [](const test::LintFinding& f) {
      // Looks at the menu's own widgets; contrast elsewhere on the page is not judged here.
      return f.rule == test::LintRule::contrast && f.widget.contains(QStringLiteral("suggestion"));
    });
    EXPECT_TRUE(faint.isEmpty()) << printed(faint).toStdString();
  }
}

}  // namespace
}  // namespace vorlix
