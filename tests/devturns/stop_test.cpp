// Stopping a run that hangs: the Stop button beside Send ends the agent's whole process tree
// (or the runtime install it waits for), its run folder goes, the turns read "Interrupted" and
// the next message runs. The agents are the fakes, run by the real runner and provisioning.

#include <QDir>
#include <QFileInfo>

#include "app/features/ai_development/development_run_details.h"
#include "tests/devruntime/devruntime_fixture.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix {
namespace {

// The process group of a process, or 0 when it is gone (a zombie counts as gone).
qint64 processGroup(qint64 pid) {
  const QByteArray stat = test::readText(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 3 || fields.at(0) == "Z" || fields.at(0) == "X") return 0;
  return fields.at(2).toLongLong();
}

// The live processes whose command line mentions `marker`.
QList<qint64> processesMentioning(const QString& marker) {
  QList<qint64> found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric || pid == QCoreApplication::applicationPid()) continue;
    QByteArray line = test::readText(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
    line.replace('\0', ' ');
    if (line.contains(marker.toUtf8()) && processGroup(pid) != 0) found.append(pid);
  }
  return found;
}

class DevStopTest : public test::DevTurnsFixture {
 protected:
  QStringList runFolders(const QString& temporary) const {
    return QDir(temporary).entryList({QStringLiteral("vorlix-dev-*")}, QDir::AllEntries | QDir::Hidden);
  }

  DevelopmentRunDetails* detailsOf(const DevelopmentTurnPtr& turn) {
    for (auto* details : page->view()->messageList()->findChildren<DevelopmentRunDetails*>()) {
      if (details->isVisible() && details->turn() == turn) return details;
    }
    return nullptr;
  }

  // The summary the turn's run details show now.
  QString shownSummary(const DevelopmentTurnPtr& turn) {
    test::pumpEvents(5);
    DevelopmentRunDetails* details = detailsOf(turn);
    return details ? details->summaryText() : QStringLiteral("<not shown>");
  }

  QPushButton* stopButton() { return composer()->stopButton(); }
};

TEST_F(DevStopTest, StopEndsAHungAgentWithItsGrandchildAndTheNextMessageRuns) {
  test::FakeAgents agents(folders.path() + QStringLiteral("/agents"));
  test::FakeAgents::writeScenario(agents.codexFolder(),
                                  parseJson(R"({"appServer":{"steps":[{"grandchild":true},{"delayMs":600000}]}})"));
  catalogue = agents.codexAgent();
  catalogue.appServer = true;
  runAgent = nullptr;  // the real runner
  openWithProject(QStringLiteral("hung"));
  const ProjectWorkspacePtr c = chat();
  EXPECT_FALSE(stopButton()->isVisible());

  send(QStringLiteral("hi"));
  const QString pidFile = agents.codexFolder() + QStringLiteral("/grandchild.pid");
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(pidFile); }, 30000));
  qint64 grandchild = 0;
  ASSERT_TRUE(test::waitUntil([&] { return (grandchild = test::readText(pidFile).trimmed().toLongLong()) > 0; }));
  const qint64 group = processGroup(grandchild);
  ASSERT_GT(group, 0);
  ASSERT_EQ(runFolders(devPlatform.temporaryFolder).size(), 1);

  // A message with another access waits behind the hung one.
  chooseAccess(DevelopmentAccess::readOnly);
  send(QStringLiteral("queued behind"));
  ASSERT_EQ(c->turns.size(), 2u);
  ASSERT_EQ(c->pending.size(), 1u);
  EXPECT_EQ(shownSummary(c->turns[1]), QStringLiteral("Queued"));

  ASSERT_TRUE(test::waitUntil([&] { return stopButton()->isVisible(); }));
  EXPECT_EQ(stopButton()->toolTip(), QStringLiteral("Stop task"));
  test::drive::click(stopButton());
  ASSERT_TRUE(test::waitUntil([&] { return c->turns[0]->done && idle(c); }, 10000));
  for (const DevelopmentTurnPtr& turn : c->turns) {
    EXPECT_TRUE(turn->interrupted);
    EXPECT_TRUE(shownSummary(turn).startsWith(QStringLiteral("Interrupted"))) << shownSummary(turn).toStdString();
  }
  EXPECT_TRUE(c->pending.empty());
  EXPECT_FALSE(c->error.has_value()) << c->error.value_or(QString()).toStdString();
  // The whole tree ends, the run folder goes.
  EXPECT_TRUE(test::waitUntil([&] { return !test::groupAlive(group) && processGroup(grandchild) == 0; }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return runFolders(devPlatform.temporaryFolder).isEmpty(); }, 5000))
      << runFolders(devPlatform.temporaryFolder).join(u' ').toStdString();
  test::pumpEvents(5);
  EXPECT_FALSE(stopButton()->isVisible());

  // The composer sends again, and that run goes to its end.
  test::FakeAgents::writeScenario(agents.codexFolder(), parseJson(R"({"appServer":{"steps":[
      {"notify":"item/completed","params":{"item":{"type":"agentMessage","id":"m1","text":"Back again."}}},
      {"complete":"completed"}]}})"));
  send(QStringLiteral("again"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 3 && c->turns[2]->done && idle(c); }, 30000));
  EXPECT_FALSE(c->turns[2]->interrupted);
  EXPECT_EQ(c->turns[2]->reply, QStringLiteral("Back again."));
}

