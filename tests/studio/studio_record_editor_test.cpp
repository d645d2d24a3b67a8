/*
 * Drives the studio's record editor through real widgets: it opens the dialog over a window,
 * types, clicks and compares the JSON that comes back. The fixture keeps the editor's pending task
 * between opening and closing, so a test opens first, acts on widgets found by object name, and
 * then takes the result once. A save with valid fields ends the task with the edited record; a
 * cancel or a press outside ends it with nothing, and a refused save leaves the dialog open. Small
 * builders make the field descriptions the cases share.
 */
#include "app/features/studio/studio_record_editor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "app/core/json/json.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

// Both labels contain the key, so a test can tell which language was chosen and for which field.
// One line gives a QLineEdit, found with line(); more lines give a QPlainTextEdit, found with
// block().
StudioEditField textField(const char* key, int lines = 1) {
  StudioEditField f;
  f.key = QString::fromLatin1(key);
  f.zhLabel = QStringLiteral("中文") + f.key;
  f.enLabel = QStringLiteral("Label ") + f.key;
  f.lines = lines;
  return f;
}

// Stays a single-line field; the flag changes how its text is checked and stored.
StudioEditField numericField(const char* key) {
  StudioEditField f = textField(key);
  f.numeric = true;
  return f;
}

// Uses three lines because list items are typed one per line, so its widget is found with block().
StudioEditField listField(const char* key) {
  StudioEditField f = textField(key, 3);
  f.list = true;
  return f;
}

// The order of the choices matters: the first one is selected when the record has no value for the
// key.
StudioEditField choiceField(const char* key, QStringList choices) {
  StudioEditField f = textField(key);
  f.choices = std::move(choices);
  return f;
}

// The editor as a person meets it: opened over a window, typed into, saved or cancelled.
class RecordEditorTest : public ::testing::Test {
 protected:
  // Starts the editor without waiting for it to finish; the task is kept for result(). Calling it
  // again replaces the old task, so the earlier dialog should be closed and its result taken
  // first. A failed ASSERT returns from here but not from the calling test.
  void open(QList<StudioEditField> fields, const Json& record, QList<StudioEditRows> rows = {}) {
    shown.emplace(showStudioRecordEditor(ui.home, std::move(fields), record, QStringLiteral("Edit"), std::move(rows)));
    editor = ui.navigator->currentRoute()->entry()->findChild<QWidget*>(QStringLiteral("studio-record-editor"));
    ASSERT_NE(editor, nullptr);
  }

  // Searches the editor's whole widget tree and gives null when no widget has both the name and
  // the type T.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return editor->findChild<T*>(name);
  }

  QLineEdit* line(const QString& key) const { return find<QLineEdit>(QStringLiteral("studio-edit-") + key); }
  QPlainTextEdit* block(const QString& key) const { return find<QPlainTextEdit>(QStringLiteral("studio-edit-") + key); }
  // Gives an empty text when the label is missing or hidden, so an error that is no longer shown
  // counts as no error.
  QString error(const QString& identity) const {
    QLabel* label = find<QLabel>(identity + QStringLiteral("-error"));
    return label && label->isVisible() ? label->text() : QString();
  }

  // Scrolls first, because the button must be in view for a mouse click to land on it.
  void click(const QString& name) {
    auto* button = find<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    test::drive::scrollIntoView(button);
    test::drive::click(button);
  }

  static void retype(QLineEdit* edit, const QString& text) {
    test::drive::scrollIntoView(edit);
    test::drive::replaceText(edit, text);
  }

  // Types lines with Return between them.
  static void typeLines(QPlainTextEdit* edit, const QStringList& lines) {
    test::drive::scrollIntoView(edit);
    test::drive::clickAndType(edit, lines.join(QLatin1Char('\n')));
  }

  // Meant for forms that pass their checks: a refused save keeps the dialog open, and the task
  // awaited here would not finish.
  std::optional<Json> save() {
    click(QStringLiteral("studio-edit-save"));
    return result();
  }
  // Moves the task out, so it can be called once per open().
  std::optional<Json> result() { return test::await(std::move(*shown)); }
  // Asks whether the editor still sits under the current route, and copes with there being no
  // route at all.
  bool isOpen() const { return ui.navigator->currentRoute() && ui.navigator->currentRoute()->entry()->isAncestorOf(editor); }

  // Declared before the task on purpose: members are destroyed in reverse order, so the task goes
  // before the window it was opened over.
  test::UiTestWindow ui;
  std::optional<QCoro::Task<std::optional<Json>>> shown;
  QWidget* editor = nullptr;
};

