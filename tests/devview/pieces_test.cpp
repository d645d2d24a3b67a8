// The AI development view's pieces on their own: the layout rule, the run summary, the
// activity rows, the working mark and the dictation button.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/features/ai_development/development_run_details.h"
#include "app/features/ai_development/development_workspace_controls.h"
#include "app/features/ai_development/development_workspace_layout.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The widths sit on either side of each change: 759 is still narrow with no sidebar, 760 is
// already wide. The sidebar is 224 at both 760 and 974 and 280 at both 1218 and 1600, so it grows
// only between 974 and 1218. The half pixel of tolerance leaves room for a width worked out as a
// fraction.
TEST(DevViewLayoutTest, WidthsAndHeights) {
  struct Case {
    double width;
    bool wide;
    double sidebar;
  } cases[] = {{759, false, 0}, {760, true, 224}, {974, true, 224}, {1218, true, 280}, {1600, true, 280}};
  for (const Case& c : cases) {
    const DevelopmentWorkspaceLayout layout = developmentWorkspaceLayout(c.width, 800, false);
    EXPECT_EQ(layout.wide, c.wide) << c.width;
    EXPECT_NEAR(layout.sidebarWidth, c.sidebar, 0.5) << c.width;
  }
  // The third argument trades space between menu and review. At 1000 by 1000, true gives a menu of
  // 292 and a review of at most 150; false gives no menu and a review of 450.
  DevelopmentWorkspaceLayout tall = developmentWorkspaceLayout(1000, 1000, true);
  EXPECT_LE(tall.menuHeight, 292);
  EXPECT_DOUBLE_EQ(tall.menuHeight, 292);
  EXPECT_LE(tall.reviewHeight, 150);
  EXPECT_LE(tall.composerHeight, 520);
  // The menu bound follows the height: 500 instead of 1000 brings it from 292 down to 142 or less.
  EXPECT_LE(developmentWorkspaceLayout(1000, 500, true).menuHeight, 142);
  EXPECT_DOUBLE_EQ(developmentWorkspaceLayout(1000, 1000, false).menuHeight, 0);
  EXPECT_DOUBLE_EQ(developmentWorkspaceLayout(1000, 1000, false).reviewHeight, 450);
}

// Seeds the elapsed time through restoredSeconds and leaves the stopwatch stopped, so the expected
// texts don't depend on how long the test takes. The turn is shared, so a test can go on changing
// it after a widget has been given it.
DevelopmentTurnPtr turnWith(int seconds, bool done) {
  auto turn = std::make_shared<DevelopmentTurn>();
  turn->restoredSeconds = seconds;
  turn->done = done;
  return turn;
}

TEST(DevViewRunDetailsTest, SummaryTexts) {
  struct Case {
    DevelopmentTurnPtr turn;
    bool running;
    QString english;
    QString chinese;
  };
  // The 5 seconds must not show: being interrupted takes precedence over the time worked.
  auto interrupted = turnWith(5, false);
  interrupted->interrupted = true;
  // Without the steered flag this turn would read "Queued", as the plain turnWith(0, false) row
  // does.
  auto steered = turnWith(0, false);
  steered->steered = true;
  // 59 is the last value written without minutes; 65 becomes 1m 5s. The gateway and model names
  // follow the usual time text.
  auto gateway = turnWith(59, true);
  gateway->gatewayModel = QStringLiteral("GPT X");
  const Case cases[] = {
      {turnWith(65, true), false, QStringLiteral("Worked for 1m 5s"), QStringLiteral("用时 1 分钟 5 秒")},
      {turnWith(59, true), false, QStringLiteral("Worked for 59s"), QStringLiteral("用时 59 秒")},
      {interrupted, false, QStringLiteral("Interrupted"), QStringLiteral("已中断")},
      {steered, false, QStringLiteral("Added to the running task"), QStringLiteral("已加入当前任务")},
      {turnWith(0, false), false, QStringLiteral("Queued"), QStringLiteral("排队中")},
      {turnWith(0, false), true, QStringLiteral("Preparing to run"), QStringLiteral("准备执行")},
      {gateway, false, QStringLiteral("Worked for 59s · Vorlix Gateway · GPT X"),
       QStringLiteral("用时 59 秒 · Vorlix 网关 · GPT X")},
  };
  // The last argument picks Chinese. The running flag comes from the caller, not from the turn:
  // the same unstarted turn is "Queued" with false and "Preparing to run" with true.
  for (const Case& c : cases) {
    EXPECT_EQ(runSummaryText(*c.turn, c.running, false), c.english);
    EXPECT_EQ(runSummaryText(*c.turn, c.running, true), c.chinese);
  }
  auto thinking = turnWith(0, false);
  // A started stopwatch is what moves a running turn from "Preparing to run" to "Thinking", even
  // at zero seconds.
  thinking->startStopwatch();
  EXPECT_EQ(runSummaryText(*thinking, true, false), QStringLiteral("Thinking"));
}

