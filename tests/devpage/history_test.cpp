// The page's records and history files: the exact path and key order, what a read accepts, the
// activity limits, and a failed write.
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/core/crypto.h"
#include "app/core/json/json.h"
#include "tests/devpage/devpage_fixture.h"

namespace vorlix {
namespace {

DevelopmentActivity row(int order, const QString& title, const QString& details = {}) {
  DevelopmentActivity activity;
  activity.order = order;
  activity.kind = DevelopmentActivityKind::command;
  activity.title = title;
  activity.details = details;
  return activity;
}

class DevPageHistoryTest : public test::DevPageFixture {
 protected:
  QString writeFile(const QString& projectPath, const QByteArray& text) {
    const QString file = page->historyFile(projectPath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    return file;
  }
};

TEST_F(DevPageHistoryTest, ARoundTripWritesTheExactPathAndKeyOrderAndRestoresTheChats) {
  const QString project = makeProject(QStringLiteral("alpha"));
  open();
  test::await(page->openProject(project));
  ProjectChatsPtr chats = page->projectChats(project);
  ASSERT_NE(chats, nullptr);
  auto turn = std::make_shared<DevelopmentTurn>();
  turn->task = QStringLiteral("Add a README");
  turn->attachmentNames = {QStringLiteral("shot.png")};
  turn->reply = QStringLiteral("Done.");
  turn->gatewayModel = QStringLiteral("GPT-5");
  turn->done = true;
  turn->steered = true;
  turn->record(row(2, QStringLiteral("ls"), QStringLiteral("README.md")));
  turn->record(row(1, QString(4001, QLatin1Char('t'))));
  SharedPromise<DevelopmentImagePreviews> previews;
  previews.complete(DevelopmentImagePreviews{{0, QByteArray("png")}});
  turn->imagePreviews = previews.future();
  chats->draft()->turns.push_back(turn);
  chats->recordDraft();
  chats->active = chats->chats.front();
  test::await(page->saveProjectChats(chats));

  const QString expectedFile = devPlatform.supportFolder + QStringLiteral("/ai-development/history/") +
                               sha256Hex(page->recentKey()) + QLatin1Char('/') + sha256Hex(project) +
                               QStringLiteral(".json");
  EXPECT_EQ(page->historyFile(project), expectedFile);
  QFile file(expectedFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString title = QString(4000, QLatin1Char('t')) + QChar(0x2026);
  const QString expected =
      QStringLiteral("{\"version\":1,\"active\":0,\"chats\":[[{\"task\":\"Add a README\",\"attachments\":[\"shot.png\"],"
                     "\"reply\":\"Done.\",\"gatewayModel\":\"GPT-5\",\"seconds\":0,\"finished\":true,\"steered\":true,"
                     "\"activityTrimmed\":true,\"activity\":[{\"order\":1,\"kind\":\"command\",\"title\":\"") +
      title +
      QStringLiteral("\",\"details\":\"\",\"failed\":false},{\"order\":2,\"kind\":\"command\",\"title\":\"ls\","
                     "\"details\":\"README.md\",\"failed\":false}],\"imagePreviews\":{\"0\":\"cG5n\"}}]]}");
  EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
  EXPECT_FALSE(QFileInfo::exists(expectedFile + QStringLiteral(".tmp")));

  // A new page restores it folded, selects it, and keeps the trimmed flag and the previews.
  window.reset();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->selectedProject() == project; }));
  ProjectChatsPtr restored = page->projectChats(project);
  ASSERT_EQ(restored->chats.size(), 1u);
  const DevelopmentTurnPtr back = restored->chats[0]->turns.at(0);
  EXPECT_EQ(back->task, QStringLiteral("Add a README"));
  EXPECT_TRUE(back->activityTrimmed);
  EXPECT_TRUE(back->steered);
  EXPECT_FALSE(back->interrupted);
  EXPECT_EQ(back->activity.at(1).title, title);
  ASSERT_TRUE(back->imagePreviews.has_value());
  EXPECT_EQ(test::await(back->imagePreviews->get()).value(0), QByteArray("png"));
}

TEST_F(DevPageHistoryTest, ReadsAcceptWhatTheFormatAllowsAndRefuseAnotherVersion) {
  const QString turn = QStringLiteral(
      "{\"task\":\"t%1\",\"attachments\":[\"a\",\"b\"],\"seconds\":3,\"reply\":\"r\",\"activity\":[],"
      "\"imagePreviews\":{\"3\":\"cG5n\",\"1\":\"***\",\"0\":\"cG5n\"}}");
  struct Case {
    const char* name;
    QString document;
    size_t chats;
    int active;
    bool unreadable;
  };
  const QString twoChats = QStringLiteral("[[%1],[],[%2]]").arg(turn.arg(1), turn.arg(2));
  const std::vector<Case> cases = {
      {"version 2", QStringLiteral("{\"version\":2,\"active\":0,\"chats\":[]}"), 0, -1, true},
      {"active -1", QStringLiteral("{\"version\":1,\"active\":-1,\"chats\":%1}").arg(twoChats), 2, 1, false},
      {"active too large", QStringLiteral("{\"version\":1,\"active\":9,\"chats\":%1}").arg(twoChats), 2, 1, false},
      {"active 0", QStringLiteral("{\"version\":1,\"active\":0,\"chats\":%1}").arg(twoChats), 2, 0, false},
      {"missing reply", QStringLiteral("{\"version\":1,\"chats\":[[{\"task\":\"x\",\"attachments\":[],"
                                       "\"seconds\":1,\"activity\":[]}]]}"), 0, -1, true},
  };
  open();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString project = makeProject(QStringLiteral("read-%1").arg(index++));
    writeFile(project, c.document.toUtf8());
    test::await(page->selectProject(project));
    ProjectChatsPtr chats = page->projectChats(project);
    ASSERT_NE(chats, nullptr);
    EXPECT_EQ(chats->chats.size(), c.chats);
    EXPECT_EQ(chats->activeIndex(), c.active);
    EXPECT_EQ(page->notice().value_or(QString()), c.unreadable ? QStringLiteral("Could not load project chats.") : QString());
    if (c.chats > 0) {
      const DevelopmentTurnPtr first = chats->chats[0]->turns.at(0);
      EXPECT_EQ(first->task, QStringLiteral("t1"));
      EXPECT_TRUE(first->interrupted);  // "finished" was not true
      ASSERT_TRUE(first->imagePreviews.has_value());
      const DevelopmentImagePreviews previews = test::await(first->imagePreviews->get());
      EXPECT_EQ(previews.keys(), QList<int>{0});  // key 3 is beyond two names, "***" is no Base64
    }
  }
}

