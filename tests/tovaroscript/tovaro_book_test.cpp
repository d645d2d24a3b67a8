// The whole project as one book text: writing it, reading it back, merging it into the
// document; and the full-book page a person edits it on.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_book.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/tovaro/tovaro_book_page.h"
#include "app/features/studio/tovaro/tovaro_scoped_authoring.h"
#include "tests/support/test_clock.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

QString failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const FormatException& e) {
    return e.message();
  }
  return {};
}

Json twoEpisodes() {
  return parseJson(R"({"title": "Harbour", "script": "One.", "style": "cel-anime", "stage": 1, "shots": [],
    "episodeNumber": 1, "episodes": [
      {"number": 1, "title": "Start", "script": "One.", "stage": 1, "shots": [], "junctions": null, "style": "cel-anime"},
      {"number": 2, "title": "", "script": "Two.", "stage": 0, "shots": [], "junctions": null, "style": "cel-anime"}]})");
}

TEST(TovaroBook, TextMarksEveryEpisode) {
  EXPECT_EQ(tovaroBookText(twoEpisodes()), QStringLiteral("===== 第1集：Start =====\nOne.\n\n===== 第2集： =====\nTwo."));
  // Without episode rows the document is episode 1.
  EXPECT_EQ(tovaroBookText(parseJson(R"({"script": "Solo."})")), QStringLiteral("===== 第1集： =====\nSolo."));
}

TEST(TovaroBook, ParsingReadsMarkersAndRefusesBadText) {
  const Json parsed = tovaroParseBook(
      QStringLiteral("===== 第1集：Start =====\nOne.\n\n=====第 3 话 : Later=====\n\nThree\nlines.\n\n===== 第2集 =====\n"),
      1, true);
  EXPECT_EQ(parsed, parseJson(R"([{"number": 1, "title": "Start", "script": "One."},
    {"number": 3, "title": "Later", "script": "Three\nlines."}, {"number": 2, "title": "第2集", "script": ""}])"));
  // No marker: the whole text is the given episode.
  EXPECT_EQ(tovaroParseBook(QStringLiteral("Just a script.\n"), 4),
            parseJson(R"([{"number": 4, "script": "Just a script."}])"));

  const QString invalidText = QString::fromUtf16(tovaro::kInvalidScriptText);
  const QString invalidMarkers = QString::fromUtf16(tovaro::kInvalidMarkers);
  const struct {
    const char* name;
    QString text;
    bool allowEmpty;
    QString failure;
  } rows[] = {
      {"empty", QStringLiteral("  \n "), true, invalidText},
      {"NUL", QStringLiteral("a") + QChar(u'\0'), true, invalidText},
      {"number 0", QStringLiteral("===== 第0集：A =====\nx"), true, invalidMarkers},
      {"number 101", QStringLiteral("===== 第101集：A =====\nx"), true, invalidMarkers},
      {"repeated", QStringLiteral("===== 第1集：A =====\nx\n===== 第1集：B =====\ny"), true, invalidMarkers},
      {"long title", QStringLiteral("===== 第1集：") + QString(121, u't') + QStringLiteral(" =====\nx"), true,
       invalidMarkers},
      {"long script", QStringLiteral("===== 第1集：A =====\n") + QString(40001, u's'), true, invalidMarkers},
      {"empty script refused", QStringLiteral("===== 第1集：A =====\n"), false, invalidMarkers},
      {"text above the first marker", QStringLiteral("Lost?\n===== 第1集：A =====\nx"), true, invalidMarkers},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failureOf([&] { tovaroParseBook(row.text, 1, row.allowEmpty); }), row.failure);
  }
  EXPECT_TRUE(failureOf([] { tovaroParseBook(QStringLiteral("===== 第1集：A =====\n") + QString(40000, u's'), 1); })
                  .isEmpty());
}

