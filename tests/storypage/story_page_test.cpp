#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "app/features/studio/desktop/studio_desktop_story_layout.h"
#include "app/features/studio/studio_service.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/features/studio/studio_story_workspace_page.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "tests/history/history_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/page_scaffold.h"
#include "tests/storyworkflow/look_probe.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

using Stage = StudioStoryWorkspacePage::Stage;

// The story page as a person uses it: opened on the window's navigator over the stand-in.
class StoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    service = std::make_unique<StudioService>(*env.api, clock);
    StandInStudioProject& made = org().addProject(QStringLiteral("Lantern Festival"), clock.now());
    projectId = made.id();
  }

  StandInStudio& studio() { return env.platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& org() { return studio().org(env.personalOrgId); }
  StandInStudioProject& standIn() { return *org().project(projectId); }
  // With an empty tail this is the project itself, the target of the PATCH requests that change
  // the stage or store the settings.
  QString route(const QString& tail = {}) const { return QStringLiteral("/api/studio/projects/") + projectId + tail; }
  std::size_t count(const char* method, const QString& tail = {}) { return env.platform.server().requestsTo(method, route(tail)).size(); }
  std::vector<StandInRequest> sent(const char* method, const QString& tail = {}) { return env.platform.server().requestsTo(method, route(tail)); }

  void open() {
    StudioStoryWorkspaceOptions options;
    options.dialogs = &dialogs;
    // Short intervals keep job tests quick, and they give the pumped waits a meaning: 60 ms covers
    // about three job polls.
    options.jobPollInterval = std::chrono::milliseconds(20);
    options.panelPollInterval = std::chrono::milliseconds(30);
    page = new StudioStoryWorkspacePage(StudioProject::fromJson(standIn().record), *service, options);
    ui.navigator->pushRoute(page);
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  }

  // Searches below the page alone. Dialogs are routes of their own and need dialog() instead.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page->findChild<T*>(name);
  }
  // A missing label and an empty one both give an empty string, so waiting for text also waits for
  // the card to appear.
  QString errorText() const {
    auto* label = find<QLabel>(QStringLiteral("studio-story-error-text"));
    return label ? label->text() : QString();
  }
  // Near the start edge, where a check box has its box.
  static void pressStart(const Locate& locate, const QString& what) {
    // Waits until the widget has settled and can be pressed. If it never does, the message says
    // what was unfit about it.
    ASSERT_TRUE(settled(locate)) << what.toStdString() << " " << unfit(locate).toStdString();
    // The widget is located again for its height, so the point fits what is there now. A widget 40
    // pixels high is pressed at (8, 20).
    pressSettled(locate, what, QPoint(8, locate()->height() / 2));
  }
  void click(const QString& name) {
    QWidget* w = find(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    // Qt ignores a click on a disabled button, so checking here fails at the cause and not in a
    // later wait that times out.
    ASSERT_TRUE(w->isEnabled()) << name.toStdString();
    pressStart(named(page, name), name);
  }
  void clickStage(const char* key) { click(QStringLiteral("studio-story-stage-") + QLatin1String(key)); }
  // Null means that the named dialog is not on top, so the tests use it to wait both for opening
  // and for closing.
  QWidget* dialog(const char* name) const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  }
  // Needs a box that isn't null; callers wait for dialog() to find it first.
  void clickIn(QWidget* box, const char* name) {
    auto* button = box->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    pressSettled(button);
  }
  void type(const char* name, const QString& text) {
    QWidget* w = find(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
    replaceSettled(w, text);
  }

  TestClock clock;
  SignedInSession env;
  // Large enough for the page in most tests; the wheel test shrinks the window to force scrolling.
  UiTestWindow ui{QSize(1200, 900)};
  std::unique_ptr<StudioService> service;
  QString projectId;
  StudioStoryWorkspacePage* page = nullptr;
  // Stands in for the file chooser: a test queues a path with pickNext() before the click, and the
  // last request can be read back afterwards.
  FakeFileDialogs dialogs;
  QTemporaryDir folder;
};

// ---- stages ----------------------------------------------------------------------------------------

TEST_F(StoryPageTest, TheLastStageKeyChoosesTheStageAndTheCurrentOneSendsNothing) {
  struct Case {
    const char* key;
    Stage stage;
  };
  // An empty or unknown key falls back to the script stage, so a bad stored value still opens a
  // usable page.
  for (const Case& c : {Case{"", Stage::script}, Case{"bogus", Stage::script}, Case{"script", Stage::script},
                        Case{"storyboard", Stage::storyboard}}) {
    SCOPED_TRACE(c.key);
    standIn().record["lastStageKey"] = c.key;
    EXPECT_EQ(StudioStoryWorkspacePage::stageFromKey(QString::fromLatin1(c.key)), c.stage);
  }
  standIn().record["lastStageKey"] = "nonsense";
  open();
  EXPECT_EQ(page->stage(), Stage::script);
  clickStage("script");
  // There is no event to wait for when nothing should be sent, so pumping gives a wrong request
  // the time to show up.
  pumpEvents(20);
  EXPECT_EQ(count("PATCH"), 0u);
  EXPECT_FALSE(page->loading());
}

