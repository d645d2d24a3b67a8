// "@" path mentions: the pattern that opens them, the walk of the project, the ranking, and the
// menu above the composer as a person uses it.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThreadPool>
#include <QToolButton>

#include <atomic>

#include "app/features/ai_development/development_mentions.h"
#include "app/features/ai_development/development_suggestion_panel.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix::test {
namespace {

DevelopmentDraftInput draftAt(const QString& text, int caret, int anchor = -1) {
  DevelopmentDraftInput value;
  value.text = text;
  value.cursorPosition = caret;
  value.anchorPosition = anchor < 0 ? caret : anchor;
  return value;
}

// The "@" offset the draft opens a mention at, or -1.
int mentionAt(const DevelopmentDraftInput& value, QString* run = nullptr) {
  const std::optional<QString> examined = developmentExaminedText(value, false);
  if (!examined) return -1;
  const std::optional<DevelopmentMentionMatch> match = developmentMentionMatch(*examined);
  if (!match) return -1;
  if (run) *run = match->run;
  return match->start;
}

TEST(DevMentionPatternTest, AnAtOpensAtTheStartOrAfterWhiteSpaceWithTheCaretCollapsedAtAWordEnd) {
  struct Case {
    QString text;
    int caret;
    int anchor;
    int expected;
    QString run;
  };
  const QString ideographic = QString(QChar(0x3000));
  const std::vector<Case> cases{
      {QStringLiteral("@"), 1, -1, 0, QString()},
      {QStringLiteral("a@"), 2, -1, -1, QString()},
      {QStringLiteral("see @"), 5, -1, 4, QString()},
      {QStringLiteral("看") + ideographic + QStringLiteral("@ma"), 5, -1, 2, QStringLiteral("ma")},
      {QStringLiteral("@two words"), 10, -1, 0, QStringLiteral("two words")},
      {QStringLiteral("@src main"), 4, -1, 0, QStringLiteral("src")},   // caret before a blank
      {QStringLiteral("@source"), 3, -1, -1, QString()},                // caret inside a word
      {QStringLiteral("@abc"), 4, 1, -1, QString()},                    // a selection
      {QStringLiteral("@a@b"), 4, -1, -1, QString()},
      {QStringLiteral("x\n@b"), 4, -1, 2, QStringLiteral("b")},
      {QStringLiteral("@"), 0, -1, -1, QString()},
  };
  for (const Case& c : cases) {
    QString run;
    EXPECT_EQ(mentionAt(draftAt(c.text, c.caret, c.anchor), &run), c.expected) << c.text.toStdString();
    if (c.expected >= 0) EXPECT_EQ(run, c.run) << c.text.toStdString();
  }
  // Composing text never opens a menu.
  EXPECT_FALSE(developmentExaminedText(draftAt(QStringLiteral("@"), 1), true).has_value());
}

TEST(DevMentionPatternTest, TheSkillCommandIsASlashAndAsciiNameCharactersAtTheStart) {
  EXPECT_EQ(developmentSkillCommandMatch(QStringLiteral("/pl")).value_or(QStringLiteral("-")), QStringLiteral("pl"));
  EXPECT_EQ(developmentSkillCommandMatch(QStringLiteral("  /a_b:c-d")).value_or(QStringLiteral("-")),
            QStringLiteral("a_b:c-d"));
  EXPECT_EQ(developmentSkillCommandMatch(QStringLiteral("/")).value_or(QStringLiteral("-")), QString());
  EXPECT_FALSE(developmentSkillCommandMatch(QStringLiteral("word /pl")).has_value());
  EXPECT_FALSE(developmentSkillCommandMatch(QStringLiteral("/plé")).has_value());
}

DevelopmentMentionRecord record(const QString& relativePath, DevelopmentAttachmentKind kind = DevelopmentAttachmentKind::file) {
  DevelopmentMentionRecord r;
  r.relativePath = relativePath;
  r.attachment.path = QStringLiteral("/p/") + relativePath;
  r.attachment.name = relativePath.section(QLatin1Char('/'), -1);
  r.attachment.kind = kind;
  r.lowerName = r.attachment.name.toLower();
  r.lowerPath = relativePath.toLower();
  return r;
}

QStringList pathsOf(const QList<DevelopmentMentionRecord>& records) {
  QStringList paths;
  for (const DevelopmentMentionRecord& r : records) paths.append(r.relativePath);
  return paths;
}

TEST(DevMentionRankTest, PathEqualThenNameEqualThenPrefixThenContainsSixKeptTiesByPath) {
  const QList<DevelopmentMentionRecord> index{
      record(QStringLiteral("lib/xmain.c")),      // contains
      record(QStringLiteral("src/Main")),          // name equal
      record(QStringLiteral("main")),              // path equal
      record(QStringLiteral("docs/main.md")),      // prefix of the name
      record(QStringLiteral("Main/a.txt")),        // prefix of the path
      record(QStringLiteral("b/main")),            // name equal
      record(QStringLiteral("other.txt")),         // left out
      record(QStringLiteral("zz/domain.txt")),     // contains, cut as the seventh
  };
  EXPECT_EQ(pathsOf(rankDevelopmentMentions(index, QStringLiteral("main"))),
            (QStringList{QStringLiteral("main"), QStringLiteral("b/main"), QStringLiteral("src/Main"),
                         QStringLiteral("Main/a.txt"), QStringLiteral("docs/main.md"), QStringLiteral("lib/xmain.c")}));
  // Ties compare UTF-16 code units: upper case before lower case.
  const QList<DevelopmentMentionRecord> ties{record(QStringLiteral("b.txt")), record(QStringLiteral("B.txt")),
                                             record(QStringLiteral("a.txt"))};
  EXPECT_EQ(pathsOf(rankDevelopmentMentions(ties, QStringLiteral("txt"))),
            (QStringList{QStringLiteral("B.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

  DevelopmentAttachmentMention mention;
  mention.paths = index;
  mention.query = QStringLiteral("main");
  mention.highlighted = 4;
  mention.updateMatches();
  EXPECT_EQ(mention.matches.size(), 6);
  EXPECT_EQ(mention.highlighted, 0);
  mention.query.clear();
  mention.updateMatches();
  EXPECT_TRUE(mention.matches.isEmpty());
}

void touch(const QString& path) {
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
}

TEST(DevMentionWalkTest, WalksEveryFolderButGitAndNeverALink) {
  QTemporaryDir dir;
  const QString root = dir.path();
  touch(root + QStringLiteral("/a.txt"));
  touch(root + QStringLiteral("/pic.PNG"));
  touch(root + QStringLiteral("/sub/deep/b\\c.md"));
  touch(root + QStringLiteral("/.GIT/config"));
  touch(root + QStringLiteral("/sub/.git"));
  touch(root + QStringLiteral("/node_modules/m/index.js"));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/loop")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/alias.txt")));
  std::atomic_bool stop{false};
  const std::optional<QList<DevelopmentMentionRecord>> walked = walkDevelopmentProject(root + QStringLiteral("/"), stop);
  ASSERT_TRUE(walked.has_value());
  QStringList paths = pathsOf(*walked);
  paths.sort();
  EXPECT_EQ(paths, (QStringList{QStringLiteral("a.txt"), QStringLiteral("node_modules"), QStringLiteral("node_modules/m"),
                                QStringLiteral("node_modules/m/index.js"), QStringLiteral("pic.PNG"), QStringLiteral("sub"),
                                QStringLiteral("sub/deep"), QStringLiteral("sub/deep/b\\c.md")}));
  for (const DevelopmentMentionRecord& r : *walked) {
    if (r.relativePath == QStringLiteral("pic.PNG")) EXPECT_EQ(r.attachment.kind, DevelopmentAttachmentKind::image);
    if (r.relativePath == QStringLiteral("sub")) {
      EXPECT_EQ(r.attachment.kind, DevelopmentAttachmentKind::folder);
      EXPECT_EQ(r.attachment.path, root + QStringLiteral("/sub"));
      EXPECT_EQ(r.attachment.name, QStringLiteral("sub"));
    }
    if (r.relativePath == QStringLiteral("sub/deep/b\\c.md")) EXPECT_EQ(r.attachment.name, QStringLiteral("b\\c.md"));
  }
  stop = true;
  EXPECT_FALSE(walkDevelopmentProject(root, stop).has_value());
}

class DevMentionMenuTest : public DevTurnsFixture {
 protected:
  DevelopmentSuggestionPanel* panel() const { return page->view()->suggestionPanel(); }
  bool menuShown() const { return panel()->isVisibleTo(window.get()) && page->isMentionShown(); }
  QStringList rowTexts() const {
    QStringList texts;
    for (QToolButton* row : panel()->rows()) texts.append(row->text());
    return texts;
  }
  int highlighted() const {
    const QList<QToolButton*> rows = panel()->rows();
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i]->objectName() == QLatin1String(DevelopmentSuggestionPanel::kHighlightedKey)) return i;
    }
    return -1;
  }
  QString project;
};

