// The export-and-subtitles stage as a person uses it: the caption editor and its rule, the SRT
// save, transitions, the switch of the current export and the way to the delivery page.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolButton>

#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_delivery_page.h"
#include "app/features/studio/tovaro/tovaro_stage_export.h"
#include "app/platform/navigator.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/support/widget_churn.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

// Reads both kinds of text field the stage has, the one-line times and the multi-line texts, so
// one loop can check a whole caption row. Null or another kind of widget gives a null QString,
// which isEmpty() can't tell from an empty field.
QString textIn(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->toPlainText();
  return QString();
}

// Gives the caret position in either kind of text field. The -1 for any other widget can't equal a
// text length, so a comparison with typed.size() fails instead of matching by chance.
int caretIn(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->cursorPosition();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->textCursor().position();
  return -1;
}

class TovaroExportStageTest : public TovaroWorkspaceTest {
 protected:
  // A project whose shots all have videos, and an export of exactly those shots with captions.
  TovaroProject filmProject(int shotCount, StandInJson captions, StandInJson junctions = StandInJson::array()) {
    // Shot ids run from 1 to shotCount while the array counts from 0, which is why the job for
    // shot id reads shots[id - 1] below.
    StandInJson shots = StandInJson::array();
    for (int id = 1; id <= shotCount; ++id) shots.push_back(shotRow(id, ("Shot " + std::to_string(id)).c_str()));
    StandInJson doc = document(shots);
    doc["stage"] = 4;
    doc["junctions"] = junctions;
    // This copy is taken before any job exists. It serves for its id only; the jobs are then added
    // on the server and the project is fetched again for the return value.
    const TovaroProject bare = addProject(doc);
    StandInTovaroProject& remote = serverProject(bare.id);
    for (int id = 1; id <= shotCount; ++id) {
      // Each shot gets one succeeded video job carrying the same shot row the document holds, so
      // every shot counts as completed: four shots show as "4 / 4 videos completed".
      studioOrg().addJob(remote, {{"kind", "video"}, {"status", "succeeded"}, {"episodeNumber", 1}, {"shotId", id},
                                  {"inputShot", shots[static_cast<std::size_t>(id - 1)]}, {"result", StandInJson::object()}});
    }
    // Only this call sets exportId. A test that adds a second export with film() keeps that id
    // itself and tells the two apart by comparing.
    exportId = film(remote, shots, std::move(captions), "2026-12-01T09:30:05Z");
    return await(service->project(org, bare.id));
  }
  // Adds a succeeded export of the given shots to the server project and returns its job id. Null
  // captions leave the "captions" key out of the result altogether, which makes an export without
  // subtitles. A page opened on a project loaded earlier doesn't see the new job, so fetch the
  // project again after calling this.
  QString film(StandInTovaroProject& remote, const StandInJson& shots, StandInJson captions, const char* created) {
    StandInJson result = StandInJson::object();
    if (!captions.is_null()) result["captions"] = std::move(captions);
    StandInJson& job = studioOrg().addJob(remote, {{"kind", "export"}, {"status", "succeeded"}, {"episodeNumber", 1},
                                                   {"created", created}, {"inputShots", shots}, {"result", result}});
    return QString::fromStdString(job["id"].get<std::string>());
  }

  // The page inside a navigator, whose overlay opens the select menus.
  TovaroWorkspacePage* openPage(const TovaroProject& loaded, ReportedContentController* reports = nullptr) {
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.reports = reports;
    environment.dialogs = &dialogs;
    // The page is made without a parent and handed to the navigator by pushRoute() below; tests
    // must not use the returned pointer once the navigator is reset.
    auto* page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
    // The scripted confirmer goes in before the page is shown, so no question can come up without
    // a scripted answer.
    answerFrom(page->state());
    // The connection has no context object, so it lasts as long as the page state. The lambda
    // writes to the fixture's toasts, so the page has to go before the fixture does.
    QObject::connect(&page->state(), &TovaroWorkspacePageState::toastShown,
                     [this](const QString& message) { toasts << message; });
    navigator = std::make_unique<Navigator>();
    navigator->resize(1280, 1600);
    navigator->show();
    navigator->pushRoute(page);
    // The first loads have to finish before the section is chosen, so that the stage is selected
    // on a page at rest.
    idle(page->state());
    page->state().selectDesktopSection(TovaroDesktopSection::editor, 4);
    return page;
  }
  // Replaces the confirm dialog: each question is recorded and answered with the next entry of
  // answers. An empty queue means no, so a test that wants an action to run must set answers =
  // {true} before the click that asks.
  void answerFrom(TovaroWorkspacePageState& state) {
    state.setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
      questions.push_back({title, body, confirm});
      // The front is read before it is popped, and both steps check for an empty queue, as front()
      // and pop_front() on an empty container are undefined.
      const bool answer = answers.empty() ? false : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    });
  }
  // Waits for the posters still being fetched: each one that arrives draws the stage again,
  // which would close a menu or take a control from under the pointer.
  static void settled(QWidget& root) {
    QCoreApplication::processEvents();  // a stage drawn again shows its new controls
    // A failed ASSERT leaves only the function it stands in, so the calling test runs on after a
    // timeout here. The macro also needs a void return type, which is why this helper and the ones
    // like it return nothing.
    ASSERT_TRUE(waitUntil([&] { return visible<QWidget>(root, QStringLiteral("tovaro-poster-pending")) == nullptr; }));
    // The last poster to arrive queues one more redraw; running it now means that pointers fetched
    // after this call point to the new controls.
    QCoreApplication::processEvents();
  }
  // Opens an export card with its entry in the card index, as a person does.
  static void showCard(TovaroWorkspacePage& page, int index) {
    // Waiting comes before the lookup, since a late poster could otherwise replace the index entry
    // between finding it and clicking it.
    settled(page);
    const QString name = QStringLiteral("tovaro-card-") + QString::number(index);
    QPushButton* entry = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (entry = visible<QPushButton>(page, name)) != nullptr; })) << index;
    click(entry);
    // The entry is looked up again instead of reusing the pointer from above, because the click
    // may redraw the index. The checked state tells that the deck has moved to this card.
    ASSERT_TRUE(waitUntil([&] {
      auto* shown = visible<QPushButton>(page, name);
      return shown && shown->isChecked();
    })) << index;
  }
  // The shown widget of that name (a redrawn stage shows its new controls on a later turn).
  template <typename W = QWidget>
  static W* visible(QWidget& root, const QString& name) {
    // Several widgets may share a name while some of them are hidden, so the first match is not
    // enough. isVisible() is also false when a parent is hidden, which leaves out controls on a
    // closed panel.
    for (W* w : root.findChildren<W*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  template <typename W = QWidget>
  static W* find(QWidget& root, const QString& name) {
    // Returns the first widget of that name whether shown or hidden, or null if there is none. Use
    // it for controls that may be hidden, or to prove that one doesn't exist; use visible() for
    // what a person can see.
    return root.findChild<W*>(name);
  }
  // Chooses the option at `index` of the named select field as a person does: a click on
  // the field, then one on the option in its menu.
  static void choose(QWidget& root, const QString& name, int index) {
    // A field added to a shown page becomes visible once the events ran; a rebuild replaces it.
    settled(root);
    // A QPointer, because a redraw during the wait for the menu may delete the field; the wait
    // below then sees null and fails instead of reading a dead widget.
    QPointer<ModalSelectField> field;
    ASSERT_TRUE(waitUntil([&] { return (field = visible<ModalSelectField>(root, name)) != nullptr; })) << name.toStdString();
    click(field->anchor());
    // Both conditions are needed: the items are read right after this, and an open menu with an
    // empty list would give nothing to index.
    ASSERT_TRUE(waitUntil([&] { return field && field->isMenuOpen() && !field->menuItems().isEmpty(); }))
        << name.toStdString();
    const QList<QAbstractButton*> items = field->menuItems();
    // optionIndex() returns -1 for a value it can't find, and tests pass its result straight in.
    // This check turns that into a failure that names the select instead of an index out of range.
    ASSERT_GE(index, 0) << name.toStdString();
    ASSERT_LT(index, items.size());
    click(items[index]);
  }
  // Clicks a control once the rebuilt page shows it, scrolled to as a person does.
  static void click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    // The wait runs events, and a redraw among them may delete the control. The guard then turns
    // null and the wait ends in a failure before the raw pointer is used.
    QPointer<QWidget> guard(control);
    ASSERT_TRUE(waitUntil([&] { return guard && guard->isVisible(); }));
    drive::scrollIntoView(control);
    drive::click(control);
  }
  // "Media delivery" from the workspace actions sheet, as a person opens it.
  static void openDelivery(TovaroWorkspacePage& page) {
    settled(page);
    QToolButton* more = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (more = visible<QToolButton>(page, QStringLiteral("tovaro-more-actions"))) != nullptr; }));
    click(more);
    QPushButton* entry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Searched from the window and not from the page, so the entry is found even where the sheet
      // lies outside the page's own widgets.
      return (entry = visible<QPushButton>(*page.window(), QStringLiteral("tovaro-open-delivery"))) != nullptr;
    }));
    EXPECT_EQ(entry->accessibleName(), QStringLiteral("Media delivery"));
    click(entry);
  }
  // The option of the named select whose value is `value`.
  static int optionIndex(QWidget& root, const QString& name, const QString& value) {
    // Finds an option by its value, so tests don't depend on the order of the list. It returns -1
    // both when the select never shows and when no option has the value; it can't use ASSERT
    // because it returns an int, so the check is left to choose().
    ModalSelectField* field = nullptr;
    if (!waitUntil([&] { return (field = visible<ModalSelectField>(root, name)) != nullptr; })) return -1;
    for (int i = 0; i < field->options().size(); ++i) {
      if (field->options()[i].value.toString() == value) return i;
    }
    return -1;
  }
  // Builds the object name of one field of a caption row: key "start" and row 0 give
  // "tovaro-caption-start-0". The state is taken but not used, so the name depends on key and row
  // alone.
  static QString fieldKey(const TovaroWorkspacePageState&, int row, const char* key) {
    return QStringLiteral("tovaro-caption-") + QString::fromLatin1(key) + u'-' + QString::number(row);
  }

  // The page's confirmer and toast handler hold the fixture's this, and its environment points to
  // dialogs, so the page is torn down while the fixture is still whole.
  void TearDown() override { navigator.reset(); }

  // Passed to the page by pointer, so it has to outlive the page. It answers a file dialog with
  // the path queued by pickNext() and keeps each request in asked.
  FakeFileDialogs dialogs;
  // Job id of the export made by the latest filmProject() call; it stays the same when the page
  // switches to another export.
  QString exportId;
  // Null until openPage() runs. Loops that open a page per case reset it themselves at the end of
  // each pass.
  std::unique_ptr<Navigator> navigator;
};