TEST(DevViewRunDetailsTest, RunningTurnTicksAndPlainSummaryWithoutActivity) {
  auto turn = turnWith(3, false);
  DevelopmentRunDetails plain(turn, {});
  // With no activity recorded there is nothing to unfold, so the summary is plain text without a
  // toggle.
  plain.refresh(false);
  EXPECT_FALSE(plain.hasToggle());
  EXPECT_EQ(plain.summaryText(), QStringLiteral("Queued"));
  plain.refresh(true);
  EXPECT_EQ(plain.summaryText(), QStringLiteral("Preparing to run"));

  // Time continues from the 3 restored seconds, so the summary starts at 3s and not at 0s.
  turn->startStopwatch();
  DevelopmentActivity command;
  // The order is the key by which the row is looked up later, with activityRow(1).
  command.order = 1;
  command.kind = DevelopmentActivityKind::command;
  command.title = QStringLiteral("npm test");
  command.running = true;
  turn->record(command);
  int changes = 0;
  DevelopmentRunDetails details(turn, [&] { ++changes; });
  details.resize(400, 300);
  details.show();
  details.refresh(true);
  EXPECT_TRUE(details.hasToggle());
  EXPECT_EQ(details.summaryText(), QStringLiteral("Thinking · Elapsed 3s"));
  // There is no refresh between the two texts, so the widget has to advance the time by itself
  // while the turn runs.
  ASSERT_TRUE(test::waitUntil([&] { return details.summaryText() == QStringLiteral("Thinking · Elapsed 4s"); }));
  // While folded, the running command's title stands in for the rows. isHidden() asks whether the
  // button itself was hidden, whatever the state of its parents.
  EXPECT_FALSE(details.commandButton()->isHidden());
  EXPECT_EQ(details.commandButton()->text(), QStringLiteral("npm test"));
  // Unfolding is stored in the turn, not in the widget, and is reported once through the callback.
  // The command button then gives way to the activity row.
  test::drive::click(details.commandButton());
  EXPECT_TRUE(turn->detailsExpanded);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(details.commandButton()->isHidden());
  ASSERT_NE(details.activityRow(1), nullptr);
  test::drive::click(details.summaryButton());
  EXPECT_FALSE(turn->detailsExpanded);
}

// Running is judged before failed: a command with both flags set is still "Running". File rows
// ignore both flags, so an edit in progress reads "Edited" and a failed removal reads "Removed".
// Messages and diagnostics have no prefix.
TEST(DevViewActivityTest, PrefixesByKindAndState) {
  struct Case {
    DevelopmentActivityKind kind;
    bool running;
    bool failed;
    QString english;
    QString chinese;
  } cases[] = {
      {DevelopmentActivityKind::command, true, true, QStringLiteral("Running"), QStringLiteral("正在运行")},
      {DevelopmentActivityKind::command, false, true, QStringLiteral("Command failed"), QStringLiteral("命令失败")},
      {DevelopmentActivityKind::command, false, false, QStringLiteral("Ran"), QStringLiteral("已运行")},
      {DevelopmentActivityKind::tool, true, false, QStringLiteral("Calling"), QStringLiteral("正在调用")},
      {DevelopmentActivityKind::tool, false, true, QStringLiteral("Call failed"), QStringLiteral("调用失败")},
      {DevelopmentActivityKind::tool, false, false, QStringLiteral("Called"), QStringLiteral("已调用")},
      {DevelopmentActivityKind::fileAdded, false, false, QStringLiteral("Created"), QStringLiteral("已创建")},
      {DevelopmentActivityKind::fileEdited, true, false, QStringLiteral("Edited"), QStringLiteral("已编辑")},
      {DevelopmentActivityKind::fileRemoved, false, true, QStringLiteral("Removed"), QStringLiteral("已删除")},
      {DevelopmentActivityKind::message, false, false, QString(), QString()},
      {DevelopmentActivityKind::diagnostic, false, true, QString(), QString()},
  };
  for (const Case& c : cases) {
    DevelopmentActivity activity;
    activity.kind = c.kind;
    activity.title = QStringLiteral("T");
    activity.running = c.running;
    activity.failed = c.failed;
    const ActivityPresentation en = activityPresentation(activity, false);
    EXPECT_EQ(en.prefix, c.english);
    EXPECT_EQ(activityPresentation(activity, true).prefix, c.chinese);
    // An empty prefix must not leave a leading space: a message gives "T", a finished command "Ran
    // T".
    EXPECT_EQ(en.line, c.english.isEmpty() ? QStringLiteral("T") : c.english + QStringLiteral(" T"));
    EXPECT_NE(en.glyph, 0u);
    EXPECT_EQ(en.monospace, c.kind == DevelopmentActivityKind::command);
  }
}