TEST_F(DevMentionMenuTest, AnAtInAnEmptyDraftOffersTheThreeKindsAndAPickedFileReplacesIt) {
  project = openWithProject(QStringLiteral("kinds"));
  drive::clickAndType(draft(), QStringLiteral("@"));
  ASSERT_TRUE(waitUntil([&] { return menuShown(); }));
  EXPECT_EQ(panel()->objectName(), QStringLiteral("ai-development-mention-menu"));
  EXPECT_EQ(panel()->heading()->text(), QStringLiteral("Add"));
  EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Files"), QStringLiteral("Images"), QStringLiteral("Folder")}));
  EXPECT_EQ(highlighted(), 0);
  for (QToolButton* row : panel()->rows()) EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);

  const QString picked = project + QStringLiteral("/notes.txt");
  touch(picked);
  dialogs.pickNext(picked);
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chat()->attachments.size() == 1; }));
  EXPECT_EQ(chat()->attachments[0].path, picked);
  EXPECT_EQ(chat()->attachments[0].kind, DevelopmentAttachmentKind::file);
  EXPECT_TRUE(chat()->turns.empty());
  ASSERT_TRUE(waitUntil([&] { return draft()->toPlainText().isEmpty(); }));
  EXPECT_EQ(chat()->input.text, QString());
  EXPECT_FALSE(page->mention());
  EXPECT_FALSE(panel()->isVisibleTo(window.get()));
}

