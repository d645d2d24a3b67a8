// The AI development page's dialogs as a reader sees them: the approval, apply, plan,
// project-actions, plugins and leave dialogs pass the screen lint in light and dark, English and
// Chinese, and right after a live theme and a live language switch each is drawn as it is when
// opened afresh in that theme and language.

#include <QPushButton>
#include <QToolButton>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/development_composer.h"
#include "app/platform/app_dialog.h"
#include "tests/devturns/devturns_fixture.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

// Runs the question as a coroutine that launch() can start without blocking the test. The three
// texts are named locals, so they live in the coroutine's frame for as long as approve is
// suspended. The result is written through the pointer after the await, so *answer keeps its old
// value until the dialog is answered and must outlive the coroutine.
QCoro::Task<void> askInto(DevelopmentApproveCommand approve, SharedFuture<void> ended, std::optional<bool>* answer) {
  const QString command = QString::fromLatin1("npm run build && rm -rf dist/cache");
  const std::optional<QString> folder = QString::fromLatin1("/work/project");
  const std::optional<QString> reason = QString::fromLatin1("Clean the build cache");
  *answer = co_await approve(command, folder, reason, ended);
}

// One dialog as a pair of actions. open may return before the dialog has settled, and close before
// it has gone, so callers follow them with settle() and closed(). After close the page must be
// back in a state from which every entry can be opened again.
struct Dialog {
  const char* name;
  std::function<void()> open;
  std::function<void()> close;
};

class DevDialogsLintTest : public test::DevTurnsFixture {
 protected:
  void TearDown() override {
    // The base teardown runs while the theme controller still exists; the controller is then
    // uninstalled before it is destroyed. It is null if the test stopped before creating it.
    DevTurnsFixture::TearDown();
    if (theme) theme->uninstall();
    theme.reset();
  }

  // The dialog frame shown now.
  QWidget* frame() const {
    if (!window) return nullptr;
    // Hidden frames are passed over, so a dialog that has closed but is still in the widget tree
    // does not count as shown.
    for (AppDialogFrame* f : window->findChildren<AppDialogFrame*>()) {
      if (f->isVisible()) return f;
    }
    return nullptr;
  }

  QPushButton* button(const char* name) const {
    for (QPushButton* b : window->findChildren<QPushButton*>(QLatin1String(name))) {
      if (b->isVisible()) return b;
    }
    return nullptr;
  }

  // A failed ASSERT here returns from this helper alone: the test carries on after the call, with
  // the failure recorded.
  void clickWhenShown(const char* name) {
    QPushButton* b = nullptr;
    // The condition stores each lookup in b, so the button clicked below is the very one last
    // found visible and enabled.
    ASSERT_TRUE(test::waitUntil([&] { return (b = button(name)) && b->isEnabled(); })) << name;
    test::drive::click(b);
  }

  // Until the dialog has come to rest: shown, and its place and size the same twice running.
  void settle() {
    ASSERT_TRUE(test::waitUntil([&] { return frame() != nullptr; })) << "no dialog shown";
    // Starts as an empty rectangle, which a frame with a real size cannot equal, so at least two
    // readings are taken before the dialog counts as at rest.
    QRect last;
    // Bounded at 40 rounds of 50 ms, about two seconds of pumping. A dialog still moving by then
    // is not reported as a failure; the caller simply goes on.
    for (int i = 0; i < 40; ++i) {
      test::pumpEvents(50);
      QWidget* f = frame();
      if (!f) continue;
      // Measured in window coordinates, so a move of any parent between the frame and the window
      // also counts as movement.
      const QRect now(f->mapTo(window.get(), QPoint()), f->size());
      if (now == last) return;
      last = now;
    }
  }

  void closed() {
    ASSERT_TRUE(test::waitUntil([&] { return frame() == nullptr; })) << "the dialog stayed open";
    test::pumpEvents(10);
  }