TEST_F(DevPageHistoryTest, AFailedWriteSetsTheNoticeAndKeepsTheChats) {
  const QString project = makeProject(QStringLiteral("beta"));
  open();
  test::await(page->openProject(project));
  // A file where the history folder should be: the folder cannot be made.
  QDir().mkpath(QFileInfo(page->historyDirectory()).absolutePath());
  QFile blocker(page->historyDirectory());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ProjectChatsPtr chats = page->projectChats(project);
  auto turn = std::make_shared<DevelopmentTurn>();
  turn->task = QStringLiteral("x");
  chats->draft()->turns.push_back(turn);
  chats->recordDraft();
  page->selectChat(project, chats, chats->chats.front());
  test::await(page->historyWritesIdle());
  EXPECT_EQ(page->notice().value_or(QString()), QStringLiteral("Could not save project chats."));
  EXPECT_EQ(chats->chats.size(), 1u);
}

TEST(DevelopmentTurnRecord, KeepsTheLimits) {
  struct Case {
    const char* name;
    std::function<void(DevelopmentTurn&)> fill;
    size_t kept;
    int lowest;
  };
  const std::vector<Case> cases = {
      {"long title", [](DevelopmentTurn& t) { t.record(row(1, QString(4001, QLatin1Char('x')))); }, 1, 1},
      {"twenty large",
       [](DevelopmentTurn& t) {
         for (int i = 1; i <= 20; ++i) t.record(row(i, QString(), QString(3000, QLatin1Char('d'))));
       },
       16, 5},
      {"101 small",
       [](DevelopmentTurn& t) {
         for (int i = 1; i <= 101; ++i) t.record(row(i, QStringLiteral("s")));
       },
       100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevelopmentTurn turn;
    c.fill(turn);
    EXPECT_EQ(turn.activity.size(), c.kept);
    EXPECT_EQ(turn.activity.begin()->first, c.lowest);
    EXPECT_TRUE(turn.activityTrimmed);
  }
  DevelopmentTurn title;
  title.record(row(1, QString(4001, QLatin1Char('x')), QString(8001, QLatin1Char('y'))));
  EXPECT_EQ(title.activity.at(1).title, QString(4000, QLatin1Char('x')) + QChar(0x2026));
  EXPECT_EQ(title.activity.at(1).details, QString(QChar(0x2026)) + QLatin1Char('\n') + QString(8000, QLatin1Char('y')));
  DevelopmentTurn small;
  small.record(row(1, QStringLiteral("a")));
  small.record(row(1, QStringLiteral("b")));
  EXPECT_EQ(small.activity.size(), 1u);
  EXPECT_FALSE(small.activityTrimmed);
}

}  // namespace
}  // namespace vorlix