TEST_F(DevMentionMenuTest, TypedLettersRankTheProjectAndEnterAttachesTheHighlightedMatch) {
  project = openWithProject(QStringLiteral("rank"));
  for (const char* name : {"/main.cpp", "/src/main.h", "/src/domain.txt", "/.git/main", "/a1", "/a2", "/a3", "/a4",
                           "/a5", "/a6", "/a7"}) {
    touch(project + QLatin1String(name));
  }
  drive::clickAndType(draft(), QStringLiteral("look at @MAI"));
  ASSERT_TRUE(waitUntil([&] { return page->mention() && page->mention()->paths.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return rowTexts().size() == 3; }));
  EXPECT_EQ(page->mention()->query, QStringLiteral("mai"));
  EXPECT_EQ(panel()->heading()->text(), QStringLiteral("Project files and folders"));
  EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("main.cpp"), QStringLiteral("src/main.h"), QStringLiteral("src/domain.txt")}));
  const std::shared_ptr<DevelopmentAttachmentMention> first = page->mention();
  drive::key(Qt::Key_Up);  // wraps to the last row
  EXPECT_EQ(highlighted(), 2);
  drive::key(Qt::Key_Down);
  drive::key(Qt::Key_Down);
  EXPECT_EQ(highlighted(), 1);

  // More than six hits show six; the same "@" keeps its index.
  for (int i = 0; i < 3; ++i) drive::key(Qt::Key_Backspace);
  drive::type(QStringLiteral("a"));
  ASSERT_TRUE(waitUntil([&] { return rowTexts().size() == 6; }));
  EXPECT_EQ(page->mention(), first);
  EXPECT_EQ(rowTexts().first(), QStringLiteral("a1"));
  drive::type(QStringLiteral("in.c"));
  ASSERT_TRUE(waitUntil([&] { return rowTexts() == QStringList{QStringLiteral("main.cpp")}; }));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chat()->attachments.size() == 1; }));
  EXPECT_EQ(chat()->attachments[0].path, project + QStringLiteral("/main.cpp"));
  EXPECT_EQ(chat()->input.text, QStringLiteral("look at "));
  EXPECT_EQ(chat()->input.cursorPosition, 8);
  EXPECT_TRUE(chat()->turns.empty());
  EXPECT_FALSE(page->mention());
}