TEST_F(StoryPageTest, ARefusedStageChangeShowsTheServersAnswerAndStage) {
  open();
  const QString path = QStringLiteral("PATCH ") + route();
  studio().script(path, StandInStudioScript::answer(StandInReply::error(409, QStringLiteral("stage_locked"), QStringLiteral("Finish the script first."))));
  standIn().record["lastStageKey"] = "script";
  clickStage("film");
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_EQ(errorText(), QStringLiteral("Finish the script first."));
  EXPECT_EQ(page->stage(), Stage::script);
  // A refused change must not leave a film panel behind, even a hidden one.
  EXPECT_EQ(find(QStringLiteral("studio-workflow-film")), nullptr);

  // Accepted: the server records it and a fresh panel shows the stage.
  clickStage("film");
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->stage() == Stage::film; }));
  EXPECT_EQ(standIn().record["lastStageKey"], "film");
  const std::vector<StandInRequest> patches = sent("PATCH");
  // The refused attempt counts too, so the accepted one is the second and last request.
  ASSERT_EQ(patches.size(), 2u);
  // The film stage is sent together with its own substage, not just with the stage key.
  EXPECT_EQ(patches.back().json["substageKey"], "timeline");
  EXPECT_NE(find(QStringLiteral("studio-workflow-film")), nullptr);
}

TEST_F(StoryPageTest, UnsavedTimelineEditsAskBeforeTheStageChanges) {
  standIn().record["lastStageKey"] = "film";
  // The film panel needs a timeline with a picture track before there is anything to mute.
  standIn().buildRoughCut();
  open();
  auto* panel = find<StudioStoryWorkflowPanel>(QStringLiteral("studio-workflow-film"));
  ASSERT_NE(panel, nullptr);
  // The panel loads on its own after the page has finished, so open() returning is not enough to
  // press its controls.
  ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  // The mute control is looked up within the picture track. Toggling it makes one small unsaved
  // edit.
  pressStart(named(panel, QStringLiteral("studio-workflow-mute"), panel->findChild<QWidget*>(QStringLiteral("studio-workflow-track-picture"))),
             QStringLiteral("studio-workflow-mute"));
  ASSERT_TRUE(page->dirty());
  // A page that refuses to pop is what turns the navigator's back request into a question.
  EXPECT_FALSE(page->mayPop());

  clickStage("script");
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-keep-editing");
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") == nullptr; }));
  pumpEvents(20);
  // Keeping the edits must drop the stage change altogether, so neither a request nor a new stage
  // may follow.
  EXPECT_EQ(count("PATCH"), 0u);
  EXPECT_EQ(page->stage(), Stage::film);
  EXPECT_TRUE(panel->state().timelineDirty());

  clickStage("script");
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-discard");
  ASSERT_TRUE(waitUntil([&] { return page->stage() == Stage::script && !page->loading(); }));
  // One request in total: the attempt that ended with "keep editing" sent none.
  EXPECT_EQ(count("PATCH"), 1u);
  EXPECT_FALSE(page->dirty());
}

TEST_F(StoryPageTest, LeavingWithUnsavedEditsAsksFirst) {
  standIn().record["lastStageKey"] = "film";
  standIn().buildRoughCut();
  open();
  auto* panel = find<StudioStoryWorkflowPanel>(QStringLiteral("studio-workflow-film"));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  pressStart(named(panel, QStringLiteral("studio-workflow-mute"), panel->findChild<QWidget*>(QStringLiteral("studio-workflow-track-picture"))),
             QStringLiteral("studio-workflow-mute"));
  ASSERT_TRUE(page->dirty());
  // A QPointer turns null when the page is deleted, so it shows that the page outlived the refused
  // pop; a raw pointer could not tell.
  QPointer<StudioStoryWorkspacePage> guarded(page);
  EXPECT_TRUE(ui.navigator->maybePop());  // handled: the page asks instead
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-keep-editing");
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") == nullptr; }));
  EXPECT_TRUE(guarded);
  // Closing the dialog must bring the page itself back on top, not the route below it.
  EXPECT_EQ(ui.navigator->currentRoute()->entry(), page);

  EXPECT_TRUE(ui.navigator->maybePop());  // handled: the page asks instead
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-discard");
  ASSERT_TRUE(waitUntil([&] { return ui.navigator->currentRoute()->entry() == ui.home; }));
}

TEST_F(StoryPageTest, LateRepliesOfAnOvertakenStageChangeChangeNothing) {
  open();
  // The first change's answer is held and claims the assets stage with the old lock version.
  auto held = std::make_shared<StandInStudioHeld>();
  // This copies the record before either change is made, so it keeps the old lock version whatever
  // the server stores later.
  StandInJson stale = standIn().record;
  stale["lastStageKey"] = "assets";
  studio().script(QStringLiteral("PATCH ") + route(), StandInStudioScript::heldAnswer(StandInReply::json({{"project", stale}}), held));
  clickStage("assets");
  // The first request must have taken the scripted answer before the second tab is pressed, or the
  // second change would be the one held back.
  ASSERT_TRUE(waitUntil([&] { return held->isWaiting(); }));
  EXPECT_TRUE(page->loading());
  // Tabs stay usable while loading: the second change goes through.
  clickStage("storyboard");
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_EQ(page->stage(), Stage::storyboard);
  // Taken after the second change was accepted, so any effect of the late reply shows up as a
  // difference.
  const qint64 lock = page->project().lockVersion;
  held->release();
  ASSERT_TRUE(waitUntil([&] { return held->isDone(); }));
  pumpEvents(30);
  EXPECT_EQ(page->stage(), Stage::storyboard);
  EXPECT_EQ(page->project().lockVersion, lock);
  // The stale project says "assets", so this would fail if the late reply replaced the stored
  // project while leaving the visible stage alone.
  EXPECT_EQ(page->project().lastStageKey, QStringLiteral("storyboard"));
  EXPECT_FALSE(page->loading());
}