// One caption row with its times in seconds, in the server's JSON form.
StandInJson cue(double start, double end, const char* text) { return {{"start", start}, {"end", end}, {"text", text}}; }

// Checks the caption rule on rows set directly, then the same rule through typed text and the
// buttons it locks, and last the file that an allowed save writes.
TEST_F(TovaroExportStageTest, CaptionRuleAndEditingAsTyped) {
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1.5, "Hello")}));
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  ASSERT_EQ(s.exportId, exportId);
  ASSERT_TRUE(s.currentExport());
  // The boundaries are the point of these rows. A cue may start exactly where the last one ended
  // (1 after 1) but not before it (0.99). A start may reach 180 and an end 181, so 179.9 to 181
  // passes while 180.1 or 181.5 fails. An end must lie after its start, and the text needs a
  // visible character and no brace or angle bracket.
  const struct {
    const char* name;
    std::vector<StandInJson> rows;
    bool valid;
  } cases[] = {
      {"start at the previous end", {cue(0, 1, "a"), cue(1, 2, "b")}, true},
      {"start before the previous end", {cue(0, 1, "a"), cue(0.99, 2, "b")}, false},
      {"negative start", {cue(-0.5, 1, "a")}, false},
      {"brace in the text", {cue(0, 1, "a}")}, false},
      {"angle bracket", {cue(0, 1, "<i>")}, false},
      {"blank text", {cue(0, 1, "   ")}, false},
      {"last start and end", {cue(179.9, 181, "a")}, true},
      {"start past 180", {cue(180.1, 181, "a")}, false},
      {"end past 181", {cue(179, 181.5, "a")}, false},
      {"end equal to start", {cue(3, 3, "a")}, false},
  };
  // A copy, because the loop overwrites the page's captions with each case; it is put back
  // afterwards so the typing below starts from the stored row.
  const Json original = s.captions;
  for (const auto& c : cases) {
    Json rows = Json::array();
    // Dumping the row and parsing it again turns the server's JSON into the Json the page holds.
    for (const StandInJson& row : c.rows) rows.push_back(parseJson(QByteArray::fromStdString(row.dump())));
    s.captions = rows;
    EXPECT_EQ(s.validCaptions(), c.valid) << c.name;
  }
  s.captions = original;
  // Captions assigned directly don't redraw anything; this tells the page to show the restored
  // row.
  s.notify();

  // A start typed with a decimal comma is no number: the row is invalid and SRT is locked.
  showCard(*page, 3);
  auto* start = find<QLineEdit>(*page, fieldKey(s, 0, "start"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), QStringLiteral("0"));
  EXPECT_TRUE(start->isEnabled());
  drive::scrollIntoView(start);
  drive::replaceText(start, QStringLiteral("1,5"));
  // The field and the stored value part here: the field keeps "1,5" as typed, while the row stores
  // null because the text is no number. The null is what makes validCaptions() fail.
  EXPECT_TRUE(s.captions[0]["start"].is_null());
  EXPECT_FALSE(s.validCaptions());
  EXPECT_NE(find<QLabel>(*page, QStringLiteral("tovaro-caption-invalid")), nullptr);
  // The rebuilt field keeps what was typed.
  QCoreApplication::processEvents();
  // Looked up again by name, as the pointer from before the events may belong to a field that has
  // been replaced.
  ASSERT_NE(find<QLineEdit>(*page, fieldKey(s, 0, "start")), nullptr);
  EXPECT_EQ(find<QLineEdit>(*page, fieldKey(s, 0, "start"))->text(), QStringLiteral("1,5"));
  showCard(*page, 2);
  auto* save = find<QPushButton>(*page, QStringLiteral("tovaro-save-srt"));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());

  showCard(*page, 3);
  start = find<QLineEdit>(*page, fieldKey(s, 0, "start"));
  ASSERT_NE(start, nullptr);
  drive::scrollIntoView(start);
  drive::replaceText(start, QStringLiteral("0.5"));
  // A point is the accepted decimal sign, so the row stores the number 0.5. It lies before the end
  // at 1.5, which makes the row valid again, and it differs from the stored 0, which makes the
  // captions dirty.
  EXPECT_EQ(s.captions[0]["start"], Json(0.5));
  EXPECT_TRUE(s.validCaptions());
  EXPECT_TRUE(s.captionDirty());

  // Saving the SRT writes the picked file.
  showCard(*page, 2);
  save = find<QPushButton>(*page, QStringLiteral("tovaro-save-srt"));
  ASSERT_TRUE(save->isEnabled());
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("film.srt"));
  // The answer must be queued before the click, because the click is what opens the dialog.
  dialogs.pickNext(path);
  click(save);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
  // The suggested name is the page's own and has nothing to do with the picked "film.srt".
  // std::get throws if the page asked for anything other than a save dialog, so this also checks
  // the kind of request.
  EXPECT_EQ(std::get<SaveFileRequest>(dialogs.asked[0].request).suggestedName, QStringLiteral("captions.srt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The expected text is built from the captions as they are now, so the file has to carry the
  // edited start of 0.5 and not the stored 0.
  EXPECT_EQ(QString::fromUtf8(file.readAll()), tovaroSrt(s.captions));
}

// A sentence typed without a pause into the stage's fields: every key lands, the field keeps
// the focus and the caret, and the stage makes and deletes no widget. What reads the text
// follows it in place: the caption rule's line and the buttons it locks, the speech button.
TEST_F(TovaroExportStageTest, TypingASentenceIntoAnExportFieldKeepsEveryKeyInPlace) {
  // The sentence mixes capitals, a comma, digits and a full stop, but has no brace or angle
  // bracket, so as a caption it ends up valid.
  const QString sentence = QStringLiteral("The tide turns at dawn, and 12 ships sail out.");
  // The field's name and its stored text are functions of the state, since the state exists only
  // once the page of that case is open.
  struct Case {
    const char* name;
    int card;
    QStringList toggles;  // panels opened on the way, in order
    std::function<QString(const TovaroWorkspacePageState&)> key;
    std::function<QString(const TovaroWorkspacePageState&)> stored;
    bool ruled;  // an emptied field breaks the caption rule
  };
  const Case cases[] = {
      {"caption text", 3, {},
       [](const TovaroWorkspacePageState& s) { return fieldKey(s, 0, "text"); },
       [](const TovaroWorkspacePageState& s) { return jsonToQString(s.captions[0]["text"]); }, true},
      {"speech text", 1, {QStringLiteral("tovaro-reexport-toggle"), QStringLiteral("tovaro-speech-panel-toggle")},
       [](const TovaroWorkspacePageState&) { return QStringLiteral("speech-text:1:original"); },
       [](const TovaroWorkspacePageState& s) { return s.speechText; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello")}));
    auto page = openPage(loaded);
    TovaroWorkspacePageState& s = page->state();
    showCard(*page, c.card);
    // The order of the toggles matters: the speech toggle lies inside the re-export panel and
    // isn't visible until that one is open, so visible() would return null for it.
    for (const QString& toggle : c.toggles) click(visible<QToolButton>(*page, toggle));
    settled(*page);
    auto* field = visible<QPlainTextEdit>(*page, c.key(s));
    ASSERT_NE(field, nullptr);
    drive::scrollIntoView(field);
    drive::click(field);
    // The keys below go to whatever has the focus, so a field without it would stay empty and the
    // failure would show up far from its cause.
    ASSERT_EQ(drive::focused(), field);
    // Clearing the old text first puts the stage in its locked state, so the typing afterwards has
    // to unlock the buttons and can't pass on a state that was there from the start.
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    ASSERT_TRUE(field->toPlainText().isEmpty());
    QCoreApplication::processEvents();
    // These use find() because the rule's line may exist hidden. The pointers are kept through the
    // typing, so the later checks look at the same widgets and not at replacements.
    auto* rule = find<QLabel>(*page, QStringLiteral("tovaro-caption-invalid"));
    auto* burn = find<QPushButton>(*page, QStringLiteral("tovaro-caption-export"));
    auto* speech = find<QPushButton>(*page, QStringLiteral("tovaro-generate-speech"));
    if (c.ruled) {
      ASSERT_NE(rule, nullptr);
      ASSERT_NE(burn, nullptr);
      EXPECT_TRUE(rule->isVisible()) << "a blank caption breaks the rule";
      EXPECT_FALSE(burn->isEnabled());
    } else {
      ASSERT_NE(speech, nullptr);
      EXPECT_FALSE(speech->isEnabled()) << "no speech text";
    }
    {
      // Counting starts only after the field was cleared and the events ran, so nothing made while
      // opening the panels is counted. The counts are read before this scope ends.
      WidgetChurn churn(page);
      drive::type(sentence);
      QCoreApplication::processEvents();
      EXPECT_EQ(field->toPlainText(), sentence);
      EXPECT_EQ(drive::focused(), field);
      EXPECT_EQ(field->textCursor().position(), sentence.size());
      EXPECT_EQ(c.stored(s), sentence);
      if (c.ruled) {
        EXPECT_FALSE(rule->isVisible()) << "the typed caption keeps the rule";
        EXPECT_TRUE(burn->isEnabled());
        EXPECT_TRUE(s.captionDirty());
      } else {
        EXPECT_TRUE(speech->isEnabled());
      }
      EXPECT_EQ(churn.made, 0);
      EXPECT_EQ(churn.deleted, 0);
    }
    // Destroys this case's page before the next project is made; page, s and the widget pointers
    // are dead from here on.
    navigator.reset();
  }
}

// Hides the second of two captions as reported, checks that the SRT save locks and the text is
// gone from the card, then removes the row and expects the save to unlock.
TEST_F(TovaroExportStageTest, AReportedCaptionLocksTheSrtUntilRemoved) {
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello"), cue(1, 2, "Bad words")}));
  ContentReportService reportService(*env.api);
  ReportedContentController reports(*env.session, env.preferences,
                                    [&reportService] { return reportService.loadHiddenKeys(); });
  auto page = openPage(loaded, &reports);
  // The hidden keys from the server must be in before one is added here, so the loading can't
  // overlap with the hide below.
  ASSERT_TRUE(waitUntil([&] { return reports.remoteLoaded(); }));
  idle(page->state());
  TovaroWorkspacePageState& s = page->state();
  ASSERT_EQ(s.captions.size(), 2u);
  // The keys are built from the same kind, row and source id as the page's own target for this
  // caption; with another source id the page would not recognise the row as hidden.
  await(reports.hide(s.textTarget(QStringLiteral("caption"), s.captions[1], s.captionSourceId).visibilityKeys()));
  EXPECT_TRUE(s.reportedCaptions());
  showCard(*page, 2);
  auto* save = find<QPushButton>(*page, QStringLiteral("tovaro-save-srt"));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  showCard(*page, 4);
  EXPECT_NE(visible<QLabel>(*page, QStringLiteral("tovaro-caption-hidden-1")), nullptr);
  for (const char* key : {"start", "end", "text"}) {
    auto* field = find<QWidget>(*page, fieldKey(s, 1, key));
    // The stage may leave the fields of a reported row out or keep them hidden, and both are
    // accepted. A field that does exist must hold no text, not even an unseen one.
    if (!field) continue;
    EXPECT_FALSE(field->isVisible()) << key << ": a reported text is never shown";
    EXPECT_TRUE(textIn(field).isEmpty()) << key << ": nor held";
  }
  auto* remove = find<QPushButton>(*page, QStringLiteral("tovaro-remove-caption-1"));
  ASSERT_NE(remove, nullptr);
  click(remove);
  // Only the reported row goes. That counts as an unsaved caption edit, yet the SRT save unlocks
  // all the same, because it depends on the rows being valid and unreported, not on their being
  // saved.
  EXPECT_EQ(s.captions.size(), 1u);
  EXPECT_TRUE(s.captionDirty());
  EXPECT_FALSE(s.reportedCaptions());
  showCard(*page, 2);
  save = find<QPushButton>(*page, QStringLiteral("tovaro-save-srt"));
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->isEnabled());
}

// Covers the list of durations on its own, then a stored crossfade on the page, then a manual
// choice that "Automatic" undoes.
TEST_F(TovaroExportStageTest, TransitionDurationsAndAutomaticOverride) {
  // The grid runs from 0.1 to 1.0 in ten steps. A stored 0.25 is not on it and is put in front,
  // which makes 11 entries; 0.4 and 0.3 are on it, so the list stays at 10.
  EXPECT_EQ(tovaroJunctionDurations(0.25).value(0), 0.25);
  EXPECT_EQ(tovaroJunctionDurations(0.25).size(), 11);
  EXPECT_EQ(tovaroJunctionDurations(0.4).size(), 10);
  EXPECT_EQ(tovaroJunctionDurations(0.3).size(), 10) << "a value on the grid is not repeated";

  const StandInJson stored = StandInJson::array(
      {{{"fromShotId", 1}, {"toShotId", 2}, {"transition", "crossfade"}, {"durationSec", 0.25}, {"reason", "x"}}});
  const TovaroProject loaded = filmProject(2, nullptr, stored);
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  s.reexportOpen = true;
  // The re-export panel holds the selection; open it.
  showCard(*page, 1);
  auto* toggle = visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle"));
  ASSERT_NE(toggle, nullptr);
  click(toggle);
  EXPECT_TRUE(s.reexportOpen);
  // The name carries the two shot ids, from and to, so this is the select between shot 1 and shot
  // 2.
  auto* duration = find<ModalSelectField>(*page, QStringLiteral("tovaro-junction-duration-1-2"));
  ASSERT_NE(duration, nullptr);
  ASSERT_EQ(duration->options().size(), 11);
  EXPECT_EQ(duration->options()[0].label, QStringLiteral("0.25 seconds"));
  EXPECT_EQ(duration->options()[1].label, QStringLiteral("0.1 seconds"));
  EXPECT_EQ(duration->options()[10].label, QStringLiteral("1.0 seconds"));
  EXPECT_EQ(duration->selectedIndex(), 0);

  // A chosen mode and duration, then "Automatic" drops both.
  choose(*page, QStringLiteral("tovaro-junction-1-2"), 3);
  // Overrides are keyed "from:to", here "1:2", and hold only what was chosen by hand.
  EXPECT_EQ(s.junctionOverrides.value(QStringLiteral("1:2"))["transition"], "fade_black");
  EXPECT_EQ(find<QLabel>(*page, QStringLiteral("tovaro-junction-reason-1-2"))->text(), QStringLiteral("Manual override"));
  // Because 0.25 takes index 0, index 7 is the seventh step of the grid, 0.7. Without the extra
  // entry the same index would give 0.8.
  choose(*page, QStringLiteral("tovaro-junction-duration-1-2"), 7);
  EXPECT_EQ(s.junctionOverrides.value(QStringLiteral("1:2"))["durationSec"], Json(0.7));
  EXPECT_EQ(s.junctionOverrides.value(QStringLiteral("1:2"))["transition"], "fade_black") << "the mode survives";
  auto* mode = find<ModalSelectField>(*page, QStringLiteral("tovaro-junction-1-2"));
  // Only the start of the label is checked; what follows the dot is the transition the stage picks
  // on its own.
  EXPECT_TRUE(mode->options()[0].label.startsWith(QStringLiteral("Automatic · ")));
  // "Automatic" removes the whole entry, duration included, instead of storing a mode of that
  // name. With no override left there is nothing to reset, so the reset button locks.
  choose(*page, QStringLiteral("tovaro-junction-1-2"), 0);
  EXPECT_TRUE(s.junctionOverrides.isEmpty());
  EXPECT_FALSE(find<QPushButton>(*page, QStringLiteral("tovaro-junctions-reset"))->isEnabled());
}

// Transitions join neighbours in the selection, not neighbours in the film. With shot 2 unticked
// the selection is 1, 3, 4, so the pairs are 1-3 and 3-4.
TEST_F(TovaroExportStageTest, ThreeSelectedShotsAroundADeselectedOneGiveTwoCards) {
  const TovaroProject loaded = filmProject(4, nullptr);
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  showCard(*page, 1);
  click(visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle")));
  EXPECT_EQ(find<QLabel>(*page, QStringLiteral("tovaro-export-count"))->text(), QStringLiteral("4 / 4 videos completed"));
  auto* second = find<QCheckBox>(*page, QStringLiteral("tovaro-export-shot-2"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(), QStringLiteral("2 · Shot 2"));
  ASSERT_TRUE(waitUntil([&] { return second->isVisible(); }));
  // On the box itself: the row is wider than its text.
  drive::scrollIntoView(second);
  drive::click(second, QPoint(8, second->height() / 2));
  EXPECT_EQ(s.exportShotIds, (QSet<qint64>{1, 3, 4}));
  EXPECT_EQ(find<QLabel>(*page, QStringLiteral("tovaro-export-selected"))->text(), QStringLiteral("3 videos selected"));
  // findChildren() returns hidden widgets too, so a card left over from the pair 1-2 or 2-3 would
  // fail the comparison even if it were not shown.
  const QList<QFrame*> cards = page->findChildren<QFrame*>(QRegularExpression(QStringLiteral("^tovaro-junction-card-")));
  QStringList names;
  for (QFrame* card : cards) names << card->objectName();
  // Sorted because the order in which the cards are found is not what this test checks.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("tovaro-junction-card-1-3"), QStringLiteral("tovaro-junction-card-3-4")}));
  EXPECT_EQ(find<QLabel>(*page, QStringLiteral("tovaro-junction-heading-1-3"))->text(), QStringLiteral("1 · Shot 1 → 3 · Shot 3"));
}

// The boxes and selects of the re-export show their own choice: a click or a choice updates
// what reads it (the selected count, the export button, a transition's reason and duration) in
// place, and the stage makes or deletes no widget; the box pressed keeps the focus.
TEST_F(TovaroExportStageTest, BoxesAndSelectsOfTheExportUpdateTheStageInPlace) {
  // Each case supplies what the person does and what must have changed; the loop below counts
  // widgets around both.
  struct Case {
    const char* name;
    int shots;
    std::function<void(TovaroWorkspacePage& page)> act;
    std::function<void(TovaroWorkspacePage& page, const TovaroWorkspacePageState& s)> check;
  };
  // Makes an action that ticks the named box. The lambda keeps only the pointer to the name, which
  // is fine for string literals, as they live as long as the program.
  const auto tick = [](const char* name) {
    return [name](TovaroWorkspacePage& page) {
      auto* box = visible<QCheckBox>(page, QString::fromLatin1(name));
      ASSERT_NE(box, nullptr) << name;
      drive::scrollIntoView(box);
      drive::click(box, QPoint(8, box->height() / 2));
      QCoreApplication::processEvents();
      EXPECT_EQ(drive::focused(), box) << "the box keeps the focus";
    };
  };
  const Case cases[] = {
      {"a shot's box", 1, tick("tovaro-export-shot-1"),
       [](TovaroWorkspacePage& page, const TovaroWorkspacePageState& s) {
         // The film has a single shot, so unticking it empties the selection. The button then
         // counts 0 clips and locks.
         EXPECT_TRUE(s.exportShotIds.isEmpty());
         EXPECT_EQ(find<QLabel>(page, QStringLiteral("tovaro-export-selected"))->text(), QStringLiteral("0 videos selected"));
         auto* start = visible<QPushButton>(page, QStringLiteral("tovaro-export"));
         ASSERT_NE(start, nullptr);
         EXPECT_EQ(start->text(), QStringLiteral("Export video · 0 clips"));
         EXPECT_FALSE(start->isEnabled());
       }},
      {"add subtitles", 1, tick("tovaro-auto-subtitles"),
       [](TovaroWorkspacePage&, const TovaroWorkspacePageState& s) { EXPECT_FALSE(s.autoSubtitles); }},
      {"a transition", 2,
       [](TovaroWorkspacePage& page) {
         // The transition is chosen by its value, so the case holds even if the order of the modes
         // changes.
         choose(page, QStringLiteral("tovaro-junction-1-2"),
                optionIndex(page, QStringLiteral("tovaro-junction-1-2"), QStringLiteral("crossfade")));
       },
       [](TovaroWorkspacePage& page, const TovaroWorkspacePageState& s) {
         EXPECT_EQ(s.junctionOverrides.value(QStringLiteral("1:2"))["transition"], Json("crossfade"));
         EXPECT_EQ(find<QLabel>(page, QStringLiteral("tovaro-junction-reason-1-2"))->text(),
                   QStringLiteral("Manual override"));
         EXPECT_NE(visible<ModalSelectField>(page, QStringLiteral("tovaro-junction-duration-1-2")), nullptr);
         EXPECT_TRUE(find<QPushButton>(page, QStringLiteral("tovaro-junctions-reset"))->isEnabled());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TovaroProject loaded = filmProject(c.shots, nullptr);
    auto page = openPage(loaded);
    TovaroWorkspacePageState& s = page->state();
    showCard(*page, 1);
    click(visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle")));
    // A poster that arrives late would draw the stage again and show up in the counts below, so
    // they have to be in first.
    settled(*page);
    // Every usable shot starts ticked; the label's "&" is no mnemonic.
    auto* start = visible<QPushButton>(*page, QStringLiteral("tovaro-export"));
    ASSERT_NE(start, nullptr);
    // text() returns the label as it was set, so the doubled "&&", which Qt draws as one "&", is
    // what has to be compared. One shot is exported as it is; from two on the label speaks of
    // combining.
    EXPECT_EQ(start->text(), c.shots == 1 ? QStringLiteral("Export video · 1 clips")
                                          : QStringLiteral("Combine && export · 2 clips"));
    {
      WidgetChurn churn(page);
      c.act(*page);
      QCoreApplication::processEvents();
      c.check(*page, s);
      EXPECT_EQ(churn.made, 0);
      EXPECT_EQ(churn.deleted, 0);
    }
    navigator.reset();
  }
}

// Gives the project two exports of the same shots, edits the captions of the current one and tries
// to switch twice: a no keeps both the export and the edit, a yes drops the edit and puts the
// choice in the document.
TEST_F(TovaroExportStageTest, SwitchingTheExportAsksBeforeDroppingCaptionEdits) {
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello")}));
  StandInTovaroProject& remote = serverProject(loaded.id);
  const QString original = film(remote, remote.document["shots"], nullptr, "2026-12-02T08:00:00Z");
  // Fetched again because loaded was taken before the second export was added and would list only
  // one.
  auto page = openPage(await(service->project(org, loaded.id)));
  TovaroWorkspacePageState& s = page->state();
  // A copy, since s.exportId changes with the switch. The test doesn't assume which of the two the
  // page shows first and works out the other one from it.
  const QString first = *s.exportId;
  auto* versions = find<ModalSelectField>(*page, QStringLiteral("tovaro-current-export"));
  ASSERT_NE(versions, nullptr);
  ASSERT_EQ(versions->options().size(), 2);
  QStringList labels;
  // section(" · ", 1) drops everything before the first separator and keeps the rest, so only the
  // kind is compared: "Dialogue subtitles" for the export with captions and "Original" for the one
  // without.
  for (const ModalSelectOption& option : versions->options()) labels << option.label.section(QStringLiteral(" · "), 1);
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Dialogue subtitles"), QStringLiteral("Original")}));
  const QString other = first == original ? exportId : original;

  s.captions[0]["text"] = "Edited";
  ASSERT_TRUE(s.captionDirty());
  const QString current = QStringLiteral("tovaro-current-export");
  // The first try is refused. The select has taken the click by then, so the checks below make
  // sure that the state didn't follow it.
  answers = {false};
  choose(*page, current, optionIndex(*page, current, other));
  ASSERT_TRUE(waitUntil([&] { return !questions.empty(); }));
  idle(s);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Switch video?"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Unsaved caption edits will be discarded."));
  EXPECT_EQ(s.exportId, first);
  EXPECT_EQ(s.captions[0]["text"], "Edited");

  // Read after the refused try, so the comparison below covers only the accepted switch, which has
  // to raise the revision by exactly one.
  const int revision = s.revision;
  answers = {true};
  choose(*page, current, optionIndex(*page, current, other));
  ASSERT_TRUE(waitUntil([&] { return s.exportId == other; }));
  idle(s);
  EXPECT_EQ(s.exportId, other);
  EXPECT_EQ(s.revision, revision + 1);
  EXPECT_FALSE(s.captionDirty());
  // The chosen export is written to the draft's media selections under "export:composite", and
  // that is what makes the document dirty.
  EXPECT_EQ(tovaroMediaSelections(s.draft)["export:composite"], jsonString(other));
  EXPECT_TRUE(s.documentDirty()) << "the choice is saved with the document";
}

// A reader may look at another export, but the choice stays on the page: unlike in the test above,
// nothing is written to the draft.
TEST_F(TovaroExportStageTest, AReadOnlySwitchLeavesTheDraftClean) {
  const TovaroProject loaded = filmProject(1, nullptr);
  StandInTovaroProject& remote = serverProject(loaded.id);
  const QString second = film(remote, remote.document["shots"], nullptr, "2026-12-02T08:00:00Z");
  // Set before openPage(), which asks for the session when it makes the page; a later change would
  // not reach the page.
  studioOrg().session["role"] = "readonly";
  auto page = openPage(await(service->project(org, loaded.id)));
  TovaroWorkspacePageState& s = page->state();
  ASSERT_TRUE(s.session.readonly);
  const QString other = *s.exportId == second ? exportId : second;
  const QString current = QStringLiteral("tovaro-current-export");
  choose(*page, current, optionIndex(*page, current, other));
  ASSERT_TRUE(waitUntil([&] { return s.exportId == other; }));
  idle(s);
  EXPECT_EQ(s.exportId, other);
  EXPECT_FALSE(s.documentDirty());
  // No caption was edited, so the switch has nothing to warn about and asks no question.
  EXPECT_TRUE(questions.empty());
}

// Delivery with unsaved edits asks first. A no neither saves nor opens anything; a yes sends one
// save and then opens.
TEST_F(TovaroExportStageTest, OpeningDeliveryWithUnsavedEditsSavesFirst) {
  const TovaroProject loaded = filmProject(1, nullptr);
  auto page = openPage(loaded);
  TovaroWorkspacePageState* state = &page->state();
  int opened = 0;
  // Takes the place of the real opener and only counts the calls, so the test can tell "opened"
  // from "not opened" without a second page.
  state->deliveryOpener = [&opened]() -> QCoro::Task<void> {
    ++opened;
    co_return;
  };
  state->draft["script"] = "Night falls. The courier runs.";
  ASSERT_TRUE(state->documentDirty());
  answers = {false};
  openDelivery(*page);
  ASSERT_TRUE(waitUntil([&] { return !questions.empty(); }));
  idle(*state);
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Save before delivery"));
  // Counted as well as the opener, since a refused question must leave the server's copy alone
  // too.
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);

  answers = {true};
  openDelivery(*page);
  ASSERT_TRUE(waitUntil([&] { return opened == 1; }));
  idle(*state);
  // One PUT over the whole test: the refused try sent none and the accepted one sent a single
  // save.
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 1);
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(state->documentDirty());
}

// Uses the real opener, so the delivery page itself is pushed onto the navigator, and checks that
// going back loads the project anew.
TEST_F(TovaroExportStageTest, TheActionsEntryPushesTheDeliveryPageAndReloadsAfter) {
  const TovaroProject loaded = filmProject(1, nullptr);
  // This local navigator hides the fixture's member of the same name. The member stays null, so
  // TearDown() has nothing to reset here.
  Navigator navigator;
  navigator.resize(1280, 1200);
  navigator.show();
  TovaroWorkspaceEnvironment environment;
  environment.lifecycle = &lifecycle;
  environment.dialogs = &dialogs;
  auto* page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
  navigator.pushRoute(page);
  idle(page->state());
  // The requests of the first load are forgotten at this point. Otherwise the wait for "GET
  // project" at the end would be met by them at once and prove nothing.
  server().clearRequests();
  // The actions sheet is the deck's: the export stage from the navigation column.
  QPushButton* stage = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (stage = visible<QPushButton>(*page, QStringLiteral("tovaro-nav-stage-4"))) != nullptr; }));
  click(stage);
  openDelivery(*page);
  // Two routes mean that the workspace is still there below the delivery page, ready to be
  // returned to.
  ASSERT_TRUE(waitUntil([&] { return navigator.routes().size() == 2; }));
  auto* delivery = qobject_cast<TovaroDeliveryPage*>(navigator.currentRoute()->entry());
  ASSERT_NE(delivery, nullptr);
  // The delivery page has to finish loading before it is popped, so that it is closed at rest and
  // not in the middle of a request.
  ASSERT_TRUE(waitUntil([&] { return delivery->manifest().has_value() && !delivery->loading(); }));
  navigator.pop();
  ASSERT_TRUE(waitUntil([&] { return calls(loaded.id).contains(QStringLiteral("GET project")); }));
  idle(page->state());
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Follows two jobs from the click to their result on the page: a transcription, whose captions
// replace the old ones, and a speech track, which joins the choices of audio.
TEST_F(TovaroExportStageTest, TranscriptionReplacesTheCaptionsAndASpeechTrackBecomesChoosable) {
  studio().stageJobsRun = true;
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello")}));
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  const int revision = s.revision;
  showCard(*page, 2);
  auto* transcribe = find<QPushButton>(*page, QStringLiteral("tovaro-transcribe"));
  ASSERT_NE(transcribe, nullptr);
  ASSERT_TRUE(transcribe->isEnabled());
  answers = {true};
  click(transcribe);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))) == 1; }));
  idle(s);
  const StandInJson request = sent("POST", web(loaded.id, QStringLiteral("/jobs")))[0].json;
  EXPECT_EQ(request["kind"], "subtitles");
  // The job names the export it works on, so the captions it returns belong to that film.
  EXPECT_EQ(request["sourceJobId"], exportId.toStdString());
  ASSERT_TRUE(waitUntil([&] {
    // Polls are fired by hand instead of waiting for a timer, and only while nothing is loading or
    // busy, so that one poll doesn't run into another or into a save.
    if (!s.loading && !s.busy) s.firePoll();
    return s.captions.size() == 2u;
  }));
  idle(s);
  EXPECT_EQ(s.captions[0]["text"], "Who goes there?");
  EXPECT_GT(s.revision, revision);
  // The transcribed captions become the new stored state, so having them replaced doesn't count as
  // an edit.
  EXPECT_FALSE(s.captionDirty());

  // The speech panel: a text, the generation, and the track it made.
  showCard(*page, 1);
  click(visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle")));
  click(visible<QToolButton>(*page, QStringLiteral("tovaro-speech-panel-toggle")));
  auto* generate = find<QPushButton>(*page, QStringLiteral("tovaro-generate-speech"));
  ASSERT_NE(generate, nullptr);
  EXPECT_FALSE(generate->isEnabled()) << "no speech text yet";
  auto* text = find<QPlainTextEdit>(*page, QStringLiteral("speech-text:1:original"));
  ASSERT_NE(text, nullptr);
  drive::scrollIntoView(text);
  drive::clickAndType(text, QStringLiteral("Night falls."));
  EXPECT_EQ(s.speechText, QStringLiteral("Night falls."));
  generate = find<QPushButton>(*page, QStringLiteral("tovaro-generate-speech"));
  ASSERT_TRUE(generate->isEnabled());
  answers = {true};
  click(generate);
  // The second job post of this test, after the transcription, which is why the count is 2 here
  // and its body is read at index 1 below. On a timeout the message shows the toasts and the
  // number of questions asked.
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))) == 2; }))
      << toasts.join(u'|').toStdString() << questions.size();
  idle(s);
  const StandInJson audio = sent("POST", web(loaded.id, QStringLiteral("/jobs")))[1].json;
  EXPECT_EQ(audio["kind"], "audio");
  EXPECT_EQ(audio["audioText"], "Night falls.");
  ASSERT_TRUE(waitUntil([&] {
    if (!s.loading && !s.busy) s.firePoll();
    return !s.audioTracks().empty();
  }));
  idle(s);
  auto* tracks = find<ModalSelectField>(*page, QStringLiteral("tovaro-audio-track"));
  ASSERT_NE(tracks, nullptr);
  // The first option keeps the film's own sound; the finished job adds a second one without
  // removing it.
  ASSERT_EQ(tracks->options().size(), 2);
  EXPECT_EQ(tracks->options()[0].label, QStringLiteral("Keep original video audio"));
  EXPECT_TRUE(tracks->options()[1].label.startsWith(QStringLiteral("standin-voice · ")));
}