// ---- numbers -----------------------------------------------------------------------------------

struct NumberCase {
  const char* name;
  const char* typed;
  const char* stored;  // nullptr: refused
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RecordEditorNumberTest : public RecordEditorTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(RecordEditorNumberTest, StoresNonNegativeNumbersOnly) {
  const NumberCase& c = GetParam();
  // Starting from an empty object means the saved JSON holds this one key and can be compared
  // whole.
  open({numericField("seconds")}, Json::object());
  retype(line(QStringLiteral("seconds")), QString::fromUtf8(c.typed));
  click(QStringLiteral("studio-edit-save"));
  if (!c.stored) {
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(error(QStringLiteral("studio-edit-seconds")), QStringLiteral("Enter a non-negative number"));
    // The refused save left the task pending, so the dialog is cancelled to end it before the test
    // returns.
    click(QStringLiteral("studio-edit-cancel"));
    EXPECT_EQ(result(), std::nullopt);
    return;
  }
  const std::optional<Json> saved = result();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(encodeJson(*saved), QString::fromUtf8(c.stored));
}

// 12 must stay an integer in the JSON and not become 12.0. Zero is the lowest value accepted.
// Blank is refused although the field is not marked as required, and so is Infinity, which JSON
// cannot express.
INSTANTIATE_TEST_SUITE_P(Rules, RecordEditorNumberTest,
                         ::testing::Values(NumberCase{"integer", "12", R"({"seconds":12})"},
                                           NumberCase{"fraction", "1.5", R"({"seconds":1.5})"},
                                           NumberCase{"zero", "0", R"({"seconds":0})"},
                                           NumberCase{"negative", "-1", nullptr}, NumberCase{"word", "abc", nullptr},
                                           NumberCase{"blank", "", nullptr}, NumberCase{"infinity", "Infinity", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- texts and lists --------------------------------------------------------------------------------

TEST_F(RecordEditorTest, ListsSplitByLineAndTextsStayAsTyped) {
  StudioEditField title = textField("title");
  title.required = true;
  // The record lacks title and tags, holds a number under a text field, and has one key that no
  // field describes.
  open({title, listField("tags"), textField("code"), listField("moods")},
       Json({{"code", 12}, {"moods", {"calm", "warm"}}, {"untouched", {{"deep", true}}}}));
  EXPECT_EQ(line(QStringLiteral("code"))->text(), QStringLiteral("12"));
  EXPECT_EQ(block(QStringLiteral("moods"))->toPlainText(), QStringLiteral("calm\nwarm"));

  // Spaces alone do not satisfy a required field, yet the later " Hi " is saved with its spaces:
  // trimming is for the check, not for the stored text.
  retype(line(QStringLiteral("title")), QStringLiteral("   "));
  click(QStringLiteral("studio-edit-save"));
  EXPECT_EQ(error(QStringLiteral("studio-edit-title")), QStringLiteral("This field is required"));
  EXPECT_TRUE(isOpen());

  retype(line(QStringLiteral("title")), QStringLiteral(" Hi "));
  // The three lines "a", "" and " b " become ["a","b"]: lists drop blank lines and trim their
  // items, unlike plain texts.
  typeLines(block(QStringLiteral("tags")), {QStringLiteral("a"), QString(), QStringLiteral(" b ")});
  const std::optional<Json> saved = save();
  ASSERT_TRUE(saved.has_value());
  // Keys already in the record keep their places, and new ones follow in field order. The number
  // 12 returns as the text "12" because it went through a text field, and the undescribed key
  // survives unchanged.
  EXPECT_EQ(encodeJson(*saved),
            QStringLiteral(R"({"code":"12","moods":["calm","warm"],"untouched":{"deep":true},"title":" Hi ","tags":["a","b"]})"));
}

TEST_F(RecordEditorTest, CancelAndDismissalGiveNothingAndLeaveTheRecord) {
  const Json record = {{"title", "Old"}};
  open({textField("title")}, record);
  retype(line(QStringLiteral("title")), QStringLiteral("New"));
  click(QStringLiteral("studio-edit-cancel"));
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_EQ(record["title"], "Old");

  open({textField("title")}, record);
  // A press on the barrier beside the dialog.
  QWidget* barrier = ui.navigator->currentRoute()->entry();
  // The point is given in window coordinates and must fall outside the dialog; mapFrom turns it
  // into the barrier's own coordinates, which the click expects.
  test::drive::click(barrier, barrier->mapFrom(ui.window.get(), QPoint(990, 790)));
  EXPECT_EQ(result(), std::nullopt);
}

// ---- selects and dotted keys ----------------------------------------------------------------------

TEST_F(RecordEditorTest, SelectsWriteTheirDefaultAtOnceAndNestedMapsAreMade) {
  // A dot in a key means a nested object. None of these objects exist in the empty record, so
  // saving has to create them.
  open({textField("speechType"), choiceField("medium.type", {"live_action", "2d"}),
        choiceField("medium.realismLevel", {"documentary", "cinematic"}), textField("source.note"),
        listField("world.rules")},
       Json::object());
  // This field was described without choices, yet the editor shows it as a select with four
  // options of its own.
  auto* speech = find<ModalSelectField>(QStringLiteral("studio-edit-speechType"));
  ASSERT_NE(speech, nullptr);
  EXPECT_EQ(speech->selectedLabel(), QStringLiteral("Dialogue"));
  QStringList labels;
  for (const ModalSelectOption& option : speech->options()) labels.append(option.label);
  EXPECT_EQ(labels, QStringList({"Dialogue", "Offscreen", "Narration", "Inner monologue"}));

  auto* medium = find<ModalSelectField>(QStringLiteral("studio-edit-medium.type"));
  ASSERT_NE(medium, nullptr);
  test::drive::click(medium);
  // The menu may take a few event loop turns to open, so its items are read after it reports being
  // open.
  ASSERT_TRUE(test::waitUntil([&] { return medium->isMenuOpen(); }));
  ASSERT_EQ(medium->menuItems().size(), 2);
  test::drive::click(medium->menuItems()[1]);
  EXPECT_EQ(medium->selectedLabel(), QStringLiteral("2D animation"));

  const std::optional<Json> saved = save();
  ASSERT_TRUE(saved.has_value());
  // Just medium.type was changed by hand. The other two selects still store their first option,
  // the untouched text is stored as "" and the list as []. Both medium keys end up in one object.
  EXPECT_EQ(encodeJson(*saved),
            QStringLiteral(R"({"speechType":"dialogue","medium":{"type":"2d","realismLevel":"documentary"},)"
                           R"("source":{"note":""},"world":{"rules":[]}})"));
}

TEST_F(RecordEditorTest, ChineseLocaleChoosesChineseTexts) {
  // Set before opening, so the editor is built with this locale.
  ui.window->setLocale(QLocale(QLocale::Chinese, QLocale::China));
  StudioEditField required = textField("name");
  required.required = true;
  open({required, choiceField("policy", {"keep_native_all", "custom"})}, Json::object());
  EXPECT_EQ(find<QPushButton>(QStringLiteral("studio-edit-save"))->text(), QStringLiteral("保存"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("studio-edit-cancel"))->text(), QStringLiteral("取消"));
  auto* policy = find<ModalSelectField>(QStringLiteral("studio-edit-policy"));
  EXPECT_EQ(policy->label(), QStringLiteral("中文policy"));
  EXPECT_EQ(policy->selectedLabel(), QStringLiteral("保留全部原声"));
  // A value without a Chinese text of its own is shown as it is stored.
  EXPECT_EQ(policy->options()[1].label, QStringLiteral("custom"));
  click(QStringLiteral("studio-edit-save"));
  EXPECT_EQ(error(QStringLiteral("studio-edit-name")), QStringLiteral("请填写此项"));
  click(QStringLiteral("studio-edit-cancel"));
  EXPECT_EQ(result(), std::nullopt);
}

// ---- rows ---------------------------------------------------------------------------------------

StudioEditRows dialogueRows() {
  // The key "lines" goes into the widget names, as in lines-1-text and studio-edit-add-lines, so
  // changing it breaks the lookups below.
  StudioEditRows rows;
  rows.key = QStringLiteral("lines");
  rows.zhLabel = QStringLiteral("对白");
  rows.enLabel = QStringLiteral("Lines");
  rows.fields = {textField("text"), textField("speechType")};
  return rows;
}

// The number in a row's widget names is an identity and not a position. After row 2 goes, the
// third row is still lines-3, and the next one added is lines-4 even though it stands third.
TEST_F(RecordEditorTest, RemovingTheSecondOfThreeRowsKeepsTheOthersWithTheirText) {
  open({}, Json({{"lines", {{{"text", "one"}}, {{"text", "two"}}, {{"text", "three"}, {"speechType", "narration"}}}}}),
       {dialogueRows()});
  auto* first = find<QLineEdit>(QStringLiteral("lines-1-text"));
  ASSERT_NE(first, nullptr);
  retype(first, QStringLiteral("one!"));  // typed, not yet saved
  click(QStringLiteral("studio-edit-remove-lines-2"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-2-text")), nullptr);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-1-text"))->text(), QStringLiteral("one!"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-3-text"))->text(), QStringLiteral("three"));

  click(QStringLiteral("studio-edit-add-lines"));
  QLineEdit* fourth = find<QLineEdit>(QStringLiteral("lines-4-text"));
  ASSERT_NE(fourth, nullptr);
  test::drive::scrollIntoView(fourth);
  test::drive::clickAndType(fourth, QStringLiteral("four"));
  click(QStringLiteral("studio-edit-remove-lines-1"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-4-text"))->text(), QStringLiteral("four"));

  const std::optional<Json> saved = save();
  ASSERT_TRUE(saved.has_value());
  // Rows 3 and 4 are left. The new row has speechType before text because the select's default was
  // in it before the typed text was written; the loaded row keeps the order it came with.
  EXPECT_EQ(encodeJson(*saved), QStringLiteral(R"({"lines":[{"text":"three","speechType":"narration"},)"
                                               R"({"speechType":"dialogue","text":"four"}]})"));
}

// Rows are kept by identity: a row coming or going leaves the other rows' fields as they are,
// the same widgets with their text and caret, and a pressed Remove hands the keyboard to Add.
TEST_F(RecordEditorTest, ARowComingOrGoingKeepsTheFieldsOfTheOtherRows) {
  open({}, Json({{"lines", {{{"text", "one"}}, {{"text", "two"}}}}}), {dialogueRows()});
  // A QPointer turns null when its widget is destroyed, so the check after each press also catches
  // a field that was rebuilt under the same name.
  QPointer<QLineEdit> first = find<QLineEdit>(QStringLiteral("lines-1-text"));
  ASSERT_TRUE(first);
  test::drive::scrollIntoView(first);
  test::drive::clickAndType(first, QStringLiteral(" more"));
  // Moves the caret off the end of the text, where a freshly filled field could have it by chance.
  test::drive::keys(QStringLiteral("Left"));
  const QString typed = first->text();
  const int caret = first->cursorPosition();
  // Rows 1 and 2 exist at first. Add makes row 3, then 2 and 3 are removed, which leaves row 1
  // alone for the final size check.
  for (const char* press : {"studio-edit-add-lines", "studio-edit-remove-lines-2", "studio-edit-remove-lines-3"}) {
    SCOPED_TRACE(press);
    click(QString::fromLatin1(press));
    ASSERT_TRUE(first);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-1-text")), first.data());
    EXPECT_EQ(first->text(), typed);
    EXPECT_EQ(first->cursorPosition(), caret);
  }
  // Waits because a removed row's widgets may outlive the click until the event loop deletes them.
  EXPECT_TRUE(test::waitUntil([&] { return find<QLineEdit>(QStringLiteral("lines-3-text")) == nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), find<QPushButton>(QStringLiteral("studio-edit-add-lines")));
  // The kept field takes the keyboard again.
  test::drive::click(first);
  EXPECT_EQ(QApplication::focusWidget(), first.data());
  const std::optional<Json> saved = save();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["lines"].size(), 1u);
  EXPECT_EQ((*saved)["lines"][0]["text"], typed.toStdString());
}

// ---- records off the schema ---------------------------------------------------------------------

TEST_F(RecordEditorTest, ValuesOfTheWrongShapeOpenEmptyInsteadOfFailing) {
  // Four mismatches at once: a string where rows belong, a string where style.tone needs an
  // object, a number under a select, and a row that is no object.
  open({textField("style.tone"), textField("speechType")},
       Json({{"lines", "not a list"}, {"style", "flat"}, {"speechType", 3}, {"more", {"x", {{"text", "t"}}}}}),
       {dialogueRows(), StudioEditRows{QStringLiteral("more"), QStringLiteral("更多"), QStringLiteral("More"), {textField("text")}}});
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("lines-1-text")), nullptr);
  EXPECT_EQ(find<ModalSelectField>(QStringLiteral("studio-edit-speechType"))->selectedLabel(), QString());
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("more-1-text"))->text(), QString());
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("more-2-text"))->text(), QStringLiteral("t"));
  const std::optional<Json> saved = save();
  ASSERT_TRUE(saved.has_value());
  // Saved without an edit. The unusable lines, style and first row are replaced by empty forms of
  // the right shape, while speechType keeps its 3, since no option was chosen over it. The keys
  // stay in their original order.
  EXPECT_EQ(encodeJson(*saved), QStringLiteral(R"({"lines":[],"style":{"tone":""},"speechType":3,"more":[{"text":""},{"text":"t"}]})"));
}

TEST_F(RecordEditorTest, MultiLineFieldsShowTheirLinesWholeInsideTheThemesPadding) {
  ThemeController theme(Brightness::light, 0);
  // Applied to the whole application before the editor opens, so the fields are laid out with the
  // theme's padding.
  theme.install(qApp);
  open({textField("purpose", 2), textField("action", 4)}, Json::object());
  for (const auto& [key, lines] : {std::pair{"purpose", 2}, std::pair{"action", 4}}) {
    SCOPED_TRACE(key);
    QPlainTextEdit* edit = block(QString::fromLatin1(key));
    ASSERT_NE(edit, nullptr);
    test::drive::scrollIntoView(edit);
    // Layout settles over several events, and measuring sooner could read a height from before it.
    ASSERT_TRUE(test::waitUntil([&] { return edit->isVisible() && edit->height() >= edit->minimumHeight(); }));
    const int line = edit->fontMetrics().lineSpacing();
    // The document leaves this margin above and below the text, hence twice.
    const int margins = 2 * static_cast<int>(edit->document()->documentMargin());
    EXPECT_GE(edit->viewport()->height(), lines * line + margins);
    // Bounds the height from above so the field does not merely stretch. With a line spacing of 16
    // and a margin of 4, a two-line field must measure from 40 to 90 pixels.
    EXPECT_LE(edit->viewport()->height(), (lines + 3) * line + margins + 2);
  }
}

}  // namespace
}  // namespace vorlix