// ---- generation ------------------------------------------------------------------------------------

TEST_F(StoryPageTest, DurationsOutsideTheRangeSendNothing) {
  open();
  struct Case {
    const char* typed;
    const char* error;  // nullptr: sent
    Json duration;
  };
  // The values sit at the edges: 0 and 7201 are just outside and send nothing, while 7200 is still
  // accepted. Text that isn't a number counts as no duration and is no error.
  const Case cases[] = {{"0", "Target duration must be between 1 and 7200 seconds.", nullptr},
                        {"7201", "Target duration must be between 1 and 7200 seconds.", nullptr},
                        {"abc", nullptr, nullptr},
                        {"7200", nullptr, 7200}};
  // Typed once for all rounds. The spaces around it must be gone from the text that is sent.
  type("studio-story-source-text", QStringLiteral("  A lighthouse keeper finds a letter.  "));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The job of an earlier round may have just ended, so the button has to be enabled again
    // before the next press.
    ASSERT_TRUE(waitUntil([&] {
      auto* b = find(QStringLiteral("studio-story-generate"));
      return b && b->isEnabled();
    }));
    type("studio-story-duration", QString::fromLatin1(c.typed));
    const std::size_t patches = count("PATCH");
    const std::size_t generates = count("POST", QStringLiteral("/commands/generate-story"));
    click(QStringLiteral("studio-story-generate"));
    if (c.error) {
      EXPECT_EQ(errorText(), QString::fromLatin1(c.error));
      pumpEvents(20);
      // The settings go out as a PATCH ahead of the generate command, so an unchanged count shows
      // that the refused duration stopped the whole sequence.
      EXPECT_EQ(count("PATCH"), patches);
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return count("POST", QStringLiteral("/commands/generate-story")) == generates + 1; }));
    const StandInRequest patch = sent("PATCH").back();
    // Comparing the encoded text pins the defaults and the order of the keys. For "abc" the
    // duration is written as null here, for "7200" as 7200.
    EXPECT_EQ(encodeJson(patch.json["metadataPatch"]),
              QStringLiteral(R"({"aspectRatio":"16:9","videoResolution":"720P","targetDurationSeconds":)") +
                  encodeJson(c.duration) + QStringLiteral(R"(,"audience":"","sourceType":"auto"})"));
    const StandInRequest generate = sent("POST", QStringLiteral("/commands/generate-story")).back();
    EXPECT_EQ(generate.json["sourceText"], "A lighthouse keeper finds a letter.");
    // Unlike the settings, the command leaves the key out when there is no duration instead of
    // sending null.
    EXPECT_EQ(generate.json.contains("targetDurationSeconds"), !c.duration.is_null());
    // The key travels in both the header and the body, and the two must agree.
    EXPECT_EQ(QString::fromUtf8(generate.header("idempotency-key")), jsonToQString(generate.json["idempotencyKey"]));
    // The job runs to its end; then the plan section opens.
    ASSERT_TRUE(waitUntil([&] { return !page->pollPending() && !page->busy() && page->scriptSection() == StudioStoryWorkspacePage::ScriptSection::plan; }));
    ASSERT_NE(find(QStringLiteral("studio-story-adopt")), nullptr);
    // A finished job moves the page to the plan section, so the next round has to go back to reach
    // the input fields.
    click(QStringLiteral("studio-story-section-input"));
  }
}

TEST_F(StoryPageTest, AFailedJobShowsItsMessageAndFreesTheGenerateButton) {
  open();
  type("studio-story-source-text", QStringLiteral("[fail] a story that cannot be told"));
  click(QStringLiteral("studio-story-generate"));
  ASSERT_TRUE(waitUntil([&] { return errorText() == QStringLiteral("The story could not be generated."); }));
  // The workspace is reloaded quietly: the job is no longer shown as running.
  ASSERT_TRUE(waitUntil([&] {
    auto* b = find<QPushButton>(QStringLiteral("studio-story-generate"));
    return b && b->isEnabled() && b->text() == QStringLiteral("Generate story plan");
  }));
  QWidget* status = find(QStringLiteral("studio-story-status"));
  // The status widget may be missing or hidden; both mean that no running job is shown.
  EXPECT_TRUE(status == nullptr || !status->isVisibleTo(page));
  // Checked again because the quiet reload must not wipe the message the person still needs to
  // read.
  EXPECT_EQ(errorText(), QStringLiteral("The story could not be generated."));
}

// ---- upload ----------------------------------------------------------------------------------------

