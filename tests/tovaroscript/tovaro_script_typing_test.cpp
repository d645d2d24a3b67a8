// Fast typing into the workspace's text fields: every key lands, the field keeps the focus and
// the caret, and the page makes and deletes no widget meanwhile, also while another episode's
// queued job keeps the page polling.
#include <QChildEvent>
#include <QLineEdit>

#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

// Counts the widgets made inside `root` (or moved into it) and those of it deleted.
class WidgetChurn : public QObject {
 public:
  explicit WidgetChurn(QWidget* root) : root_(root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
      QObject::connect(w, &QObject::destroyed, this, [this] { ++deleted; });
    }
    qApp->installEventFilter(this);
  }
  ~WidgetChurn() override { qApp->removeEventFilter(this); }

  int made = 0;
  int deleted = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ChildAdded || !watched->isWidgetType()) return false;
    QObject* child = static_cast<QChildEvent*>(event)->child();
    auto* parent = static_cast<QWidget*>(watched);
    if (child->isWidgetType() && root_ && (parent == root_ || root_->isAncestorOf(parent))) ++made;
    return false;
  }

 private:
  QPointer<QWidget> root_;
};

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

}  // namespace
}  // namespace vorlix::test
