/*
 * Takes the materials import through its whole course: sections are filled by typing or from
 * files, reviewed, sent as a job, polled until the job stops, and saved into the project. The
 * request is kept in the preferences under the import key, which lets a new page resume it; the
 * record goes away once the result has been saved. Tests move a running job on by firing the
 * page's poll timer themselves and waiting until the page is idle. Timings, stored keys and server
 * faults are read along the way, so they must be set before the step they affect.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "tests/support/test_driver.h"
#include "tests/support/widget_churn.h"
#include "tests/tovaroauthoring/tovaro_authoring_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::waitUntil;

class TovaroImportPageTest : public test::TovaroAuthoringTest {
 protected:
  void SetUp() override {
    TovaroAuthoringTest::SetUp();
    if (HasFatalFailure()) return;
    openWorkspace(document());
  }

  // Reads the import record as the preferences hold it now; a missing record or text that does not
  // parse becomes a null Json before it is turned into a map.
  Json stored() { return tovaroMap(tryParseJson(preferences.getString(importKey()).value_or(QString()).toUtf8()).value_or(Json())); }

  // Picks the section and types its text over what the field holds.
  void typeSection(TovaroImportPage& page, const QString& key, const QString& text) {
    choose(&page, QStringLiteral("tovaro-import-section"), key);
    // A locator, not a widget: each field() call looks the text field up again, so it stays valid
    // if the page replaces the field.
    const test::Locate field = test::named(&page, QStringLiteral("tovaro-import-text"));
    // The section must have changed before typing starts, or the text would replace that of the
    // section shown before.
    ASSERT_TRUE(waitUntil([&] {
      auto* select = page.findChild<ModalSelectField*>(QStringLiteral("tovaro-import-section"));
      return select && select->value() == key && field();
    }));
    ASSERT_TRUE(test::settledInView(field)) << test::unfit(field, true).toStdString();
    test::drive::replaceText(field(), text);
  }
  // Two episodes and one character, enough for a job with more than one batch. The blanks around
  // the role text are deliberate input for the trimming check.
  void typeSections(TovaroImportPage& page) {
    typeSection(page, QStringLiteral("script"), QStringLiteral("===== 第1集：Dawn =====\nOne\n\n===== 第2集：Dusk =====\nTwo"));
    typeSection(page, QStringLiteral("role"), QStringLiteral("  Lin: a swordswoman  "));
  }
};

TEST_F(TovaroImportPageTest, TheRequestIsStoredBeforeItIsSentAndRecoveredWithTheSameId) {
  // Has to be set before importPage(), which hands the timings to the service when it builds the
  // page. The short limit makes the unanswered start fail after 300 ms.
  timings.jobReceiveTimeoutMs = 300;
  auto page = importPage();
  typeSections(*page);
  click(page.get(), QStringLiteral("tovaro-import-next"));
  ASSERT_TRUE(page->review());
  // Counts the text as typed: "Lin: a swordswoman" has 18 characters, and the two blanks on either
  // side make 22. The request below carries the trimmed 18.
  EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-count-role")), QStringLiteral("Characters · 22 characters"));

  // The first start meets a server that never answers.
  server().injectFault("POST", QStringLiteral("/api/studio/tovaro-web/import-parse/jobs"), StandInFault::stall(1));
  click(page.get(), QStringLiteral("tovaro-import-start"));
  // The opening status query, then the start.
  ASSERT_TRUE(server().waitForRequests("POST", QStringLiteral("/api/studio/tovaro-web/import-parse/jobs"), 2));
  // Read while the start is still unanswered, which shows that the record was written without
  // waiting for the server.
  const Json formA = stored();
  const QString requestId = jsonToQString(formA["requestId"]);
  EXPECT_EQ(formA["projectId"], loaded.id.toStdString());
  EXPECT_EQ(formA["version"], loaded.version);
  EXPECT_EQ(formA["background"], true);
  EXPECT_EQ(formA["sections"]["role"], "Lin: a swordswoman");  // trimmed; the script as typed
  // The id on the wire is the stored one, so a resend can be matched with this first attempt.
  EXPECT_EQ(server().lastRequest("POST")->json.value("requestId", Json()), formA["requestId"]);
  // Idle again once the receive limit has passed; the failure leaves the record unconfirmed.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 10000));
  EXPECT_TRUE(page->error().has_value());

  // A reopened page restores the unconfirmed request and resends it unchanged.
  page.reset();
  auto again = importPage();
  EXPECT_TRUE(again->review());
  EXPECT_FALSE(labelText(again.get(), QStringLiteral("tovaro-import-billing")).isEmpty());
  EXPECT_EQ(find(again.get(), QStringLiteral("tovaro-import-start"))->text(), QStringLiteral("Recover original request"));
  click(again.get(), QStringLiteral("tovaro-import-start"));
  ASSERT_TRUE(waitUntil([&] { return again->confirmed(); }));
  std::vector<test::StandInRequest> starts;
  // Status queries go to the same path, so the starts are picked out by their action.
  for (const test::StandInRequest& r : server().requestsTo("POST", QStringLiteral("/api/studio/tovaro-web/import-parse/jobs"))) {
    if (r.json.value("action", Json()) == "start") starts.push_back(r);
  }
  // The unanswered start and its resend. The same id marks both as one request, and the sections
  // must not have changed in between.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].json["requestId"], requestId.toStdString());
  EXPECT_EQ(starts[1].json["action"], "start");
  EXPECT_EQ(starts[1].json["sections"], formA["sections"]);
  // The background mark belongs to the stored record and is not sent with the resend.
  EXPECT_FALSE(starts[1].json.contains("background"));

  // The accepted reply is stored as the confirmed record, without the sections.
  const Json formC = stored();
  // Comparing the whole object proves both that "confirmed" was added and that the sections were
  // dropped.
  EXPECT_EQ(formC, Json::parse(QStringLiteral(R"({"projectId":"%1","version":%2,"model":"%3","requestId":"%4",
                                                 "background":true,"confirmed":true})")
                                   .arg(loaded.id)
                                   .arg(loaded.version)
                                   .arg(jsonToQString(formA["model"]), requestId)
                                   .toStdString()));
  EXPECT_TRUE(again->timerArmed());
}

TEST_F(TovaroImportPageTest, ARunningJobIsCheckedEveryFewSecondsOnlyInTheForeground) {
  auto page = importPage();
  typeSections(*page);
  click(page.get(), QStringLiteral("tovaro-import-next"));
  click(page.get(), QStringLiteral("tovaro-import-start"));
  ASSERT_TRUE(waitUntil([&] { return page->confirmed() && !page->busy(); }));
  ASSERT_TRUE(page->timerArmed());
  EXPECT_EQ(find(page.get(), QStringLiteral("tovaro-import-state"))->text(), QStringLiteral("Processing in the background"));

  // Each check while the job runs arms the next one.
  const std::size_t checks = importBodies("status").size();  // the opening query among them
  // Runs the next check now rather than after the fixture's interval of 4000 ms.
  ASSERT_TRUE(page->fireTimer());
  // Waits for exactly one more status request, and for its reply to have been handled, before the
  // job is read.
  ASSERT_TRUE(waitUntil([&] { return importBodies("status").size() == checks + 1 && !page->busy(); }));
  EXPECT_EQ(page->job().value()["status"], "running");
  EXPECT_TRUE(page->timerArmed());

  // In the background there is no timer; back in front the job is checked at once.
  lifecycle.applyState(Qt::ApplicationInactive);
  EXPECT_FALSE(page->timerArmed());
  lifecycle.applyState(Qt::ApplicationActive);
  // No timer is fired here, so the extra status request comes from the return to the foreground.
  ASSERT_TRUE(waitUntil([&] { return importBodies("status").size() == checks + 2 && !page->busy(); }));
  EXPECT_TRUE(page->timerArmed());
}

TEST_F(TovaroImportPageTest, TheLatestJobIsAdoptedUnlessItWasDismissed) {
  // A job started elsewhere for this project.
  const Json started = test::await(TovaroAuthoringService(*env.api).parseImport(
      org, {{"action", "start"}, {"projectId", loaded.id.toStdString()}, {"requestId", "elsewhere"}, {"version", loaded.version},
            {"model", "m"},
            {"sections", {{"script", "===== 第1集 =====\nA\n===== 第2集 =====\nB"}, {"role", "Lin: hero"}}}}));
  ASSERT_TRUE(started["job"].is_object());

  // Holds the request id of the job the user turned away; a page that finds the same id as the
  // latest job leaves it alone and stores nothing.
  preferences.setString(importKey() + QStringLiteral(":dismissed"), QStringLiteral("elsewhere"));
  auto dismissed = importPage();
  EXPECT_FALSE(dismissed->review());
  EXPECT_FALSE(preferences.contains(importKey()));
  dismissed.reset();

  // With the mark gone, the same job is taken over as a confirmed one: its record is stored and
  // polling starts.
  preferences.remove(importKey() + QStringLiteral(":dismissed"));
  auto adopted = importPage();
  EXPECT_TRUE(adopted->confirmed());
  EXPECT_TRUE(adopted->running());
  EXPECT_EQ(stored()["requestId"], "elsewhere");
  EXPECT_TRUE(adopted->timerArmed());
}

TEST_F(TovaroImportPageTest, FilesAreReadOffTheWindowAndSortedIntoSections) {
  QTemporaryDir folder;
  // Returns the path of the new file. The QFile closes when the lambda ends, so the bytes are on
  // disk before the page reads them.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString first = write(QStringLiteral("one.txt"), "===== 第1集 =====\nOne");
  // One byte over the limit, to be refused.
  const QString big = write(QStringLiteral("huge.txt"), QByteArray(tovaro::kExtractMaxBytes + 1, 'a'));
  const QString second = write(QStringLiteral("two.md"), "===== 第2集 =====\nTwo");
  const QString third = write(QStringLiteral("three.txt"), "===== 第3集 =====\nThree");
  // The oversized file sits between the good ones, to show that its refusal does not stop those
  // after it.
  dialogs.pickNext(QStringList{first, big, second, third});

  auto page = importPage();
  click(page.get(), QStringLiteral("tovaro-import-files"));
  ASSERT_TRUE(waitUntil([&] { return !page->uploading(); }, 10000));
  ASSERT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(page->fileErrors(), QStringList{QStringLiteral("huge.txt · Maximum 10 MB.")});
  // The oversized file is missing here: it was refused before it was sent for extraction.
  EXPECT_EQ(authoring().extractedFiles, (std::vector<QString>{QStringLiteral("one.txt"), QStringLiteral("two.md"),
                                                              QStringLiteral("three.txt")}));
  // The first file fills the empty script section directly. The other two are scripts as well, and
  // since the section now holds text they wait as pending parts instead of overwriting it.
  EXPECT_EQ(page->sectionText(QStringLiteral("script")), QStringLiteral("===== 第1集 =====\nOne"));
  ASSERT_EQ(page->pendingParts().size(), 2);
  EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-pending-name")), QStringLiteral("two.md"));
  EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-pending-count")), QStringLiteral("2 sections to review"));
  EXPECT_EQ(pageToasts.last(), QStringLiteral("File assigned to Script."));
  // The label warns that assigning replaces the text the section already holds.
  EXPECT_EQ(find(page.get(), QStringLiteral("tovaro-import-assign"))->text(), QStringLiteral("Replace and import"));

  // With one part left there is no count line.
  click(page.get(), QStringLiteral("tovaro-import-skip"));
  ASSERT_EQ(page->pendingParts().size(), 1);
  EXPECT_EQ(find<QLabel>(page.get(), QStringLiteral("tovaro-import-pending-count")), nullptr);
  click(page.get(), QStringLiteral("tovaro-import-assign"));
  // Assigning replaces the section, it does not append: nothing of episode 1 is left.
  EXPECT_EQ(page->sectionText(QStringLiteral("script")), QStringLiteral("===== 第3集 =====\nThree"));
  EXPECT_TRUE(page->pendingParts().isEmpty());
}

TEST_F(TovaroImportPageTest, SectionsAreRefusedWhenBlankTooLongOrHoldingTheDelimiter) {
  auto page = importPage();
  const QString refusal = QStringLiteral("FormatException: ") +
                          QString::fromUtf16(u"整季剧本最多 100 万字符，其他资料每类最多 4 万字符，且不能含系统分隔符。 / Invalid import sections.");
  struct Case {
    const char* name;
    QString key;
    QString text;
    bool refused;
  };
  // A role text of 40000 characters passes and one of 40001 does not. The blank case leaves no
  // section with content, and the last two hold characters that no section may contain.
  const Case cases[] = {
      {"all blank", QStringLiteral("role"), QStringLiteral("   "), true},
      {"a section at its limit", QStringLiteral("role"), QString(40000, QLatin1Char('r')), false},
      {"one more", QStringLiteral("role"), QString(40001, QLatin1Char('r')), true},
      {"the delimiter", QStringLiteral("prop"), QStringLiteral("<<<SCRIPT TEXT BLOCK CONTENT>>>"), true},
      {"a NUL", QStringLiteral("scene"), QStringLiteral("a") + QChar(u'\0'), true},
  };
  // One page runs through all the cases, so an accepted section must also clear the error left by
  // the case before.
  for (const Case& c : cases) {
    // Set straight into the sections: the field cuts what is typed at its limit, and a NUL
    // cannot be typed.
    for (const QString& k : TovaroImportPage::sectionKeys()) page->setSectionText(k, QString());
    page->setSectionText(c.key, c.text);
    click(page.get(), QStringLiteral("tovaro-import-next"));
    EXPECT_EQ(page->review(), !c.refused) << c.name;
    EXPECT_EQ(page->error().value_or(QString()), c.refused ? refusal : QString()) << c.name;
    // The Next button belongs to the editing step, so an accepted case has to go back before the
    // following one.
    if (page->review()) click(page.get(), QStringLiteral("tovaro-import-back"));
  }
}

TEST_F(TovaroImportPageTest, AJobNeedingAttentionSavesTheOriginalAndCompletedResults) {
  // Batches are counted from 0, so this makes the second one fail. It is set before the job
  // starts.
  authoring().scriptedBatchStates[1] = QStringLiteral("failed");
  auto page = importPage();
  typeSections(*page);
  click(page.get(), QStringLiteral("tovaro-import-next"));
  click(page.get(), QStringLiteral("tovaro-import-start"));
  ASSERT_TRUE(waitUntil([&] { return page->confirmed() && !page->busy(); }));
  // queued -> running -> batch 0 -> batch 1 (failed) -> needs_attention
  for (int i = 0; i < 3 && page->running(); ++i) {
    ASSERT_TRUE(page->fireTimer());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
  ASSERT_EQ(page->job().value()["status"], "needs_attention");
  // The job now waits for the user, so further polling would bring nothing new.
  EXPECT_FALSE(page->timerArmed());
  EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-attention")),
            QStringLiteral("Asset batches needing attention (1)"));
  EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-episodes")),
            QStringLiteral("Identified 2 scripts (episode 1–2)"));
  // The button's name ends in the batch index, so this one retries the failed batch 1.
  EXPECT_EQ(find(page.get(), QStringLiteral("tovaro-import-retry-1"))->text(),
            QStringLiteral("Retry batch (may incur a charge)"));
  ASSERT_EQ(find(page.get(), QStringLiteral("tovaro-import-save"))->text(),
            QStringLiteral("Save original and completed results"));

  click(page.get(), QStringLiteral("tovaro-import-save"));
  // The page asks to be closed only after the save, so this flag marks the end of the whole step.
  ASSERT_TRUE(waitUntil([&] { return closed; }, 10000));
  EXPECT_EQ(toasts.last(), QStringLiteral("Saved 2 original episode scripts. Some asset batches are unfinished."));
  // The result is in the project, so a reopened page must not offer the import again.
  EXPECT_FALSE(preferences.contains(importKey()));
  const Json& saved = workspace->project.document;
  ASSERT_EQ(saved["episodes"].size(), 2u);
  EXPECT_EQ(saved["episodes"][1]["script"], "Two");
  // The import notes the version its own save created, one above the version the project was
  // loaded with.
  EXPECT_EQ(saved["webDetails"]["lastImport"]["appliedVersion"], loaded.version + 1);
  EXPECT_EQ(workspace->project.version, loaded.version + 1);
  // Batch 0 (the roles of episode 1) finished, so its character is in.
  ASSERT_EQ(saved["characters"].size(), 1u);
  EXPECT_EQ(saved["characters"][0]["name"], "Lin");
}

TEST_F(TovaroImportPageTest, AFailedApplyKeepsTheRecordToSaveAgain) {
  // The co_return is never reached, but it makes the lambda a coroutine: the exception is then
  // kept in the task and thrown where the page awaits it, not at the call.
  auto page = importPage([](Json) -> QCoro::Task<void> {
    throw FormatException(QStringLiteral("Project version changed"));
    co_return;
  });
  typeSection(*page, QStringLiteral("role"), QStringLiteral("Lin: hero"));
  click(page.get(), QStringLiteral("tovaro-import-next"));
  click(page.get(), QStringLiteral("tovaro-import-start"));
  ASSERT_TRUE(waitUntil([&] { return page->confirmed() && !page->busy(); }));
  // Unlike the loops with a fixed count, this one runs until the job has finished.
  while (page->running()) {
    ASSERT_TRUE(page->fireTimer());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
  // Completed: applied at once, which failed; the record stays and the save button offers it again.
  ASSERT_TRUE(waitUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(*page->error(), QStringLiteral("Project version changed"));
  // Keeping the record means the parsed result can be saved later without a new job.
  EXPECT_TRUE(preferences.contains(importKey()));
  EXPECT_EQ(find(page.get(), QStringLiteral("tovaro-import-save"))->text(), QStringLiteral("Continue saving without parsing"));
  EXPECT_FALSE(closed);
}


// Typing across a live language switch, and the checks of a running job, change the page in
// place: no widget is made or deleted, and the field keeps every key, the focus and the caret.
TEST_F(TovaroImportPageTest, TypingALanguageSwitchAndPollsUpdateThePageInPlace) {
  auto window = std::make_unique<QWidget>();
  auto* scope = new AppStringsScope(window.get(), englishStrings);
  auto* layout = new QVBoxLayout(window.get());
  window->resize(800, 1200);
  auto page = importPage();
  // The layout makes the window the page's parent while the unique_ptr still owns the page. The
  // page therefore has to be destroyed before the window, or it would be deleted twice.
  layout->addWidget(page.get());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Done before the counting starts, so widgets made for the open menu are not counted.
  choose(page.get(), QStringLiteral("tovaro-import-section"), QStringLiteral("role"));
  const test::Locate field = test::named(page.get(), QStringLiteral("tovaro-import-text"));
  ASSERT_TRUE(test::settledInView(field)) << test::unfit(field, true).toStdString();
  auto* edit = qobject_cast<QPlainTextEdit*>(field());
  ASSERT_NE(edit, nullptr);
  {
    test::WidgetChurn churn(page.get());
    test::drive::clickAndType(edit, QStringLiteral("Lin is "));
    // Switched between two bursts of typing, so lost keys, focus or caret would show in the checks
    // below.
    scope->setStrings(chineseStrings);
    // The Chinese full stop in the note shows that the new strings have reached the labels.
    ASSERT_TRUE(waitUntil([&] { return labelText(page.get(), QStringLiteral("tovaro-import-files-note")).contains(u'。'); }));
    // Types without clicking the field again, so the text arrives only if the field kept the
    // focus.
    test::drive::type(QStringLiteral("a swordswoman"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Lin is a swordswoman"));
    EXPECT_EQ(test::drive::focused(), edit);
    EXPECT_EQ(edit->textCursor().position(), edit->toPlainText().size());
    EXPECT_EQ(page->sectionText(QStringLiteral("role")), QStringLiteral("Lin is a swordswoman"));
    // "Lin is " has 7 characters and "a swordswoman" 13, which makes 20 of the 40000 allowed.
    EXPECT_EQ(labelText(page.get(), QStringLiteral("tovaro-import-text-count")), QStringLiteral("20/40000"));
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }
  // Back to English, because the state label below is compared with its English text.
  scope->setStrings(englishStrings);
  typeSection(*page, QStringLiteral("script"), QStringLiteral("===== 第1集：Dawn =====\nOne\n\n===== 第2集：Dusk =====\nTwo"));
  click(page.get(), QStringLiteral("tovaro-import-next"));
  click(page.get(), QStringLiteral("tovaro-import-start"));
  ASSERT_TRUE(waitUntil([&] { return page->confirmed() && !page->busy(); }));
  // queued -> running -> batch 0 done: each check moves the job on.
  {
    // A fresh count that covers the polls alone; moving from editing to review and to the job is
    // left out.
    test::WidgetChurn churn(page.get());
    QStringList shown;
    for (int i = 0; i < 2 && page->running(); ++i) {
      ASSERT_TRUE(page->fireTimer());
      ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
      shown << labelText(page.get(), QStringLiteral("tovaro-import-batches"));
    }
    // Two checks must leave the job unfinished, since its completion would change the page and no
    // longer test a plain poll.
    EXPECT_TRUE(page->running());
    EXPECT_EQ(find(page.get(), QStringLiteral("tovaro-import-state"))->text(), QStringLiteral("Processing in the background"));
    // Two entries prove that both checks ran, so the zero counts do not come from a loop that was
    // skipped.
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }
  // Destroys the page while its parent window still exists, which also takes it out of the
  // window's children.
  page.reset();
}

}  // namespace
}  // namespace vorlix