TEST_F(StoryPageTest, UploadsAreLimitedAndFountainMeansScript) {
  open();
  struct Case {
    const char* name;
    qint64 size;
    const char* error;
    const char* kind;
  };
  // The limit is 10 * 1024 * 1024 = 10485760 bytes: a file of exactly that size goes through and
  // one more byte is refused. A size of 0 selects the short screenplay text below.
  const Case cases[] = {{"big.txt", 10485761, "File must be at most 10 MB", nullptr},
                        {"exact.txt", 10485760, nullptr, "novel"},
                        {"pilot.fountain", 0, nullptr, "script"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(QString::fromLatin1(c.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray text = c.size ? QByteArray(c.size, 'a') : QByteArray("INT. LIGHTHOUSE - NIGHT\nMara climbs.");
    file.write(text);
    file.close();
    // The answer has to be queued before the click that asks for a file.
    dialogs.pickNext(path);
    const std::size_t uploads = count("POST", QStringLiteral("/source-materials/upload"));
    click(QStringLiteral("studio-story-upload"));
    // A 10 MB upload takes a while on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && (page->error() || count("POST", QStringLiteral("/source-materials/upload")) > uploads); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    if (c.error) {
      EXPECT_EQ(errorText(), QString::fromLatin1(c.error));
      // The oversized file must be refused on the client's side, before a request goes out.
      EXPECT_EQ(count("POST", QStringLiteral("/source-materials/upload")), uploads);
      continue;
    }
    const StandInRequest upload = sent("POST", QStringLiteral("/source-materials/upload")).back();
    // The file's extension decides the kind: .txt is sent as a novel, .fountain as a script.
    EXPECT_EQ(upload.field(QStringLiteral("kind")), QString::fromLatin1(c.kind));
    // The field shows at most the first 20000 characters. The 10485760-byte file therefore appears
    // as 20000 letters, while the short screenplay is shown whole.
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("studio-story-source-text"))->toPlainText(), QString::fromUtf8(text.left(20000)));
  }
  // The last upload was the .fountain file, and it must also have switched the page's own source
  // type.
  EXPECT_EQ(page->sourceType(), QStringLiteral("script"));
  const OpenFilesRequest* asked = dialogs.last<OpenFilesRequest>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->filters.first().name, QStringLiteral("Story"));
}

// A docx as a word processor writes its text: a zip holding word/document.xml.
QByteArray docxOf(const QStringList& paragraphs) {
  QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  // The text goes into the XML unescaped, so paragraphs passed in must not hold characters such as
  // < or &.
  for (const QString& p : paragraphs) xml += "<w:p><w:r><w:t>" + p.toUtf8() + "</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  const QByteArray types = R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  // A fixed 64 KB buffer, enough for a few short paragraphs. Larger content would not fit, as
  // libarchive does not grow it.
  QByteArray out(1 << 16, '\0');
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, out.data(), static_cast<size_t>(out.size()), &used);
  for (const auto& [name, body] : {std::pair<const char*, QByteArray>{"[Content_Types].xml", types}, {"word/document.xml", xml}}) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    // The size has to be set before the header is written, because it tells libarchive how many
    // body bytes belong to the entry.
    archive_entry_set_size(entry, body.size());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(writer, entry);
    archive_write_data(writer, body.constData(), static_cast<size_t>(body.size()));
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so the byte count in used is final after this and
  // the buffer must not be cut earlier.
  archive_write_close(writer);
  archive_write_free(writer);
  out.truncate(static_cast<qsizetype>(used));
  return out;
}

TEST_F(StoryPageTest, PdfAndDocxSourcesComeBackAsTheirText) {
  open();
  const QString pdf = folder.filePath(QStringLiteral("novel.pdf"));
  {
    // The enclosing braces matter: the painter ends first and then the writer, which completes the
    // PDF before the page reads it.
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(24);
    painter.setFont(font);
    painter.drawText(QPointF(200, 800), QStringLiteral("Harbor Lights at dawn"));
  }
  const QString docx = folder.filePath(QStringLiteral("script.docx"));
  {
    // The file closes at the end of this block, so its bytes are on disk before it is picked.
    QFile file(docx);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(docxOf({QStringLiteral("INT. KITCHEN - DAY"), QStringLiteral("Mara pours tea.")}));
  }
  struct Case {
    QString path;
    const char* contentType;
    QString text;
  };
  const Case cases[] = {{pdf, "application/pdf", QStringLiteral("Harbor Lights at dawn")},
                        {docx, "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                         QStringLiteral("INT. KITCHEN - DAY\nMara pours tea.")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    const std::size_t uploads = count("POST", QStringLiteral("/source-materials/upload"));
    dialogs.pickNext(c.path);
    click(QStringLiteral("studio-story-upload"));
    // The page is not busy yet right after the click, so the upload count is needed to know that
    // the work has started.
    ASSERT_TRUE(waitUntil([&] { return count("POST", QStringLiteral("/source-materials/upload")) > uploads && !page->busy(); }));
    EXPECT_EQ(page->error(), std::nullopt);
    const StandInRequest upload = sent("POST", QStringLiteral("/source-materials/upload")).back();
    ASSERT_NE(upload.part(QStringLiteral("file")), nullptr);
    EXPECT_EQ(upload.part(QStringLiteral("file"))->contentType, QByteArray(c.contentType));
    // PDF text can come back with different spacing or line breaks, so runs of whitespace are
    // collapsed on both sides. The docx's line break is therefore compared as a space.
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("studio-story-source-text"))->toPlainText().simplified(), c.text.simplified());
  }
}

