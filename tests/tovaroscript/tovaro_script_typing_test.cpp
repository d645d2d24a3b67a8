// Fast typing into the workspace's text fields: every key lands, the field keeps the focus and
// the caret, and the page makes and deletes no widget meanwhile, also while another episode's
// queued job keeps the page polling.
#include <QLineEdit>

#include "app/features/studio/desktop/tovaro_desktop_workspace.h"

#include "tests/support/widget_churn.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

class TovaroScriptTypingTest : public TovaroScriptScreenTest {
 protected:
  // Two episodes; the second is current, with one shot; the first has a queued video job, so
  // the page polls while the second is edited.
  TovaroProject pollingProject() {
    StandInJson shots = StandInJson::array({shotRow(1, "Dock")});
    StandInJson doc = document(shots);
    doc["script"] = "Dawn.";
    doc["episodeNumber"] = 2;
    doc["episodes"] = StandInJson::array(
        {{{"number", 1}, {"title", "Arrival"}, {"script", "Night falls."}, {"stage", 0},
          {"shots", StandInJson::array()}, {"style", "cel-anime"}},
         {{"number", 2}, {"title", "Tide"}, {"script", "Dawn."}, {"stage", 0}, {"shots", shots},
          {"style", "cel-anime"}}});
    const TovaroProject project = addProject(doc);
    queued = &studioOrg().addJob(serverProject(project.id), {{"kind", "video"}, {"episodeNumber", 1}});
    return project;
  }

  StandInJson* queued = nullptr;
};

const QString kTyped = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ klmnopqrst 9876543210 KLMNOPQ");

struct Target {
  const char* name;
  int stage;        // the navigation entry opened
  const char* key;  // the field
  // Where the draft keeps the field's text.
  std::function<Json(const Json& draft)> draftValue;
};

QString textOf(QWidget* field) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->toPlainText();
  return static_cast<QLineEdit*>(field)->text();
}

int caretOf(QWidget* field) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->textCursor().position();
  return static_cast<QLineEdit*>(field)->cursorPosition();
}

TEST_F(TovaroScriptTypingTest, SixtyKeysLandWithoutAPauseAndWhilePollsArrive) {
  ASSERT_EQ(kTyped.size(), 60);
  const Target targets[] = {
      {"script", 0, "tovaro-script", [](const Json& draft) { return draft["script"]; }},
      {"episode title", 0, "tovaro-episode-title", [](const Json& draft) { return draft["episodes"][1]["title"]; }},
      {"shot prompt", 2, "tovaro-shot-1-prompt", [](const Json& draft) { return draft["shots"][0]["prompt"]; }}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const TovaroProject loaded = pollingProject();
    showPage(loaded);
    ASSERT_TRUE(state().pollArmed()) << "the other episode's job keeps the page polling";
    click(QStringLiteral("tovaro-nav-stage-") + QString::number(target.stage));
    QWidget* field = waitFor(QString::fromLatin1(target.key));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled()) << "a job of another episode leaves this one editable";
    typeAtEnd(field, QString());
    ASSERT_EQ(drive::focused(), field);
    // Emptied first: twice sixty keys fill the titles' 120 characters exactly.
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    const QString before = textOf(field);
    ASSERT_TRUE(before.isEmpty());

    // Without a pause.
    {
      WidgetChurn churn(page);
      drive::type(kTyped);
      EXPECT_EQ(textOf(field), before + kTyped);
      EXPECT_EQ(drive::focused(), field);
      EXPECT_EQ(caretOf(field), (before + kTyped).size());
      EXPECT_EQ(churn.made, 0);
      EXPECT_EQ(churn.deleted, 0);
    }

    // Again while polls bring the other episode's progress: a key or three go in while each
    // refresh is in flight, the rest after it ended.
    const QString middle = textOf(field);
    {
      WidgetChurn churn(page);
      for (int chunk = 0; chunk < 6; ++chunk) {
        (*queued)["result"] = {{"progress", chunk * 15}};
        (*queued)["status"] = chunk < 3 ? "queued" : "running";
        ASSERT_TRUE(state().firePoll());
        ASSERT_TRUE(state().loading);
        drive::type(kTyped.mid(chunk * 10, 3));
        drive::waitUntil([&] { return !state().loading; }, QStringLiteral("the poll ends"));
        drive::type(kTyped.mid(chunk * 10 + 3, 7));
        EXPECT_EQ(drive::focused(), field) << "chunk " << chunk;
      }
      EXPECT_EQ(textOf(field), middle + kTyped);
      EXPECT_EQ(caretOf(field), (middle + kTyped).size());
      EXPECT_EQ(churn.made, 0);
      EXPECT_EQ(churn.deleted, 0);
    }
    EXPECT_EQ(target.draftValue(state().draft), jsonString(middle + kTyped));
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("tovaro-save"))->isEnabled());
    TearDown();
  }
}