  test::LintContext context(const char* name, const QString& way, bool chinese) {
    test::LintContext c;
    c.screen = QStringLiteral("dialog ") + QLatin1String(name);
    c.way = way;
    c.area = QStringLiteral("ai-development");
    // Takes the frame visible at the moment of the call, so build the context while the dialog is
    // open; with none shown the content is null.
    c.content = frame();
    c.contentOnly = true;
    c.chinese = chinese;
    return c;
  }

  // Changes theme and language together before pumping, so both are in place when the queued
  // repaints run. Needs the theme and scope that prepare() or the test itself has set up.
  void switchTo(Brightness brightness, const AppStrings& table) {
    theme->setBrightness(brightness);
    scope->setStrings(table);
    test::pumpEvents(100);
  }

  // The page on a project whose chat holds a waiting review and a finished run.
  std::vector<Dialog> prepare() {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    // Installed on the application before open() builds the page; providing it to the window and
    // adding the strings scope have to wait until open() has made that window.
    theme->install(qApp);
    const QString project = makeProject(QStringLiteral("dialogs"));
    writeFile(project + QStringLiteral("/notes.txt"), "one\n");
    open();
    theme->provide(window.get());
    scope = new AppStringsScope(window.get(), englishStrings);
    window->resize(1280, 720);
    EXPECT_TRUE(test::waitUntil([&] { return !page->isLoadingModels() && page->modelsOrgId().has_value(); }));
    test::await(page->openProject(project));
    // Rewrites the file from "one" to "one, two" inside the run's own working directory. That one
    // added line is what gives the chat a review, which the apply dialog and the review card
    // depend on.
    script = [](test::ScriptedRun& run) {
      writeFile(run.task.workingDirectory + QStringLiteral("/notes.txt"), "one\ntwo\n");
      run.task.onReply(QStringLiteral("Added a line."));
    };
    send(QStringLiteral("add a line"));
    EXPECT_TRUE(waitIdle(chat()));
    EXPECT_TRUE(chat()->review.has_value());
    test::pumpEvents(10);

    std::vector<Dialog> boxes;
    // Asks through the approve command of the first run, although that run has already finished.
    // ended is not completed anywhere in this class, so the question waits for the button.
    boxes.push_back({"approval",
                       [this] {
                         // Emptied on every opening; otherwise the wait in close would be met at
                         // once by the answer from the previous pass.
                         approval.reset();
                         launch(askInto(runs.at(0)->task.approveCommand, ended.future(), &approval));
                       },
                       [this] {
                         clickWhenShown("ai-development-approval-no");
                         ASSERT_TRUE(test::waitUntil([&] { return approval.has_value(); }));
                       }});
    // Answered with no, because the same review must still be waiting when the next pass opens
    // this dialog again.
    boxes.push_back({"apply", [this] { test::drive::click(page->view()->reviewCard()->applyButton()); },
                       [this] { clickWhenShown("ai-development-apply-no"); }});
    boxes.push_back({"plan",
                       [this] {
                         // The plan and plugins entries click the same button. The denied reason
                         // set here is what turns that click into the plan dialog, and clearing it
                         // in close lets the later entry reach the plugins dialog.
                         platform.state().planFor(orgId)->deniedReason = QStringLiteral("expired");
                         test::drive::click(test::drive::find<QToolButton>(QStringLiteral("ai-development-manage-plugins"), window.get()));
                       },
                       [this] {
                         clickWhenShown("ai-development-plan-later");
                         platform.state().planFor(orgId)->deniedReason.clear();
                         ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
                       }});
    // Closed by Escape without a wait of its own; the caller's closed() does the waiting.
    boxes.push_back({"project actions",
                       [this] { test::drive::click(test::drive::find<QToolButton>(QStringLiteral("ai-development-project-actions"), window.get())); },
                       [] { test::drive::key(Qt::Key_Escape); }});
    boxes.push_back({"plugins",
                       [this] {
                         test::drive::click(test::drive::find<QToolButton>(QStringLiteral("ai-development-manage-plugins"), window.get()));
                         // Its listing read (here: the catalogue agent has no plugin folder, which it says).
                         ASSERT_TRUE(test::waitUntil([&] { return button("ai-development-plugins-refresh") != nullptr; }));
                       },
                       [this] {
                         clickWhenShown("ai-development-plugins-close");
                         ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
                       }});
    boxes.push_back({"leave",
                       [this] {
                         // The click puts the focus in the draft so that Escape goes there.
                         // Staying, in close, keeps the page alive for the next pass.
                         test::drive::click(draft());
                         test::drive::key(Qt::Key_Escape);
                       },
                       [this] {
                         clickWhenShown("ai-development-leave-stay");
                         ASSERT_TRUE(test::waitUntil([&] { return !page->isAskingToLeave(); }));
                       }});
    return boxes;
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
  AppStringsScope* scope = nullptr;
  SharedPromise<void> ended;
  // Empty while the approval question is open, and filled by askInto with either answer.
  std::optional<bool> approval;
};

struct Way {
  Brightness brightness;
  bool chinese;
  const char* name;
};

TEST_F(DevDialogsLintTest, EveryDialogPassesTheLintInBothThemesAndLanguages) {
  const std::vector<Dialog> boxes = prepare();
  // prepare() returns a value, so it can use only EXPECT checks, which do not stop it. This ends
  // the test here if the setup went wrong.
  ASSERT_FALSE(HasFailure());
  QList<test::LintFinding> findings;
  // Starting from light English, each step changes just the theme or just the language. Four ways
  // by six dialogs make 24 lints, gathered and reported together at the end.
  for (const Way way : {Way{Brightness::light, false, "1280x720 light en"}, Way{Brightness::dark, false, "1280x720 dark en"},
                        Way{Brightness::dark, true, "1280x720 dark zh"}, Way{Brightness::light, true, "1280x720 light zh"}}) {
    switchTo(way.brightness, way.chinese ? chineseStrings : englishStrings);
    for (const Dialog& d : boxes) {
      SCOPED_TRACE(std::string(d.name) + " " + way.name);
      d.open();
      settle();
      findings.append(test::lintScreen(window.get(), context(d.name, QString::fromLatin1(way.name), way.chinese)));
      d.close();
      closed();
    }
  }
  EXPECT_TRUE(findings.isEmpty()) << printed(test::foldLintFindings(findings)).toStdString();
}

// The page behind them, with its sidebar, a finished turn with its run details, the review card
// with its diff open and a chip in the composer, switched live into each way.
TEST_F(DevDialogsLintTest, ThePageWithAReviewPassesTheLintInBothThemesAndLanguages) {
  prepare();
  ASSERT_FALSE(HasFailure());
  const QString project = page->selectedProject().value_or(QString());
  // The pick is queued first, as attach() then asks for a file and takes it as the answer.
  dialogs.pickNext(project + QStringLiteral("/notes.txt"));
  attach(DevelopmentAttachmentKind::file);
  test::drive::click(page->view()->reviewCard()->header());
  ASSERT_TRUE(test::waitUntil([&] { return page->view()->reviewCard()->diff()->isVisible(); }));
  QList<test::LintFinding> findings;
  for (const Way way : {Way{Brightness::light, false, "1280x720 light en"}, Way{Brightness::dark, false, "1280x720 dark en"},
                        Way{Brightness::dark, true, "1280x720 dark zh"}, Way{Brightness::light, true, "1280x720 light zh"}}) {
    switchTo(way.brightness, way.chinese ? chineseStrings : englishStrings);
    test::pumpEvents(200);
    test::LintContext c;
    c.screen = QStringLiteral("page with a review");
    c.way = QString::fromLatin1(way.name);
    c.area = QStringLiteral("ai-development");
    c.content = page;
    c.chinese = way.chinese;
    findings.append(test::lintScreen(window.get(), c));
  }
  EXPECT_TRUE(findings.isEmpty()) << printed(test::foldLintFindings(findings)).toStdString();
}

// The page on a project, switched live into dark and into Chinese, is drawn as the same page
// opened afresh in that theme and language.
TEST_F(DevDialogsLintTest, ThePageAfterALiveSwitchIsDrawnAsOneOpenedAfresh) {
  theme = std::make_unique<ThemeController>(Brightness::light, 0);
  theme->install(qApp);
  const QString project = makeProject(QStringLiteral("switched"));
  auto openPage = [&](const AppStrings& table) {
    // Drops the old window and the page pointer before opening a new one. The controller is kept,
    // so the new page is built in whatever brightness is set at that moment.
    window.reset();
    page = nullptr;
    open();
    theme->provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    window->resize(1280, 720);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels() && page->modelsOrgId().has_value(); }));
    test::await(page->openProject(project));
    test::pumpEvents(200);
  };
  QList<test::LintFinding> findings;
  auto compare = [&](const char* way, bool chinese, const char* what) {
    test::pumpEvents(300);
    // The live picture must be taken first, because openPage() destroys that window. The fresh
    // window stays afterwards, so the language switch starts from a page opened in dark English.
    const QImage live = window->grab().toImage();
    openPage(chinese ? chineseStrings : englishStrings);
    const QImage fresh = window->grab().toImage();
    test::LintContext c;
    c.screen = QStringLiteral("page on a project");
    c.way = QString::fromLatin1(way);
    c.area = QStringLiteral("ai-development");
    c.content = page;
    c.chinese = chinese;
    findings.append(test::lintSwitch(window.get(), live, fresh, c, QString::fromLatin1(what)));
  };
  openPage(englishStrings);
  theme->setBrightness(Brightness::dark);
  compare("1280x720 dark en", false, "theme");
  scope->setStrings(chineseStrings);
  compare("1280x720 dark zh", true, "language");
  EXPECT_TRUE(findings.isEmpty()) << printed(test::foldLintFindings(findings)).toStdString();
}