// ---- screen ----------------------------------------------------------------------------------------

TEST(StoryInputLayout, PanelsStackBelow660) {
  struct Case {
    int width;
    bool side;
    double settings;
  };
  // At 659 the panels stack and settings take the full width. At 660 they sit side by side with 42
  // percent for settings, 277.2. At 1000 the same share would be 420, but the panel stays at 340.
  for (const Case& c : {Case{659, false, 659}, Case{660, true, 277.2}, Case{1000, true, 340}}) {
    StudioDesktopStoryInput input({new QLabel(QStringLiteral("idea"))}, {new QLabel(QStringLiteral("settings"))});
    input.resize(c.width, 400);
    input.show();
    EXPECT_EQ(input.sideBySide(), c.side) << c.width;
    // The width is read from a property and not from the geometry, as 277.2 could not survive
    // whole pixels.
    EXPECT_NEAR(input.settingsPanel()->property("studioPanelWidth").toDouble(), c.settings, 1e-9) << c.width;
    if (c.side) EXPECT_EQ(input.settingsPanel()->y(), input.inputPanel()->y());
    else EXPECT_GT(input.settingsPanel()->y(), input.inputPanel()->y());
  }
}

TEST_F(StoryPageTest, ScenesByPositionAndNoReportButtonBeforeTheWorkspace) {
  // Listed in the wrong order on purpose: "a" has position 1 and must come out above "b". Its
  // empty title has a slugline beside it, which must not be used as the title.
  standIn().workspace["scenes"] = {{{"id", "b"}, {"title", "Second"}, {"position", 2}},
                                   {{"id", "a"}, {"title", ""}, {"slugline", "EXT. PIER"}, {"position", 1}}};
  auto held = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET ") + route(QStringLiteral("/story-workspace")), StandInStudioScript::held(held));
  StudioStoryWorkspaceOptions options;
  options.dialogs = &dialogs;
  // Built by hand because open() waits for loading to end, which cannot happen while the workspace
  // reply is held.
  page = new StudioStoryWorkspacePage(StudioProject::fromJson(standIn().record), *service, options);
  ui.navigator->pushRoute(page);
  ASSERT_TRUE(waitUntil([&] { return held->isWaiting(); }));
  QWidget* report = find(QStringLiteral("studio-story-report"));
  // The button exists from the start and is merely hidden, so the same pointer can be checked
  // again after the reply.
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->isVisibleTo(page));
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_TRUE(report->isVisibleTo(page));
  // With scenes in the workspace the page opens on them and not on the input section.
  EXPECT_EQ(page->scriptSection(), StudioStoryWorkspacePage::ScriptSection::scenes);
  QWidget* first = find(QStringLiteral("studio-story-scene-a"));
  QWidget* second = find(QStringLiteral("studio-story-scene-b"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_LT(first->y(), second->y());
  EXPECT_EQ(first->findChild<QToolButton*>(QStringLiteral("studio-story-scene-toggle"))->text(), QStringLiteral("Untitled scene"));
  const ContentReportTarget target = page->reportTarget();
  EXPECT_EQ(target.surface(), QStringLiteral("studio_script"));
  // Just the start of the content is compared, which fixes the order of the keys and the empty
  // heads and candidates ahead of the scenes.
  EXPECT_TRUE(target.content().startsWith(QStringLiteral(R"({"stage":"script","heads":{},"candidates":[],"scenes":[)")))
      << target.content().toStdString();
}

// ---- what a person sees ----------------------------------------------------------------------------

// A workspace whose plan can be adopted and whose script has a scene: every action is shown.
void seedPlanAndScene(StandInStudioProject& project) {
  // The "suggested" status is what offers the candidate for adoption; the scene below brings up
  // the step to the assets.
  project.workspace["candidates"] = {{{"id", "cand-1"},
                                      {"status", "suggested"},
                                      {"content", {{"storyPlan", {{"title", "Harbor"}, {"logline", "A keeper waits."},
                                                                  {"beats", {{{"title", "Storm"}, {"summary", "It rains."}}}}}}}}}};
  project.workspace["scenes"] = {{{"id", "s1"}, {"title", "Pier"}, {"summary", "Night."}, {"position", 1}}};
}

TEST_F(StoryPageTest, EveryActionDrawsItsVariantReadablyAndTheChosenSectionStandsOut) {
  seedPlanAndScene(standIn());
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  open();
  using Section = StudioStoryWorkspacePage::ScriptSection;
  struct Case {
    const char* name;
    Section section;
    const char* variant;
  };
  const Case cases[] = {{"studio-story-upload", Section::input, "outlined"},
                        {"studio-story-model", Section::input, "outlined"},
                        {"studio-story-generate", Section::input, "filled"},
                        {"studio-story-adopt", Section::plan, "filled"},
                        {"studio-story-continue-assets", Section::scenes, "filled"}};
  // Indexed by the section's enum value, so the order here must match the order of the
  // enumerators.
  const char* segments[] = {"studio-story-section-input", "studio-story-section-plan", "studio-story-section-scenes"};
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    theme.setBrightness(brightness);  // a live switch for the second round
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // After the first theme round the page is already on the input section, so the segment is
      // pressed just when the section differs.
      if (page->scriptSection() != c.section) click(QString::fromLatin1(segments[static_cast<int>(c.section)]));
      const Locate locate = named(page, QString::fromLatin1(c.name));
      ASSERT_TRUE(settledInView(locate)) << unfit(locate, true).toStdString();
      QWidget* button = locate();
      EXPECT_EQ(button->property("buttonVariant").toString(), QString::fromLatin1(c.variant));
      // Parks the pointer in the bottom left corner, at (2, 898) in a window 900 pixels high, so
      // the button is measured at rest and not in its hover colours.
      drive::hover(page->window(), QPoint(2, page->window()->height() - 2));
      pumpEvents(5);
      const QColor fill = fillOf(button);
      EXPECT_GE(inkContrast(button), 4.5) << "on " << fill.name().toStdString();
      drive::hover(button);
      // The fill may take a moment to change, so the hover colour is waited for instead of being
      // read once.
      EXPECT_TRUE(waitUntil([&] { return fillOf(button) != fill; }, 2000)) << "no hover on " << fill.name().toStdString();

      // The chosen segment is filled apart from the others, and each reads.
      QWidget* chosen = find(QString::fromLatin1(segments[static_cast<int>(c.section)]));
      // Any other segment will do. The modulo wraps around, so the last one, scenes, is compared
      // with input.
      QWidget* other = find(QString::fromLatin1(segments[(static_cast<int>(c.section) + 1) % 3]));
      drive::hover(page->window(), QPoint(2, page->window()->height() - 2));
      pumpEvents(5);
      EXPECT_GE(contrastRatio(fillOf(chosen), fillOf(other)), 3.0);
      EXPECT_GE(inkContrast(chosen), 4.5);
      EXPECT_GE(inkContrast(other), 4.5);
      EXPECT_FALSE(static_cast<QAbstractButton*>(chosen)->icon().isNull());
    }

    // While a choice loads the page is busy: the disabled actions look it.
    click(QStringLiteral("studio-story-section-input"));
    ASSERT_TRUE(settledInView(named(page, QStringLiteral("studio-story-generate"))));
    auto* generate = find(QStringLiteral("studio-story-generate"));
    drive::hover(page->window(), QPoint(2, page->window()->height() - 2));
    pumpEvents(5);
    // The contrast at rest is the yardstick: the disabled look is judged against the same button
    // in the same theme.
    const double enabled = inkContrast(generate);
    auto held = std::make_shared<StandInStudioHeld>();
    // Holding the model list keeps the page busy for as long as the checks need; otherwise the
    // disabled state could pass unseen.
    studio().script(QStringLiteral("GET /api/studio/models"), StandInStudioScript::held(held));
    click(QStringLiteral("studio-story-model"));
    ASSERT_TRUE(waitUntil([&] { return held->isWaiting() && !generate->isEnabled(); }));
    pumpEvents(5);
    EXPECT_LT(inkContrast(generate), enabled);
    ASSERT_TRUE(settledInView(named(page, QStringLiteral("studio-story-upload"))));
    EXPECT_LT(inkContrast(find(QStringLiteral("studio-story-upload"))), 4.5);
    held->release();
    ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-model-dialog") != nullptr; }));
    // The dialog has to be closed before the next theme round, since it covers the page and its
    // buttons.
    clickIn(dialog("studio-story-model-dialog"), "studio-story-model-close");
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
}