TEST(TovaroBook, ApplyingMergesEpisodesAndKeepsReplacedScripts) {
  TestClock clock;
  const Json doc = twoEpisodes();
  const Json book = tovaroParseBook(
      QStringLiteral("===== 第1集：Start =====\nOne, rewritten.\n\n===== 第2集：Second =====\nTwo.\n\n===== 第4集：Far =====\nFour."),
      1, true);
  const Json out = tovaroApplyBook(doc, book, true, clock);
  const Json episodes = out["episodes"];
  ASSERT_EQ(episodes.size(), 4u);
  EXPECT_EQ(episodes[0]["script"], Json("One, rewritten."));
  EXPECT_EQ(episodes[1]["title"], Json("Second"));
  // Episode 3 was missing below the highest number: it is made blank.
  EXPECT_EQ(episodes[2]["number"], Json(3));
  EXPECT_EQ(episodes[2]["script"], Json(""));
  EXPECT_EQ(episodes[3]["script"], Json("Four."));
  // keepAll stays on the current episode and mirrors it.
  EXPECT_EQ(out["episodeNumber"], Json(1));
  EXPECT_EQ(out["script"], Json("One, rewritten."));
  EXPECT_EQ(out["stage"], Json(1));
  // Only the replaced script went to the history.
  const Json kept = out["webDetails"]["scriptVersions"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["script"], Json("One."));
  EXPECT_EQ(kept[0]["number"], Json(1));
  // The document given is never touched.
  EXPECT_EQ(doc, twoEpisodes());

  // Without keepAll the last given episode becomes the current one.
  const Json moved = tovaroApplyBook(doc, parseJson(R"([{"number": 2, "script": "Two again."}])"), false, clock);
  EXPECT_EQ(moved["episodeNumber"], Json(2));
  EXPECT_EQ(moved["script"], Json("Two again."));
  EXPECT_EQ(moved["stage"], Json(0));

  const QString keepAll = QString::fromUtf16(tovaro::kKeepAllEpisodes);
  const QString invalid = QString::fromUtf16(tovaro::kInvalidEpisodes);
  EXPECT_EQ(failureOf([&] { tovaroApplyBook(doc, parseJson(R"([{"number": 1, "script": "x"}])"), true); }), keepAll);
  EXPECT_EQ(failureOf([&] { tovaroApplyBook(doc, parseJson(R"([{"number": 1.5, "script": "x"}])")); }), invalid);
  EXPECT_EQ(failureOf([&] { tovaroApplyBook(doc, parseJson(R"([{"number": 1, "script": 3}])")); }), invalid);
  EXPECT_EQ(failureOf([&] { tovaroApplyBook(doc, parseJson(R"([{"number": 1, "script": "x", "title": 2}])")); }),
            invalid);
  EXPECT_EQ(failureOf([&] {
              tovaroApplyBook(doc, parseJson(R"([{"number": 1, "script": "x"}, {"number": 1, "script": "y"}])"));
            }),
            invalid);
  EXPECT_EQ(tovaroApplyBook(doc, Json::array()), tovaroSyncEpisodes(doc));
}

// ---- the page ----

class TovaroBookPageTest : public TovaroScriptScreenTest {
 protected:
  // Opens the book page from the workspace's script pane.
  TovaroBookPage* openBook(const TovaroProject& loaded) {
    showPage(loaded);
    click(QStringLiteral("tovaro-book"));
    return waitFor<TovaroBookPage>(QStringLiteral("tovaro-book-page"));
  }
  QPlainTextEdit* bookText() { return waitFor<QPlainTextEdit>(QStringLiteral("tovaro-book-text")); }
};

TEST_F(TovaroBookPageTest, ApplyReplacesTheDraftWithoutSaving) {
  const TovaroProject loaded = episodesProject();
  TovaroBookPage* book = openBook(loaded);
  ASSERT_NE(book, nullptr);
  const int revision = state().revision;
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-book-note"))->text(),
            QStringLiteral("Keep all existing episode markers. Empty episodes remain drafts; previous scripts are kept in "
                           "history."));
  QPlainTextEdit* text = bookText();
  EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("===== 第1集：Part 1 =====\nNight falls.")));
  text->setPlainText(text->toPlainText().replace(QStringLiteral("Morning comes."), QStringLiteral("Dawn breaks.")));
  click(QStringLiteral("tovaro-book-apply"));
  ASSERT_TRUE(waitUntil([&] { return navigator->currentRoute()->entry() == page; }));
  ASSERT_TRUE(waitUntil([&] { return state().revision == revision + 1; }));
  EXPECT_EQ(state().draft["episodes"][1]["script"], Json("Dawn breaks."));
  EXPECT_TRUE(state().documentDirty());
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);
}