TEST(DevViewActivityTest, LongMessageUnfoldsAndFoldingFollowsTheOrder) {
  auto turn = turnWith(0, false);
  // Set before the widget is built, so the rows are there after the first refresh without a click.
  turn->detailsExpanded = true;
  DevelopmentActivity message;
  message.order = 7;
  message.kind = DevelopmentActivityKind::message;
  // 200 times 5 characters makes 1000, far more than one line of a 400 pixel widget can hold, so
  // the line has to be shortened.
  message.title = QString(QStringLiteral("word ")).repeated(200);
  turn->record(message);
  DevelopmentRunDetails details(turn, {});
  details.resize(400, 300);
  details.show();
  details.refresh(false);
  DevelopmentActivityRow* row = details.activityRow(7);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isUnfoldable());
  EXPECT_FALSE(row->isUnfolded());
  // The shortened text depends on the line's width, so the ellipsis (0x2026) is checked only after
  // layout has had a chance to give it one.
  test::waitUntil([&] { return row->line()->width() > 0; });
  EXPECT_TRUE(row->line()->shownText().endsWith(QChar(0x2026)));
  EXPECT_TRUE(row->unfoldedText()->isHidden());
  ASSERT_TRUE(test::waitUntil([&] { return row->foldButton()->isVisible(); }));
  test::drive::click(row->foldButton());
  EXPECT_TRUE(row->isUnfolded());
  EXPECT_EQ(row->unfoldedText()->text(), message.title);
  EXPECT_FALSE(row->unfoldedText()->isHidden());

  // The running row is replaced under its order: same row, still unfolded.
  message.title = QStringLiteral("final words");
  turn->record(message);
  details.refresh(false);
  // Comparing pointers shows that the row was updated in place. It also stays unfolded although
  // the new text is short enough for one line.
  EXPECT_EQ(details.activityRow(7), row);
  EXPECT_TRUE(row->isUnfolded());
  EXPECT_EQ(row->unfoldedText()->text(), QStringLiteral("final words"));
}

TEST(DevViewIndicatorTest, FramesAdvanceUnlessMotionIsReduced) {
  QWidget host;
  ReducedMotion motion(false);
  // The setting is attached to the host before the indicator is made. The indicator is never
  // handed it directly, yet must follow the override made further down.
  motion.provide(&host);
  auto* indicator = new WorkspaceLoadingIndicator(&host, std::chrono::milliseconds(5));
  EXPECT_EQ(indicator->accessibleName(), QStringLiteral("Working"));
  EXPECT_EQ(indicator->text(), QStringLiteral("..."));
  // The dots count down with the frame: 0 is "...", 1 is "..", 2 is ".", then it wraps to 0. The 5
  // ms step keeps a full round short.
  ASSERT_TRUE(test::waitUntil([&] { return indicator->frame() == 1; }));
  EXPECT_EQ(indicator->text(), QStringLiteral(".."));
  ASSERT_TRUE(test::waitUntil([&] { return indicator->frame() == 2; }));
  EXPECT_EQ(indicator->text(), QStringLiteral("."));
  ASSERT_TRUE(test::waitUntil([&] { return indicator->frame() == 0; }));

  motion.setOverride(true);
  EXPECT_TRUE(indicator->isArcFixed());
  // 40 ms would be eight steps at 5 ms each, so a timer still running would show up as a changed
  // frame.
  test::pumpEvents(40);
  EXPECT_EQ(indicator->frame(), 0);
  EXPECT_EQ(indicator->text(), QStringLiteral("..."));
}