TEST_F(StoryPageTest, TheErrorCardReadsInBothThemesAndFollowsASwitch) {
  ThemeController theme(Brightness::dark, 0);
  theme.install(qApp);
  open();
  type("studio-story-source-text", QStringLiteral("[fail] a doomed idea"));
  click(QStringLiteral("studio-story-generate"));
  ASSERT_TRUE(waitUntil([&] { return !errorText().isEmpty(); }));
  QWidget* card = find(QStringLiteral("studio-story-error"));
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(settledInView(named(page, QStringLiteral("studio-story-error"))));
  // Starts in the theme the page was opened with, then switches away and back, so colours left
  // over from either theme would show.
  for (const Brightness brightness : {Brightness::dark, Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    theme.setBrightness(brightness);
    pumpEvents(5);
    // The expected colour is read from the controller in each round, so it follows the switch and
    // isn't a fixed value.
    EXPECT_EQ(fillOf(card), theme.theme().colors.errorContainer);
    EXPECT_EQ(contrastFindings(card), QStringList());
  }
}

TEST_F(StoryPageTest, TheBarsBackControlLeavesButNotWhileBusyAndAsksWhileEditsAreUnsaved) {
  open();
  auto* bar = find<AppBar>(QStringLiteral("studio-story-bar"));
  ASSERT_NE(bar, nullptr);
  QAbstractButton* back = bar->backButton();
  // The button is already at hand, so a small lambda wraps it in the form that settledInView()
  // expects.
  ASSERT_TRUE(settledInView([back]() -> QWidget* { return back; }));

  // Busy (a model list loading): the back control does nothing.
  auto held = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/models"), StandInStudioScript::held(held));
  click(QStringLiteral("studio-story-model"));
  // Both conditions are needed: the request has arrived and the page counts itself as busy, so the
  // click below falls into the busy period.
  ASSERT_TRUE(waitUntil([&] { return held->isWaiting() && page->busy(); }));
  drive::click(back);
  pumpEvents(20);
  EXPECT_EQ(ui.navigator->currentRoute()->entry(), page);
  held->release();
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-model-dialog") != nullptr; }));
  clickIn(dialog("studio-story-model-dialog"), "studio-story-model-close");
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));

  // Idle: it leaves.
  QPointer<StudioStoryWorkspacePage> guarded(page);
  drive::click(back);
  // Leaving is judged by the route on top being home again, not by looking at the page, which may
  // be gone by then.
  ASSERT_TRUE(waitUntil([&] { return ui.navigator->currentRoute()->entry() == ui.home; }));
}