TEST_F(TovaroBookPageTest, ARemovedMarkerKeepsThePageOpen) {
  const TovaroProject loaded = episodesProject();
  openBook(loaded);
  QPlainTextEdit* text = bookText();
  QString typed = text->toPlainText();
  typed.replace(QStringLiteral("===== 第3集：Part 3 =====\n"), QString());
  text->setPlainText(typed);
  click(QStringLiteral("tovaro-book-apply"));
  auto* error = waitFor<QLabel>(QStringLiteral("tovaro-book-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("请保留全部现有集号 / Keep all existing episode numbers."));
  EXPECT_EQ(text->toPlainText(), typed);
  EXPECT_NE(find(QStringLiteral("tovaro-book-page")), nullptr);
  EXPECT_EQ(state().draft["episodes"][2]["script"], Json("Noon."));
}

TEST_F(TovaroBookPageTest, ExportWritesTheTextAsTyped) {
  const TovaroProject loaded = episodesProject();
  openBook(loaded);
  QPlainTextEdit* text = bookText();
  text->setPlainText(QStringLiteral("===== 第0集：broken =====\nnot a book"));
  const QString target = files.filePath(QStringLiteral("saved-script.txt"));
  dialogs.pickNext(target);
  auto* exportButton = waitFor<QToolButton>(QStringLiteral("tovaro-book-export"));
  ASSERT_NE(exportButton, nullptr);
  EXPECT_EQ(exportButton->toolTip(), QStringLiteral("Export script"));
  click(exportButton);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(target); }));
  const SaveFileRequest* asked = dialogs.last<SaveFileRequest>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->suggestedName, QStringLiteral("script.txt"));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), text->toPlainText());
}

TEST_F(TovaroBookPageTest, ApplyDoesNothingWhileAuthoringIsLocked) {
  // canAuthor false (a job runs in another episode): Apply leaves the page and the draft.
  bool allowed = false;
  TovaroBookPage book(twoEpisodes(), [&] { return allowed; });
  book.show();
  book.textField()->setPlainText(QStringLiteral("===== 第1集：A =====\nChanged.\n\n===== 第2集：B =====\nTwo."));
  book.apply();
  EXPECT_TRUE(book.errorLabel()->isHidden());
  EXPECT_TRUE(book.isVisible());

  const TovaroProject loaded = episodesProject();
  StandInTovaroProject& p = serverProject(loaded.id);
  studioOrg().addJob(p, {{"kind", "image"}, {"status", "running"}, {"episodeNumber", 2}, {"shotId", 1}});
  showPage(loaded);
  auto* bookButton = waitFor<QPushButton>(QStringLiteral("tovaro-book"));
  ASSERT_NE(bookButton, nullptr);
  EXPECT_FALSE(bookButton->isEnabled());
}

TEST_F(TovaroBookPageTest, AnAccountChangeReplacesThePage) {
  const QString team = env.addTeamOrganization(QStringLiteral("Other studio"));
  await(env.session->loadProfile());
  const TovaroProject loaded = episodesProject();
  QPointer<TovaroBookPage> book = openBook(loaded);
  ASSERT_TRUE(book);
  await(env.session->switchOrg(team));
  ASSERT_TRUE(state().scopeChanged);
  auto* notice = waitFor<QLabel>(QStringLiteral("tovaro-authoring-scope-notice"));

  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("Account or organization changed. Return and reopen."));
  ASSERT_TRUE(waitUntil([&] { return book.isNull(); }));
}

}  // namespace
}  // namespace vorlix::test