TEST_F(DevDialogsLintTest, AnOpenDialogFollowsALiveThemeAndLanguageSwitch) {
  const std::vector<Dialog> boxes = prepare();
  ASSERT_FALSE(HasFailure());
  QList<test::LintFinding> findings;
  for (const Dialog& d : boxes) {
    SCOPED_TRACE(d.name);
    // Back to light English while no dialog is open, so each dialog's first switch really is from
    // light to dark.
    switchTo(Brightness::light, englishStrings);
    d.open();
    settle();
    // Dark while it is open, against dark when it opens.
    switchTo(Brightness::dark, englishStrings);
    settle();
    const QImage liveDark = frame()->grab().toImage();
    d.close();
    closed();
    d.open();
    settle();
    const QImage freshDark = frame()->grab().toImage();
    // Compared while the freshly opened dialog is still up, since both the frame and the context's
    // content are looked up now. That same dialog then stays open and becomes the live one for the
    // language switch.
    findings.append(test::lintSwitch(frame(), liveDark, freshDark, context(d.name, QStringLiteral("dark en"), false),
                                     QStringLiteral("theme")));
    // Chinese while it is open, against Chinese when it opens.
    switchTo(Brightness::dark, chineseStrings);
    settle();
    const QImage liveChinese = frame()->grab().toImage();
    d.close();
    closed();
    d.open();
    settle();
    const QImage freshChinese = frame()->grab().toImage();
    findings.append(test::lintSwitch(frame(), liveChinese, freshChinese, context(d.name, QStringLiteral("dark zh"), true),
                                     QStringLiteral("language")));
    d.close();
    closed();
  }
  EXPECT_TRUE(findings.isEmpty()) << printed(test::foldLintFindings(findings)).toStdString();
}

}  // namespace
}  // namespace vorlix