TEST_F(StoryPageTest, UnsavedEditsMakeTheBackControlAsk) {
  standIn().record["lastStageKey"] = "film";
  standIn().buildRoughCut();
  open();
  auto* panel = find<StudioStoryWorkflowPanel>(QStringLiteral("studio-workflow-film"));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  pressStart(named(panel, QStringLiteral("studio-workflow-mute"), panel->findChild<QWidget*>(QStringLiteral("studio-workflow-track-picture"))),
             QStringLiteral("studio-workflow-mute"));
  ASSERT_TRUE(page->dirty());
  QAbstractButton* back = find<AppBar>(QStringLiteral("studio-story-bar"))->backButton();
  // The bar's control must lead to the same question as the navigator's own back request.
  pressSettled(back);
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-keep-editing");
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") == nullptr; }));
  EXPECT_EQ(ui.navigator->currentRoute()->entry(), page);
  // Keeping the edits must leave them unsaved and intact, so the next press has to ask again.
  EXPECT_TRUE(page->dirty());
  pressSettled(back);
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-story-discard-dialog") != nullptr; }));
  clickIn(dialog("studio-story-discard-dialog"), "studio-story-discard");
  ASSERT_TRUE(waitUntil([&] { return ui.navigator->currentRoute()->entry() == ui.home; }));
}

TEST_F(StoryPageTest, TheWheelOverASelectScrollsThePageAndKeepsItsValue) {
  // Low enough that the content overflows; without room to scroll the wheel would prove nothing.
  ui.window->resize(1000, 520);
  open();
  // Qt puts the content inside a viewport and the viewport inside the scroll area, hence two steps
  // up. The cast below gives null if that nesting ever changes.
  auto* scroll = find<QWidget>(QStringLiteral("studio-story-content-list"))->parentWidget()->parentWidget();
  auto* area = qobject_cast<QAbstractScrollArea*>(scroll);
  ASSERT_NE(area, nullptr);
  for (const char* name : {"studio-story-source-type", "studio-story-aspect-ratio", "studio-story-resolution",
                           "studio-story-content-language"}) {
    SCOPED_TRACE(name);
    const Locate locate = named(page, QString::fromLatin1(name));
    ASSERT_TRUE(settledInView(locate));
    auto* select = qobject_cast<ModalSelectField*>(locate());
    ASSERT_NE(select, nullptr) << "not the app's select";
    // The value is kept before the wheel turns, because a select that took the wheel would step to
    // a neighbouring entry.
    const QVariant value = select->value();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int before = bar->value();
    // Towards the end with room left that way, else back.
    const int notches = before < bar->maximum() ? -1 : 1;
    drive::wheel(select, notches);
    // The scroll bar may move a little later than the event, so its position is polled.
    EXPECT_TRUE(waitUntil([&] { return bar->value() != before; }, 2000));
    EXPECT_EQ(select->value(), value);
    EXPECT_FALSE(select->isMenuOpen());
  }
}

TEST_F(StoryPageTest, ARefusedJobReadEndsThePollWithItsMessageAndRetryPollsAgain) {
  struct Case {
    int status;
    const char* shown;
  };
  // Both replies carry the same message in the body. A 404 shows it as it is, while a 401 shows
  // the login text instead.
  for (const Case& c : {Case{404, "Job not found."}, Case{401, "Login required"}}) {
    SCOPED_TRACE(c.status);
    // The path is a pattern, so the fault applies to whichever job the page starts. It stays in
    // force until clearFaults().
    env.platform.server().injectFault("GET", QStringLiteral("/api/studio/projects/{id}/story-generation-jobs/{job}"),
                                      StandInFault::httpError(c.status, StandInJson{{"message", "Job not found."}}));
    open();
    // The first round's plan opens the plan section of the second.
    if (page->scriptSection() != StudioStoryWorkspacePage::ScriptSection::input) click(QStringLiteral("studio-story-section-input"));
    type("studio-story-source-text", QStringLiteral("A keeper and a letter."));
    click(QStringLiteral("studio-story-generate"));
    ASSERT_TRUE(waitUntil([&] { return page->pollRefused(); }));
    EXPECT_EQ(errorText(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(page->pollPending());
    // Counts over all recorded requests by path, since the job's id isn't known here; a match adds
    // 1.
    const auto reads = [&] {
      int n = 0;
      for (const StandInRequest& r : env.platform.server().requests()) n += r.path.contains(QStringLiteral("/story-generation-jobs/"));
      return n;
    };
    const int polled = reads();
    // About three poll intervals of 20 ms, long enough for a poll that wrongly kept going to send
    // another read.
    pumpEvents(60);
    EXPECT_EQ(reads(), polled) << "still polling";
    // Retry reloads; the job still runs, so its poll starts again and now runs to the end.
    env.platform.server().clearFaults();
    // The fault has to be cleared before this press, or the new poll would be refused as well.
    click(QStringLiteral("studio-story-retry"));
    ASSERT_TRUE(waitUntil([&] {
      // A new read proves that polling restarted. The other conditions make sure that the
      // workspace is loaded and the job has ended, so an early idle moment doesn't pass.
      return reads() > polled && page->storyWorkspace() && !page->storyWorkspace()->activeJob() && !page->pollPending();
    })) << page->error().value_or(QString()).toStdString() << " polled " << reads();
    EXPECT_EQ(page->scriptSection(), StudioStoryWorkspacePage::ScriptSection::plan);
    EXPECT_FALSE(page->error());
    // The next round pushes a fresh page, so this one must be gone from the navigator first.
    ui.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return ui.navigator->currentRoute()->entry() == ui.home; }));
  }
}