// A job of another episode runs while a field of the section is typed into: each progress tick,
// the step from queued to running and, for the script, the job's end with the credits it took
// reach the page by polls. The section shows the new credits in place and makes or deletes no
// widget, and every key lands in the field, which keeps the focus and the caret.
TEST_F(TovaroScriptTypingTest, AnotherEpisodesJobProgressingLeavesTheSectionInPlace) {
  struct Case {
    const char* name;
    int stage;
    const char* key;
    StandInJson job;  // of episode 1, queued
    bool finishes;    // the last poll brings it succeeded, with fewer credits
  };
  const Case cases[] = {
      {"script, a video that ends", 0, "tovaro-script", {{"kind", "video"}, {"episodeNumber", 1}}, true},
      {"episode title, a video that ends", 0, "tovaro-episode-title", {{"kind", "video"}, {"episodeNumber", 1}}, true},
      {"shot prompt, a look of the cast", 2, "tovaro-shot-1-prompt",
       {{"kind", "image"}, {"episodeNumber", 1}, {"characterId", "char-1"}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInJson shots = StandInJson::array({shotRow(1, "Dock")});
    StandInJson doc = document(shots);
    doc["script"] = "Dawn.";
    doc["episodeNumber"] = 2;
    doc["episodes"] = StandInJson::array(
        {{{"number", 1}, {"title", "Arrival"}, {"script", "Night falls."}, {"stage", 0},
          {"shots", StandInJson::array()}, {"style", "cel-anime"}},
         {{"number", 2}, {"title", "Tide"}, {"script", "Dawn."}, {"stage", 0}, {"shots", shots},
          {"style", "cel-anime"}}});
    const TovaroProject loaded = addProject(doc);
    StandInJson* job = &studioOrg().addJob(serverProject(loaded.id), c.job);
    studioOrg().session["credits"] = {{"perUsd", 100}, {"included", 500}, {"wallet", 1250}};
    showPage(loaded);
    ASSERT_TRUE(state().pollArmed());
    click(QStringLiteral("tovaro-nav-stage-") + QString::number(c.stage));
    QWidget* field = waitFor(QString::fromLatin1(c.key));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled());
    typeAtEnd(field, QString());
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    auto* credits = find<QLabel>(QStringLiteral("tovaro-credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->text(), QStringLiteral("Credits: 1750.00"));

    WidgetChurn churn(page);
    const int ticks = 5;
    for (int tick = 0; tick < ticks; ++tick) {
      const bool last = c.finishes && tick == ticks - 1;
      (*job)["status"] = last ? "succeeded" : tick < 2 ? "queued" : "running";
      (*job)["result"] = last ? StandInJson{{"url", "/media/done.mp4"}} : StandInJson{{"progress", tick * 20}};
      if (last) studioOrg().session["credits"] = {{"perUsd", 100}, {"included", 12.5}};
      ASSERT_TRUE(state().firePoll()) << "tick " << tick;
      ASSERT_TRUE(state().loading);
      drive::type(kTyped.mid(tick * 12, 4));
      drive::waitUntil([&] { return !state().loading; }, QStringLiteral("the poll ends"));
      drive::type(kTyped.mid(tick * 12 + 4, 8));
      EXPECT_EQ(drive::focused(), field) << "tick " << tick;
    }
    EXPECT_EQ(textOf(field), kTyped);
    EXPECT_EQ(caretOf(field), kTyped.size());
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-credits")), credits) << "the same label";
    if (c.finishes) {
      EXPECT_EQ(credits->text(), QStringLiteral("Credits: 12.50"));
      EXPECT_FALSE(state().pollArmed()) << "nothing runs any more";
    }
    TearDown();
  }
}

// While a field of the script stage is typed into, a save the person asked for completes (the
// busy flag on and off, the project coming back), a job of this episode changes its status by
// polls (and its success reloads the project) and a job of this episode locks the episode and
// frees it again. The stage makes and deletes no widget; every key typed lands, also those typed
// while the save is out, and the field keeps the focus and the caret throughout, except while the
// lock holds it disabled, when it keeps its text and caret. (The project title is shared by
// every episode, so the other episode's running job keeps it locked here.)
TEST_F(TovaroScriptTypingTest, SavesBusyFlagsAndThisEpisodesJobsLeaveTheStageInPlace) {
  const Target targets[] = {
      {"script", 0, "tovaro-script", [](const Json& draft) { return draft["script"]; }},
      {"episode title", 0, "tovaro-episode-title", [](const Json& draft) { return draft["episodes"][1]["title"]; }}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const TovaroProject loaded = pollingProject();
    // A request of this episode whose outcome the server does not know yet: it locks nothing.
    StandInJson* mine = &studioOrg().addJob(serverProject(loaded.id),
                                            {{"kind", "image"}, {"episodeNumber", 2}, {"status", "uncertain"}});
    showPage(loaded, target.stage);
    ASSERT_TRUE(state().pollArmed());
    QWidget* field = waitFor(QString::fromLatin1(target.key));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled());
    typeAtEnd(field, QString());
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    QString typed;
    const auto type = [&](int count) {
      const QString chunk = kTyped.mid(typed.size() % kTyped.size(), count);
      drive::type(chunk);
      typed += chunk;
    };

    WidgetChurn churn(page);
    // 1. A save the person asked for, slowed so keys go in while it is out.
    type(10);
    server().injectFault("PUT", web(loaded.id), StandInFault::delay(400, 1));
    const int saves = server().countOf("PUT", web(loaded.id));
    drive::keys(QStringLiteral("Ctrl+S"));
    ASSERT_TRUE(state().busy) << "the save runs";
    type(10);
    EXPECT_EQ(drive::focused(), field) << "while saving";
    EXPECT_TRUE(field->isEnabled()) << "while saving";
    drive::waitUntil([&] { return !state().busy; }, QStringLiteral("the save ends"));
    EXPECT_EQ(server().countOf("PUT", web(loaded.id)), saves + 1);
    type(5);
    EXPECT_EQ(textOf(field), typed);
    EXPECT_EQ(target.draftValue(state().draft), jsonString(typed)) << "the keys typed during the save stay";
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("tovaro-save"))->isEnabled()) << "and are still to save";

    // 2. This episode's request turns out to have succeeded: the poll brings it, and the
    // project and session are loaded again; keys go in while the poll is out.
    (*mine)["status"] = "succeeded";
    (*mine)["result"] = {{"url", "/media/still.png"}};
    ASSERT_TRUE(state().firePoll());
    ASSERT_TRUE(state().loading);
    type(4);
    drive::waitUntil([&] { return !state().loading; }, QStringLiteral("the poll ends"));
    type(6);
    EXPECT_EQ(drive::focused(), field) << "after this episode's job changed";
    EXPECT_EQ(textOf(field), typed);
    EXPECT_EQ(caretOf(field), typed.size());

    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);

    // 3. A job of this episode locks it, runs and ends: the field is disabled and enabled again
    // in place, with its text and caret, and takes the keys again once clicked back into. The
    // messages above the deck list the job while it locks; the deck keeps every widget.
    QWidget* deck = field;
    while (deck && !qobject_cast<TovaroDesktopWorkflow*>(deck)) deck = deck->parentWidget();
    ASSERT_NE(deck, nullptr);
    WidgetChurn deckChurn(deck);
    StandInJson* locking = &studioOrg().addJob(serverProject(loaded.id), {{"kind", "video"}, {"episodeNumber", 2}});
    const char* steps[] = {"queued", "running", "succeeded"};
    for (const char* status : steps) {
      (*locking)["status"] = status;
      if (QByteArray(status) == "succeeded") (*locking)["result"] = {{"url", "/media/clip.mp4"}};
      ASSERT_TRUE(state().firePoll()) << status;
      drive::waitUntil([&] { return !state().loading; }, QStringLiteral("the poll ends"));
      EXPECT_EQ(find(QString::fromLatin1(target.key)), field) << status;
      EXPECT_EQ(field->isEnabled(), QByteArray(status) == "succeeded") << status;
      EXPECT_EQ(textOf(field), typed) << status;
      EXPECT_EQ(caretOf(field), typed.size()) << status;
    }
    typeAtEnd(field, QString());
    type(5);
    EXPECT_EQ(textOf(field), typed);
    EXPECT_EQ(caretOf(field), typed.size());
    EXPECT_EQ(drive::focused(), field);
    EXPECT_EQ(target.draftValue(state().draft), jsonString(typed));
    EXPECT_EQ(deckChurn.made, 0);
    EXPECT_EQ(deckChurn.deleted, 0);
    TearDown();
  }
}

}  // namespace
}  // namespace vorlix::test