TEST_F(DevMentionMenuTest, NoMatchLetsEnterSendAndEscapeOrFocusLossClose) {
  project = openWithProject(QStringLiteral("none"));
  touch(project + QStringLiteral("/readme.md"));
  drive::clickAndType(draft(), QStringLiteral("@zzz"));
  ASSERT_TRUE(waitUntil([&] { return page->mention() && page->mention()->paths.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return panel()->status()->text() == QStringLiteral("No matching files or folders"); }));
  EXPECT_TRUE(panel()->rows().isEmpty());

  // Escape closes; the next edit opens it again.
  drive::key(Qt::Key_Escape);
  EXPECT_FALSE(page->mention());
  EXPECT_FALSE(panel()->isVisibleTo(window.get()));
  drive::type(QStringLiteral("z"));
  ASSERT_TRUE(page->mention());
  drive::key(Qt::Key_Tab);  // the focus moves on
  ASSERT_NE(drive::focused(), draft());
  EXPECT_FALSE(page->mention());

  drive::clickAndType(draft(), QStringLiteral("z"));
  ASSERT_TRUE(waitUntil([&] { return page->mention() && page->mention()->paths.has_value(); }));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chat()->turns.size() == 1; }));
  EXPECT_EQ(chat()->turns[0]->task, QStringLiteral("@zzzzz"));
  EXPECT_FALSE(page->mention());
  ASSERT_TRUE(waitIdle(chat()));
}

TEST_F(DevMentionMenuTest, ARowTappedKeepsTheFocusInTheDraftAndAttaches) {
  project = openWithProject(QStringLiteral("tap"));
  touch(project + QStringLiteral("/docs/guide.md"));
  drive::clickAndType(draft(), QStringLiteral("@docs"));
  ASSERT_TRUE(waitUntil([&] { return rowTexts().size() == 2; }));
  EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("docs"), QStringLiteral("docs/guide.md")}));
  QToolButton* second = panel()->rows()[1];
  drive::click(second);
  ASSERT_TRUE(waitUntil([&] { return chat()->attachments.size() == 1; }));
  EXPECT_EQ(chat()->attachments[0].name, QStringLiteral("guide.md"));
  EXPECT_EQ(chat()->input.text, QString());
  EXPECT_EQ(QApplication::focusWidget(), draft());
}

TEST_F(DevMentionMenuTest, EnterWhileTheProjectIsStillBeingWalkedDoesNothing) {
  project = openWithProject(QStringLiteral("walking"));
  touch(project + QStringLiteral("/x.txt"));
  drive::click(draft());
  // Every worker busy: the walk waits in the queue until they are let go. The raster engine
  // fills tall areas on the same workers, so while they wait the screen may change only a
  // little: the text comes in one input-method commit, which skips the taller "Add" menu.
  QThreadPool* pool = QThreadPool::globalInstance();
  QSemaphore gate;
  const int workers = pool->maxThreadCount();
  for (int i = 0; i < workers; ++i) pool->start([&gate] { gate.acquire(); });
  drive::commitText(QStringLiteral("@x"));
  ASSERT_TRUE(page->mention());
  EXPECT_TRUE(page->mention()->indexing);
  ASSERT_TRUE(waitUntil([&] { return panel()->status()->text() == QStringLiteral("Searching…"); }));
  drive::key(Qt::Key_Return);
  pumpEvents(10);
  EXPECT_TRUE(chat()->turns.empty());
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("@x"));
  gate.release(workers);
  ASSERT_TRUE(waitUntil([&] { return rowTexts() == QStringList{QStringLiteral("x.txt")}; }));
  pool->waitForDone();
}

TEST_F(DevMentionMenuTest, AnAtAfterALetterOrWithoutAProjectOpensNothing) {
  project = openWithProject(QStringLiteral("letter"));
  drive::clickAndType(draft(), QStringLiteral("mail@"));
  pumpEvents(10);
  EXPECT_FALSE(page->mention());
  drive::type(QStringLiteral(" @"));
  EXPECT_TRUE(page->mention());
  EXPECT_EQ(page->mention()->start, 6);
}

}  // namespace
}  // namespace vorlix::test