TEST_F(StoryPageTest, AServerFaultOrNoAnswerKeepsThePollGoing) {
  // Nothing in this test clears the fault, so the page reaches the plan section just by asking
  // again until the 503 replies have run out.
  env.platform.server().injectFault("GET", QStringLiteral("/api/studio/projects/{id}/story-generation-jobs/{job}"),
                                    StandInFault::httpError(503, nullptr, 2));
  open();
  type("studio-story-source-text", QStringLiteral("A keeper and a letter."));
  click(QStringLiteral("studio-story-generate"));
  ASSERT_TRUE(waitUntil([&] { return page->scriptSection() == StudioStoryWorkspacePage::ScriptSection::plan && !page->pollPending(); }));
  // Unlike a 404 or a 401, a server fault must neither count as a refusal nor leave an error on
  // the page.
  EXPECT_FALSE(page->pollRefused());
  EXPECT_FALSE(page->error());
}

TEST_F(StoryPageTest, APageMadeBeforeItsParentSpeaksTheWindowsLanguage) {
  // The window is the scope's parent and deletes it. The page is built without a parent, so it
  // can't find this scope until it is pushed and has to take up the language then.
  new AppStringsScope(ui.window.get(), chineseStrings);
  open();
  auto* subtitle = find<QLabel>(QStringLiteral("studio-story-subtitle"));
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->text(), QString::fromUtf8("故事创作 · AI 影视创作工作台"));
  EXPECT_EQ(find<DesktopSectionTab>(QStringLiteral("studio-story-stage-storyboard"))->label(), QString::fromUtf8("分镜制作"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("studio-story-generate"))->text(), QString::fromUtf8("生成故事方案"));
  // A switch relabels what is there.
  AppStringsScope::nearest(page)->setStrings(englishStrings);
  // The subtitle is waited for, as the labels may change a little after the switch; the checks
  // that follow rely on that wait.
  ASSERT_TRUE(waitUntil([&] { return subtitle->text() == QStringLiteral("Story creation · AI film workspace"); }));
  EXPECT_EQ(find<DesktopSectionTab>(QStringLiteral("studio-story-stage-storyboard"))->label(), QStringLiteral("Storyboard"));
  // The select's chosen entry is text as well, so it must be relabelled along with the buttons and
  // tabs.
  EXPECT_EQ(find<ModalSelectField>(QStringLiteral("studio-story-content-language"))->selectedLabel(), QStringLiteral("Auto detect"));
}

TEST_F(StoryPageTest, AReloadKeepsTheWidgetsAndWhatIsTyped) {
  seedPlanAndScene(standIn());
  open();
  // The seeded scene makes the page open on the scenes section, while the audience field is on the
  // input section.
  click(QStringLiteral("studio-story-section-input"));
  type("studio-story-audience", QStringLiteral("night owls"));
  // If the reload rebuilt a widget, its QPointer would turn null and no longer equal the one found
  // afterwards.
  QPointer<QWidget> upload = find(QStringLiteral("studio-story-upload"));
  QPointer<QWidget> generate = find(QStringLiteral("studio-story-generate"));
  QPointer<QWidget> scene = find(QStringLiteral("studio-story-scene-s1"));
  // Changed on the server's side alone, so the new title can reach the page through the reload and
  // no other way.
  standIn().workspace["scenes"][0]["title"] = "Pier at dawn";
  drive::key(Qt::Key_F5);
  // The page was left on the input section, so being back on scenes shows that the reload was
  // applied. Checking loading() alone could pass before it had begun.
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->scriptSection() == StudioStoryWorkspacePage::ScriptSection::scenes; }));
  EXPECT_EQ(find(QStringLiteral("studio-story-upload")), upload.data());
  EXPECT_EQ(find(QStringLiteral("studio-story-generate")), generate.data());
  // A fatal check, because the next line goes through this pointer.
  ASSERT_EQ(find(QStringLiteral("studio-story-scene-s1")), scene.data());
  EXPECT_EQ(scene->findChild<QToolButton*>(QStringLiteral("studio-story-scene-toggle"))->text(), QStringLiteral("Pier at dawn"));
  // The typed audience was never sent, so the reload has to leave the field alone instead of
  // filling it from the server.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("studio-story-audience"))->text(), QStringLiteral("night owls"));
}

}  // namespace
}  // namespace vorlix::test