// Without a speech model the generate button isn't made at all, instead of being locked, while the
// choice of an audio track stays.
TEST_F(TovaroExportStageTest, APlanWithoutSpeechModelsSaysSo) {
  // Has to come before openPage(), because the page is built with the session fetched there.
  studioOrg().session["models"]["audio"] = StandInJson::array();
  const TovaroProject loaded = filmProject(1, nullptr);
  auto page = openPage(loaded);
  showCard(*page, 1);
  click(visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle")));
  click(visible<QToolButton>(*page, QStringLiteral("tovaro-speech-panel-toggle")));
  auto* none = find<QLabel>(*page, QStringLiteral("tovaro-no-speech-model"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), QStringLiteral("No speech model is available to this plan."));
  EXPECT_EQ(find<QWidget>(*page, QStringLiteral("tovaro-generate-speech")), nullptr);
  EXPECT_NE(find<QWidget>(*page, QStringLiteral("tovaro-audio-track")), nullptr);
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Edits a caption, burns it into a new export and checks that the page moves to that export once
// its job is done.
TEST_F(TovaroExportStageTest, CaptionCardsBurnTheReviewedCaptionsIntoANewExport) {
  studio().stageJobsRun = true;
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello")}));
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  showCard(*page, 3);
  s.captions[0]["text"] = "Hello there";
  // The text was set on the state directly, so the page has to be told before its button is used.
  s.notify();
  auto* burn = find<QPushButton>(*page, QStringLiteral("tovaro-caption-export"));
  ASSERT_NE(burn, nullptr);
  EXPECT_EQ(burn->text(), QStringLiteral("Export MP4 with subtitles"));
  ASSERT_TRUE(burn->isEnabled());
  answers = {true};
  click(burn);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))) == 1; }));
  idle(s);
  const StandInJson request = sent("POST", web(loaded.id, QStringLiteral("/jobs")))[0].json;
  EXPECT_EQ(request["kind"], "export");
  EXPECT_EQ(request["sourceJobId"], exportId.toStdString());
  // The request carries the captions as edited on the page, not the "Hello" stored with the source
  // export.
  EXPECT_EQ(request["captions"][0]["text"], "Hello there");
  // The new version becomes the current export with the burnt captions.
  ASSERT_TRUE(waitUntil([&] {
    if (!s.loading && !s.busy) s.firePoll();
    // exportId still holds the first film, so a different id means that the page has moved to the
    // new version. Waiting for the load to end as well makes sure that its captions are in.
    return s.exportId != exportId && !s.loading;
  }));
  EXPECT_EQ(s.exports().size(), 2u);
  EXPECT_EQ(s.captions[0]["text"], "Hello there");
  EXPECT_FALSE(s.captionDirty());

  // Invalid captions lock the button.
  s.captions[0]["start"] = nullptr;
  showCard(*page, 2);
  burn = find<QPushButton>(*page, QStringLiteral("tovaro-caption-export"));
  ASSERT_NE(burn, nullptr);
  EXPECT_FALSE(burn->isEnabled());
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// While a field of the export stage is typed into, a save the person asked for completes (the
// busy flag on and off, the project coming back) and another episode's job goes from queued to
// running to succeeded by polls (its success loads the project again, a new revision). Every key
// lands, the field keeps its focus and caret, the field and its card are the ones made first, and
// the stage makes and deletes no widget.
TEST_F(TovaroExportStageTest, SavesRevisionsAndJobsOfTheProjectLeaveTheExportStageInPlace) {
  // Must be long enough for all the typing below: 10 + 10 + 5 keys around the save and 3 × (4 + 4)
  // around the polls make 49 of its 65 characters. Beyond the end mid() returns a shorter or empty
  // chunk, so added steps would stop testing anything without failing.
  const QString typedAll = QStringLiteral("Harbour lights 42, the tide turns; ropes creak as the ship sails.");
  struct Case {
    const char* name;
    int card;
    QStringList toggles;  // panels opened on the card, in order
    QString key;
    QString cardName;  // an enclosing widget of the card, kept too
    std::function<QString(const TovaroWorkspacePageState&)> stored;
  };
  const Case cases[] = {
      {"caption text", 3, {}, QStringLiteral("tovaro-caption-text-0"), QStringLiteral("tovaro-caption-card-0"),
       [](const TovaroWorkspacePageState& s) { return jsonToQString(s.captions[0]["text"]); }},
      {"speech text", 1, {QStringLiteral("tovaro-reexport-toggle"), QStringLiteral("tovaro-speech-panel-toggle")},
       QStringLiteral("speech-text:1:original"), QStringLiteral("tovaro-speech-panel"),
       [](const TovaroWorkspacePageState& s) { return s.speechText; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Hello")}));
    StandInTovaroProject& remote = serverProject(loaded.id);
    // This second film has a caption too, so a caption row 0 exists whichever of the two exports
    // ends up chosen.
    const QString second = film(remote, remote.document["shots"], StandInJson::array({cue(0, 2, "Ahoy")}),
                                "2026-12-02T08:00:00Z");
    // Another episode's job, queued: the page polls while this one is edited.
    StandInJson* job = &studioOrg().addJob(remote, {{"kind", "video"}, {"episodeNumber", 2}});
    auto page = openPage(await(service->project(org, loaded.id)));
    TovaroWorkspacePageState& s = page->state();
    // The unfinished job of episode 2 is what keeps the polling armed; with every job done the
    // polls further down would have nothing to follow.
    ASSERT_TRUE(s.pollArmed());
    // The other version chosen: a change of the document to save.
    const QString other = *s.exportId == second ? exportId : second;
    const QString current = QStringLiteral("tovaro-current-export");
    choose(*page, current, optionIndex(*page, current, other));
    ASSERT_TRUE(waitUntil([&] { return s.exportId == other; }));
    idle(s);
    ASSERT_TRUE(s.documentDirty());
    showCard(*page, c.card);
    for (const QString& toggle : c.toggles) {
      auto* panel = visible<QToolButton>(*page, toggle);
      ASSERT_NE(panel, nullptr);
      // Clicked only while closed, since a click on an open panel would close it and hide the
      // field.
      if (!panel->isChecked()) click(panel);
    }
    settled(*page);
    // QPointers, so that kept() can tell a deleted widget from a living one after each step.
    QPointer<QWidget> field = visible<QWidget>(*page, c.key);
    ASSERT_NE(field, nullptr);
    QPointer<QWidget> card = find<QWidget>(*page, c.cardName);
    ASSERT_NE(card, nullptr);
    drive::scrollIntoView(field);
    drive::click(field);
    ASSERT_EQ(drive::focused(), field.data());
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    ASSERT_TRUE(textIn(field).isEmpty());
    QString typed;
    // Types the next characters of the long text and adds them to typed, which is therefore the
    // exact content the field must have at any time.
    const auto type = [&](int count) {
      const QString chunk = typedAll.mid(typed.size(), count);
      drive::type(chunk);
      typed += chunk;
    };
    // Compares the field found by name now with the one found at the start, so a replacement that
    // looks the same and holds the same text still fails.
    const auto kept = [&](const char* when) {
      ASSERT_TRUE(field) << when;
      EXPECT_EQ(visible<QWidget>(*page, c.key), field.data()) << when;
      EXPECT_TRUE(card) << when;
      EXPECT_EQ(drive::focused(), field.data()) << when;
      EXPECT_TRUE(field->isEnabled()) << when;
      EXPECT_EQ(textIn(field), typed) << when;
      EXPECT_EQ(caretIn(field), typed.size()) << when;
      EXPECT_EQ(c.stored(s), typed) << when;
    };
    WidgetChurn churn(page);
    // 1. A save the person asked for, slowed so keys go in while it is out.
    type(10);
    server().injectFault("PUT", web(loaded.id), StandInFault::delay(400, 1));
    // Taken before the save, since choosing the export and loading may already have sent requests;
    // the check below looks for one more than this.
    const int saves = server().countOf("PUT", web(loaded.id));
    const int revision = s.revision;
    drive::keys(QStringLiteral("Ctrl+S"));
    // Checked right after the key and before any wait, so the next ten characters are known to be
    // typed while the save is out.
    ASSERT_TRUE(s.busy) << "the save runs";
    type(10);
    kept("while saving");
    drive::waitUntil([&] { return !s.busy; }, QStringLiteral("the save ends"));
    EXPECT_EQ(server().countOf("PUT", web(loaded.id)), saves + 1);
    // The document is clean although keys came in during the save: caption and speech text are
    // kept outside it and don't make it dirty.
    EXPECT_FALSE(s.documentDirty());
    type(5);
    kept("after the save");

    // 2. Another episode's job runs and succeeds; its success loads the project again.
    for (const char* status : {"queued", "running", "succeeded"}) {
      (*job)["status"] = status;
      if (QByteArray(status) == "succeeded") (*job)["result"] = {{"url", "/media/clip.mp4"}};
      // The job was changed on the server only, so the page learns of the new status through this
      // poll. The first round reports "queued" and so covers a poll that brings nothing new.
      ASSERT_TRUE(s.firePoll()) << status;
      ASSERT_TRUE(s.loading) << status;
      // Four keys go in while the poll is out and four after it has ended, so both the request and
      // its result are met by typing.
      type(4);
      drive::waitUntil([&] { return !s.loading; }, QStringLiteral("the poll ends"));
      type(4);
      kept(status);
    }
    EXPECT_GT(s.revision, revision) << "the project came back";
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
    navigator.reset();
  }
}

// Opening the re-export and the speech panels shows their bodies in place: the toggles, the
// fields inside and the deck stay the ones made first, and the export button below shows while
// the re-export is open.
TEST_F(TovaroExportStageTest, TheReexportAndSpeechTogglesOpenInPlace) {
  const TovaroProject loaded = filmProject(1, nullptr);
  auto page = openPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  showCard(*page, 1);
  settled(*page);
  QPointer<QToolButton> reexport = visible<QToolButton>(*page, QStringLiteral("tovaro-reexport-toggle"));
  ASSERT_NE(reexport, nullptr);
  // The speech toggle, its text field and the export button exist while hidden, so find() is
  // needed here; visible() would return null until the panel opens.
  QPointer<QWidget> speechToggle = find<QToolButton>(*page, QStringLiteral("tovaro-speech-panel-toggle"));
  QPointer<QWidget> speech = find<QPlainTextEdit>(*page, QStringLiteral("speech-text:1:original"));
  QPointer<QPushButton> start = find<QPushButton>(*page, QStringLiteral("tovaro-export"));
  ASSERT_NE(speechToggle, nullptr);
  ASSERT_NE(speech, nullptr);
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->isVisible()) << "no re-export before the panel opens";
  EXPECT_FALSE(speechToggle->isVisible());
  WidgetChurn churn(page);
  // Each step names a toggle and what it must bring into view. The widget shown by the first is
  // the toggle of the second, so the steps can't change places.
  const struct {
    const char* name;
    QPointer<QToolButton> toggle;
    QPointer<QWidget> shows;
  } steps[] = {{"re-export", reexport, speechToggle},
               {"speech", qobject_cast<QToolButton*>(speechToggle.data()), speech}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.toggle);
    click(step.toggle);
    QCoreApplication::processEvents();
    ASSERT_TRUE(step.toggle) << "the toggle stays";
    EXPECT_TRUE(step.toggle->isChecked());
    // The arrow points down while a panel is open, so it has to follow the checked state on the
    // same button.
    EXPECT_EQ(step.toggle->arrowType(), Qt::DownArrow);
    ASSERT_TRUE(step.shows);
    EXPECT_TRUE(step.shows->isVisible());
  }
  EXPECT_TRUE(s.reexportOpen);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->isVisible());
  EXPECT_EQ(start->text(), QStringLiteral("Export video · 1 clips"));
  // Closed again, the re-export hides its body and the button.
  click(reexport);
  QCoreApplication::processEvents();
  EXPECT_FALSE(s.reexportOpen);
  // The pointers still hold after closing: the body is hidden, not deleted, which is also why the
  // counts below stay at zero.
  EXPECT_FALSE(speechToggle->isVisible());
  EXPECT_FALSE(start->isVisible());
  EXPECT_EQ(churn.made, 0);
  EXPECT_EQ(churn.deleted, 0);
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// A reported caption removed from its card: the card stays and shows the row that took its
// place, with its times and text; the deck's index loses the last caption's entry in place.
TEST_F(TovaroExportStageTest, RemovingAReportedCaptionShowsTheNextRowOnTheSameCard) {
  const TovaroProject loaded = filmProject(1, StandInJson::array({cue(0, 1, "Bad words"), cue(1, 2.5, "Second")}));
  ContentReportService reportService(*env.api);
  ReportedContentController reports(*env.session, env.preferences,
                                    [&reportService] { return reportService.loadHiddenKeys(); });
  auto page = openPage(loaded, &reports);
  ASSERT_TRUE(waitUntil([&] { return reports.remoteLoaded(); }));
  idle(page->state());
  TovaroWorkspacePageState& s = page->state();
  // Row 0 is hidden this time, so removing it moves row 1 up into its place on card 3.
  await(reports.hide(s.textTarget(QStringLiteral("caption"), s.captions[0], s.captionSourceId).visibilityKeys()));
  showCard(*page, 3);
  settled(*page);
  QPointer<QWidget> card = visible<QWidget>(*page, QStringLiteral("tovaro-caption-card-0"));
  ASSERT_NE(card, nullptr);
  QPointer<QPushButton> remove = visible<QPushButton>(*page, QStringLiteral("tovaro-remove-caption-0"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(visible<QWidget>(*page, fieldKey(s, 0, "text")), nullptr) << "a reported text is never shown";
  // With two captions the index reaches card 4; this shows that the entry was there before the
  // removal takes it away.
  ASSERT_NE(visible<QPushButton>(*page, QStringLiteral("tovaro-card-4")), nullptr);
  // Only the card is watched, not the page, because the index is meant to lose a widget when the
  // last caption's entry goes.
  WidgetChurn churn(card);
  click(remove);
  QCoreApplication::processEvents();
  ASSERT_EQ(s.captions.size(), 1u);
  ASSERT_TRUE(card) << "the card stays";
  EXPECT_TRUE(remove && !remove->isVisible()) << "the shown row is not reported";
  EXPECT_EQ(visible<QLabel>(*page, QStringLiteral("tovaro-caption-hidden-0")), nullptr);
  // The values are those of the former second row, cue(1, 2.5, "Second"), with whole numbers shown
  // without a decimal part.
  const struct {
    const char* key;
    QString text;
  } fields[] = {{"start", QStringLiteral("1")}, {"end", QStringLiteral("2.5")}, {"text", QStringLiteral("Second")}};
  for (const auto& f : fields) {
    auto* field = visible<QWidget>(*page, fieldKey(s, 0, f.key));
    ASSERT_NE(field, nullptr) << f.key;
    EXPECT_EQ(textIn(field), f.text) << f.key;
    EXPECT_TRUE(field->isEnabled()) << f.key;
  }
  EXPECT_EQ(churn.made, 0);
  EXPECT_EQ(churn.deleted, 0);
  // find() also sees hidden widgets, so null means that the entry is really gone. Its deletion may
  // come on a later turn of the event loop, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(*page, QStringLiteral("tovaro-card-4")) == nullptr; }));
  auto* entry = visible<QPushButton>(*page, QStringLiteral("tovaro-card-3"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isChecked());
}

}  // namespace
}  // namespace vorlix::test
