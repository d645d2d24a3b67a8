// Fast typing into the workspace's text fields: every key lands, the field keeps the focus and
// the caret, and the page makes and deletes no widget meanwhile, also while another episode's
// queued job keeps the page polling.
#include <QLineEdit>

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

}  // namespace
}  // namespace vorlix::test