TEST_F(DevStopTest, StopEndsAHangingRuntimeInstall) {
  test::Provisioning provisioning(false);
  provisioning.setNpmScenario(parseJson(R"({"installHang":true})"));
  devPlatform = provisioning.sandbox().platform();
  // The catalogue comes at once; a run's preparation installs the command-line tool, which hangs.
  bool realPreparation = true;
  const DevelopmentAgent ready = catalogue;
  prepareAgentWith = [&realPreparation, ready](DevelopmentAgentRequest request) -> QCoro::Task<DevelopmentAgent> {
    if (request.catalogOnly || !realPreparation) return test::readyAgent(ready);
    return prepareVorlixDevelopmentAgent(std::move(request));
  };
  openWithProject(QStringLiteral("installing"));
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("hi"));
  const QString npm = provisioning.npmLauncherFolder();
  QList<qint64> installs;
  ASSERT_TRUE(test::waitUntil([&] {
    for (const QStringList& call : provisioning.npmCalls()) {
      if (call.value(0) == QStringLiteral("install")) return !(installs = processesMentioning(npm)).isEmpty();
    }
    return false;
  }, 30000));
  const qint64 group = processGroup(installs.first());
  ASSERT_GT(group, 0);
  ASSERT_FALSE(runFolders(devPlatform.temporaryFolder).isEmpty());

  ASSERT_TRUE(test::waitUntil([&] { return stopButton()->isVisible(); }));
  test::drive::click(stopButton());
  ASSERT_TRUE(test::waitUntil([&] { return c->turns[0]->done && idle(c); }, 10000));
  EXPECT_TRUE(c->turns[0]->interrupted);
  EXPECT_TRUE(shownSummary(c->turns[0]).startsWith(QStringLiteral("Interrupted")));
  EXPECT_FALSE(c->error.has_value()) << c->error.value_or(QString()).toStdString();
  EXPECT_TRUE(test::waitUntil([&] { return !test::groupAlive(group) && processesMentioning(npm).isEmpty(); }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return runFolders(devPlatform.temporaryFolder).isEmpty(); }, 5000));

  // With the runtime ready, the next message runs.
  realPreparation = false;
  send(QStringLiteral("again"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 2 && c->turns[1]->done && idle(c); }, 10000));
  EXPECT_FALSE(c->turns[1]->interrupted);
  EXPECT_TRUE(log.contains(QStringLiteral("end again")));
}

}  // namespace
}  // namespace vorlix
