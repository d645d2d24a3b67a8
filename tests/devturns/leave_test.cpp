// Leaving AI Development in the middle of work, inside the chat shell as the app builds it:
// back, Escape and a rail destination ask "Leave AI Development?" while a run hangs or a review
// waits; Stay keeps everything, "Stop and leave" ends the run's processes, drops its folder and
// the review, and goes where the person was going.

#include <QDir>
#include <QFileInfo>

#include "tests/devagent/devagent_fixture.h"
#include "tests/devturns/devturns_fixture.h"
#include "tests/shell/shell_fixture.h"

namespace vorlix {
namespace {

// The process group of a live process, or 0 when it is gone (a zombie counts as gone).
qint64 groupOf(qint64 pid) {
  const QByteArray stat = test::readText(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 3 || fields.at(0) == "Z" || fields.at(0) == "X") return 0;
  return fields.at(2).toLongLong();
}

enum class Way { escape, back, rail };

class DevLeaveTest : public test::DevTurnsFixture {
 protected:
  void TearDown() override {
    shell.reset();
    DevTurnsFixture::TearDown();
  }

  // The chat shell with AI Development and Storage in its rail, AI Development opened from it.
  void openInShell() {
    ChatShellOptions options;
    options.transitionMs = 0;
    options.openers.openPlan = [] {};
    options.openers.openStorage = [this] {
      auto* storage = new QLabel(QStringLiteral("storage"));
      storage->setObjectName(QStringLiteral("storage"));
      contentKey.currentNavigator()->pushRoute(storage, routeSettings(DesktopRailDestination::storage));
    };
    options.buildAiDevelopmentPage = [this] { return page = makePage(); };
    shell = std::make_unique<test::ShellWindow>(*auth, contentKey, options, QSize(1200, 800));
    shell->clickRail(QStringLiteral("AI Development"));
    ASSERT_TRUE(test::waitUntil([&] { return page && content()->currentRoute()->entry() == page; }));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels() && page->modelsOrgId().has_value(); }));
    test::await(page->openProject(makeProject(QStringLiteral("leaving"))));
    test::pumpEvents(10);
  }

  Navigator* content() const { return contentKey.currentNavigator(); }
  QWidget* shownPage() const { return content()->currentRoute()->entry(); }

  void tryToLeave(Way way) {
    switch (way) {
      case Way::escape:
        test::drive::key(Qt::Key_Escape);
        break;
      case Way::back: {
        auto* back = page->findChild<QWidget*>(QStringLiteral("app-bar-back"));
        ASSERT_NE(back, nullptr);
        test::drive::click(back);
        break;
      }
      case Way::rail:
        shell->clickRail(QStringLiteral("Storage"));
        break;
    }
    ASSERT_TRUE(test::waitUntil([&] { return page->isAskingToLeave(); })) << int(way);
  }

  void answer(const char* button) {
    auto* choice = test::drive::waitFor<QPushButton>(QLatin1String(button), shell->window.get());
    ASSERT_NE(choice, nullptr);
    test::drive::click(choice);
  }

  NavigatorKey contentKey;
  std::unique_ptr<test::ShellWindow> shell;
};

TEST_F(DevLeaveTest, AHungRunAsksOnEveryWayOutAndStopAndLeaveOpensTheDestination) {
  test::FakeAgents agents(folders.path() + QStringLiteral("/agents"));
  test::FakeAgents::writeScenario(agents.codexFolder(),
                                  parseJson(R"({"appServer":{"steps":[{"grandchild":true},{"delayMs":600000}]}})"));
  catalogue = agents.codexAgent();
  catalogue.appServer = true;
  runAgent = nullptr;
  openInShell();
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("hi"));
  const QString pidFile = agents.codexFolder() + QStringLiteral("/grandchild.pid");
  qint64 grandchild = 0;
  ASSERT_TRUE(test::waitUntil([&] { return (grandchild = test::readText(pidFile).trimmed().toLongLong()) > 0; }, 30000));
  const qint64 group = groupOf(grandchild);
  ASSERT_GT(group, 0);
  const DevelopmentTurnPtr turn = c->turns.at(0);

  bool textsChecked = false;
  for (Way way : {Way::escape, Way::back, Way::rail}) {
    SCOPED_TRACE(int(way));
    tryToLeave(way);
    if (!textsChecked) {
      textsChecked = true;
      auto* text = test::drive::waitFor<QLabel>(QStringLiteral("ai-development-leave-text"), shell->window.get());
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text(), QStringLiteral("Running tasks will be stopped and changes waiting for review discarded."));
      EXPECT_EQ(test::drive::find<QPushButton>(QStringLiteral("ai-development-leave-confirm"))->text(),
                QStringLiteral("Stop and leave"));
    }
    answer("ai-development-leave-stay");
    ASSERT_TRUE(test::waitUntil([&] { return !page->isAskingToLeave(); }));
    test::pumpEvents(10);
    EXPECT_EQ(shownPage(), page);
    EXPECT_FALSE(turn->done);
    EXPECT_GT(groupOf(grandchild), 0);
  }

  tryToLeave(Way::rail);
  answer("ai-development-leave-confirm");
  ASSERT_TRUE(test::waitUntil([&] { return shownPage()->objectName() == QStringLiteral("storage"); }));
  EXPECT_TRUE(test::waitUntil([&] { return !test::groupAlive(group); }, 5000));
  EXPECT_TRUE(test::waitUntil([&] {
    return QDir(devPlatform.temporaryFolder).entryList({QStringLiteral("vorlix-dev-*")}, QDir::AllEntries).isEmpty();
  }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return turn->done; }, 5000));
  EXPECT_TRUE(turn->interrupted);
}

TEST_F(DevLeaveTest, AWaitingReviewAsksAndStopAndLeaveGoesBackWithoutIt) {
  script = [](test::ScriptedRun& run) {
    writeFile(run.task.workingDirectory + QStringLiteral("/notes.txt"), "changed\n");
  };
  openInShell();
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("write a note"));
  ASSERT_TRUE(test::waitUntil([&] { return c->review.has_value() && idle(c); }, 10000));
  const DevelopmentReview review = *c->review;

  for (Way way : {Way::escape, Way::rail, Way::back}) {
    SCOPED_TRACE(int(way));
    tryToLeave(way);
    answer("ai-development-leave-stay");
    ASSERT_TRUE(test::waitUntil([&] { return !page->isAskingToLeave(); }));
    test::pumpEvents(10);
    EXPECT_EQ(shownPage(), page);
    EXPECT_FALSE(review.isDiscarded());
  }

  tryToLeave(Way::back);
  answer("ai-development-leave-confirm");
  ASSERT_TRUE(test::waitUntil([&] { return !content()->canPop(); }));
  EXPECT_TRUE(test::waitUntil([&] { return review.isDiscarded(); }, 5000));
}

}  // namespace
}  // namespace vorlix