// Plays the speech service without any audio. listen() only stores the callback and returns, and
// the test then speaks by calling result itself. stop() counts calls but keeps the callback, which
// lets a test deliver a result after dictation has ended.
class ScriptedRecognizer : public SpeechRecognizer {
 public:
  // Read at each initialize(), so a test can change it between two attempts.
  bool available = true;
  int stops = 0;
  ResultCallback result;
  QCoro::Task<bool> initialize(SpeechInitOptions) override { co_return available; }
  void setStatusListener(StatusListener) override {}
  void setErrorListener(ErrorListener) override {}
  QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions) override {
    result = std::move(onResult);
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++stops;
    co_return;
  }
};

// The dictation button beside its draft in a shown window, so the test presses it as a person does.
struct VoiceWindow {
  // The recognizer and the failure counter are held by reference, so the caller must declare them
  // before this window and keep them alive as long as it.
  VoiceWindow(const QString& text, SpeechRecognizer& speech, int& failures) {
    auto* layout = new QVBoxLayout(&window);
    draft = new QPlainTextEdit(text);
    button = new DevelopmentVoiceButton(draft, QStringLiteral("Voice input"), QStringLiteral("Stop voice input"),
                                        [&failures] { ++failures; }, speech);
    // Adding the widgets to the layout makes them children of the window, which deletes them; the
    // draft and button pointers own nothing.
    layout->addWidget(draft);
    layout->addWidget(button);
    window.resize(480, 320);
    window.show();
    window.activateWindow();
    (void)QTest::qWaitForWindowExposed(&window);
  }

  QWidget window;
  QPlainTextEdit* draft = nullptr;
  DevelopmentVoiceButton* button = nullptr;
};

// Each result replaces the one before it and is trimmed: "hello" and then " hello world " leave
// "hello world" once. After "abc   " the trailing spaces shrink to a single one, while an empty
// draft gets no leading space.
TEST(DevViewVoiceTest, DictationReplacesTheWordsAfterTheDraft) {
  struct Case {
    QString draft;
    QString expected;
  } cases[] = {{QString(), QStringLiteral("hello world")}, {QStringLiteral("abc   "), QStringLiteral("abc hello world")}};
  for (const Case& c : cases) {
    ScriptedRecognizer speech;
    int failures = 0;
    VoiceWindow shown(c.draft, speech, failures);
    QPlainTextEdit& draft = *shown.draft;
    DevelopmentVoiceButton& button = *shown.button;
    test::drive::click(&button);
    EXPECT_TRUE(button.isActive());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Stop voice input"));
    // The button turns active before listening has begun, so the callback must be awaited; calling
    // it while empty would fail.
    ASSERT_TRUE(test::waitUntil([&] { return static_cast<bool>(speech.result); }));
    speech.result(QStringLiteral("hello"));
    speech.result(QStringLiteral(" hello world "));
    EXPECT_EQ(draft.toPlainText(), c.expected);
    // The cursor follows to the end of the text: 11 for the empty draft, 15 for the one starting
    // with "abc".
    EXPECT_EQ(draft.textCursor().position(), c.expected.size());
    test::drive::click(&button);
    EXPECT_FALSE(button.isActive());
    ASSERT_TRUE(test::waitUntil([&] { return speech.stops == 1; }));
    // The stored callback still works after the stop, but what it brings must no longer reach the
    // draft.
    speech.result(QStringLiteral("late"));
    EXPECT_EQ(draft.toPlainText(), c.expected);
    EXPECT_EQ(failures, 0);
  }
}

TEST(DevViewVoiceTest, UnavailableRecognitionEndsIdleWithTheFailure) {
  ScriptedRecognizer speech;
  speech.available = false;
  int failures = 0;
  VoiceWindow shown(QString(), speech, failures);
  DevelopmentVoiceButton& button = *shown.button;
  test::drive::click(&button);
  // The failure is reported after the click has returned, so it is awaited before the idle state
  // is checked.
  ASSERT_TRUE(test::waitUntil([&] { return failures == 1; }));
  EXPECT_FALSE(button.isActive());
  EXPECT_EQ(button.toolTip(), QStringLiteral("Voice input"));

  // Disabling a running dictation stops it.
  speech.available = true;
  // A failed start leaves the button usable: the second click asks the recognizer again, which now
  // accepts.
  test::drive::click(&button);
  ASSERT_TRUE(test::waitUntil([&] { return static_cast<bool>(speech.result); }));
  // The button goes idle at once, while the recognizer's stop is awaited, as it may come later.
  button.setEnabled(false);
  EXPECT_FALSE(button.isActive());
  ASSERT_TRUE(test::waitUntil([&] { return speech.stops == 1; }));
}

}  // namespace
}  // namespace vorlix
