#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/core/theme/theme_controller.h"
#include "tests/storyworkflow/look_probe.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/storyworkflow/storyworkflow_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

using std::chrono::milliseconds;

// The film stage as a person uses it: the panel shown in a window, clicked and typed into.
class FilmSectionTest : public StoryWorkflowTest {
 protected:
  // Returns void because gtest's ASSERT macros need a void function. A short poll interval keeps
  // tests quick; a test that must look at the state between two polls passes a longer one.
  void show(milliseconds poll = milliseconds(30)) {
    // The nullptr is the continue callback, so the film stage offers no continue button here,
    // which the first test checks.
    panel = new StudioStoryWorkflowPanel(
        project(), QStringLiteral("film"), *workflow, [this](bool b) { busyCalls.push_back(b); }, nullptr,
        [this](bool d) { dirtyCalls.push_back(d); }, poll, &launcher, &dialogs);
    // The page shows the panel in a scroll area, as here.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // setWidget() hands the panel to the scroll area, and adding the scroll area to the layout
    // hands that to ui.home. The fixture's pointer therefore owns nothing and must not be deleted.
    scroll->setWidget(panel);
    (new QVBoxLayout(ui.home))->addWidget(scroll);
    ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  }

  // Searches the whole subtree by object name and gives nullptr when nothing matches. Names such
  // as studio-workflow-mute occur once per track, so pass the track or line as the second argument
  // to pick the right one.
  template <typename T = QWidget>
  T* find(const QString& name, QWidget* under = nullptr) const {
    return (under ? under : static_cast<QWidget*>(panel))->findChild<T*>(name);
  }
  template <typename T = QWidget>
  QList<T*> all(const QString& name, QWidget* under = nullptr) const {
    return (under ? under : static_cast<QWidget*>(panel))->findChildren<T*>(name);
  }
  QWidget* track(const char* key) const { return find(QStringLiteral("studio-workflow-track-") + QLatin1String(key)); }
  // False stands for a missing widget as well as a disabled one, and Qt also reports a widget as
  // disabled when one of its ancestors is.
  bool enabled(const QString& name, QWidget* under = nullptr) const {
    QWidget* w = find(name, under);
    return w && w->isEnabled();
  }
  // An empty string means that no error label is on screen, so tests can wait on it without a null
  // check.
  QString errorText() const {
    auto* label = find<QLabel>(QStringLiteral("studio-workflow-error-text"));
    return label ? label->text() : QString();
  }
  // Refuses to press a missing or disabled widget, so a test fails with the widget's name instead
  // of sending a press that has no effect. It does not wait for the action; runClick() does.
  void click(const QString& name, QWidget* under = nullptr) {
    QWidget* w = find(name, under);
    ASSERT_NE(w, nullptr) << name.toStdString();
    ASSERT_TRUE(w->isEnabled()) << name.toStdString();
    // A switch takes presses on its box and label, at the start of its row; the point is
    // reckoned once the box is laid out, as a widget not yet placed has no height of its own.
    const Locate locate = named(panel, name, under);
    // Stays empty for anything but a check box, which leaves the choice of the point to
    // pressSettled().
    std::optional<QPoint> at;
    if (qobject_cast<QCheckBox*>(w)) {
      ASSERT_TRUE(settled(locate)) << name.toStdString() << " " << unfit(locate).toStdString();
      // Half the height is taken only now that the box is settled: a row 20 pixels high is pressed
      // at (8, 10).
      at = QPoint(8, locate()->height() / 2);
    }
    pressSettled(locate, name, at);
  }
  // Clicks and waits for the action it runs to end.
  void runClick(const QString& name, QWidget* under = nullptr) {
    const int loads = panel->state().loadsEnded();
    click(name, under);
    // An action that fails also stops being busy, so callers can read the error text or the
    // request log straight after this returns.
    ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
    (void)loads;
  }
  // The editor opens on a route of the navigator, not inside the panel, so find() would not see
  // it. Gives nullptr when there is no current route or when that route holds no editor.
  QWidget* editor() const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QStringLiteral("studio-record-editor")) : nullptr;
  }
  // Needs an open editor, since editor() is dereferenced unchecked: call openClip() first. The key
  // is the tail of the field's object name, so "gain" finds studio-edit-gain.
  void retype(const char* key, const QString& value) {
    auto* edit = editor()->findChild<QLineEdit*>(QStringLiteral("studio-edit-") + QLatin1String(key));
    ASSERT_NE(edit, nullptr) << key;
    replaceSettled(edit, value);
  }
  void saveEditor() {
    auto* save = editor()->findChild<QPushButton*>(QStringLiteral("studio-edit-save"));
    ASSERT_NE(save, nullptr);
    pressSettled(save);
    // Editing ends whether the values are accepted or refused. After a refusal the editor is
    // closed too, and the test has to open the clip again for its next try.
    ASSERT_TRUE(waitUntil([&] { return !panel->state().editing(); }));
  }
  // Opens the editor of a clip line.
  void openClip(const char* trackKey, const char* clipKey) {
    // The line is looked up within its track and the edit button within that line, because the
    // button's name is shared by the clip lines.
    QWidget* line = find(QStringLiteral("studio-workflow-clip-") + QLatin1String(clipKey), track(trackKey));
    ASSERT_NE(line, nullptr) << clipKey;
    click(QStringLiteral("studio-workflow-edit-clip"), line);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  }
  Json documentClip(const char* trackKey, const char* clipKey) const {
    for (const Json& t : (*panel->state().document())["tracks"]) {
      if (t["trackKey"] != trackKey) continue;
      for (const Json& c : t["clips"]) {
        if (c["clipKey"] == clipKey) return c;
      }
    }
    return nullptr;
  }
  // The file is closed when the local QFile goes out of scope, which flushes the bytes before the
  // panel opens the same path.
  void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  UiTestWindow ui;
  // Null until show() runs, so find(), track() and the other helpers built on them must not be
  // used before it.
  StudioStoryWorkflowPanel* panel = nullptr;
  FakeFileDialogs dialogs;
  RecordingUrlLauncher launcher;
  // Values the panel passed to its callbacks, in order. Comparing a whole list proves the number
  // of calls as well as their values.
  std::vector<bool> busyCalls;
  std::vector<bool> dirtyCalls;
  // Holds the files tests save or import, and is removed with its content when the fixture is
  // destroyed.
  QTemporaryDir folder;
};

TEST_F(FilmSectionTest, WithoutATimelineOnlyTheRoughCutIsOffered) {
  show();
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-rough-cut")));
  for (const char* absent : {"studio-workflow-sync-takes", "studio-workflow-sync-subtitles", "studio-workflow-save-timeline",
                             "studio-workflow-render", "studio-workflow-import-otio", "studio-workflow-export-otio",
                             "studio-workflow-mute", "studio-workflow-continue"}) {
    EXPECT_EQ(find(QString::fromLatin1(absent)), nullptr) << absent;
  }
  auto* hint = find<QLabel>(QStringLiteral("studio-workflow-no-timeline"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), QStringLiteral("Select completed takes, then build a rough-cut timeline."));

  // Building the rough cut shows the tracks and the interchange card after the quiet reload.
  runClick(QStringLiteral("studio-workflow-rough-cut"));
  EXPECT_EQ(count("POST", QStringLiteral("/commands/build-rough-cut")), 1u);
  EXPECT_NE(track("captions"), nullptr);
  EXPECT_NE(find(QStringLiteral("studio-workflow-export-edl")), nullptr);
  // Exactly one pair: neither the first load in show() nor the quiet reload after the command may
  // report the panel as busy to the page.
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
}

TEST_F(FilmSectionTest, EnablingFollowsStaleTakesLocksAndDirtyState) {
  standIn().buildRoughCut();
  // Set before show(), so the very first load already sees takes that no longer match the
  // timeline.
  standIn().timeline["takeSelectionCurrent"] = false;
  show();
  struct Control {
    const char* name;
    bool stale;  // enabled while the takes are stale
  };
  // With stale takes just two ways forward stay open: building the rough cut anew or syncing the
  // takes. Everything that would use or alter the outdated timeline is shut.
  const Control controls[] = {{"studio-workflow-rough-cut", true},      {"studio-workflow-sync-takes", true},
                              {"studio-workflow-sync-subtitles", false}, {"studio-workflow-save-timeline", false},
                              {"studio-workflow-render", false},         {"studio-workflow-import-otio", false},
                              {"studio-workflow-export-otio", false},    {"studio-workflow-export-edl", false}};
  ASSERT_NE(find<QLabel>(QStringLiteral("studio-workflow-stale-line")), nullptr);
  for (const Control& c : controls) EXPECT_EQ(enabled(QString::fromLatin1(c.name)), c.stale) << c.name;
  for (QWidget* w : all(QStringLiteral("studio-workflow-mute")) + all(QStringLiteral("studio-workflow-edit-clip"))) {
    EXPECT_FALSE(w->isEnabled());
  }

  // Synced: every control of an unlocked track opens, the locked music track stays shut.
  runClick(QStringLiteral("studio-workflow-sync-takes"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-stale-line")), nullptr);
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-mute"), track("picture")));
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-edit-clip"), track("captions")));
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-mute"), track("music")));
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-edit-clip"), track("music")));
  // Syncing went through the server and left no local edit, so there is nothing to save yet.
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-save-timeline")));

  // A local edit: dirty, the page told once, Save alone among the timeline writes.
  click(QStringLiteral("studio-workflow-mute"), track("picture"));
  // The whole list is compared, so the load and the sync before this click must not have reported
  // a dirty state of their own.
  EXPECT_EQ(dirtyCalls, (std::vector<bool>{true}));
  ASSERT_NE(find<QLabel>(QStringLiteral("studio-workflow-dirty-line")), nullptr);
  // The commands and exports are shut while the edit is local; saving it is the way to open them
  // again.
  const std::pair<const char*, bool> dirty[] = {{"studio-workflow-rough-cut", false}, {"studio-workflow-sync-takes", false},
                                                {"studio-workflow-sync-subtitles", false}, {"studio-workflow-save-timeline", true},
                                                {"studio-workflow-render", false}, {"studio-workflow-export-otio", false}};
  for (const auto& [name, on] : dirty) EXPECT_EQ(enabled(QString::fromLatin1(name)), on) << name;
}

TEST_F(FilmSectionTest, OnlyRenderJobsOfTheCurrentRevisionAreListedAndBlockRendering) {
  standIn().buildRoughCut();
  const Json revision = standIn().timeline["revisionId"];
  studio().renderPolls = 1000;
  // The first job is running but belongs to another revision; if it counted, Render would be
  // blocked. The second belongs to the current revision but has failed, so it is listed with its
  // error and a retry button and does not block Render.
  standIn().renders["jobs"] = {{{"id", "old"}, {"status", "running"}, {"errorMessage", nullptr}, {"timelineRevisionId", "timeline-rev-0"}},
                               {{"id", "done"}, {"status", "failed"}, {"errorMessage", "Out of credits"}, {"timelineRevisionId", revision}}};
  show();
  EXPECT_EQ(find(QStringLiteral("studio-workflow-render-job-old")), nullptr);
  QWidget* failed = find(QStringLiteral("studio-workflow-render-job-done"));
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-render-status"), failed)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-render-error"), failed)->text(), QStringLiteral("Out of credits"));
  EXPECT_NE(find(QStringLiteral("studio-workflow-retry-render"), failed), nullptr);
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-render")));

  runClick(QStringLiteral("studio-workflow-render"));
  const std::vector<StandInRequest> renders = sent("POST", QStringLiteral("/commands/render-final"));
  ASSERT_EQ(renders.size(), 1u);
  // The request names the revision the panel loaded, which ties the new job to that timeline and
  // puts it in the list.
  EXPECT_EQ(renders[0].json["timelineRevisionId"], revision);
  // The queued job is current and active: it offers Cancel and blocks Render.
  ASSERT_TRUE(waitUntil([&] { return !panel->state().writePending(); }));
  EXPECT_NE(find(QStringLiteral("studio-workflow-cancel-render")), nullptr);
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-render")));
}

TEST_F(FilmSectionTest, ClipEditsAreCheckedFlaggedOnceAndSavedAgainstTheRevision) {
  standIn().buildRoughCut();
  const Json revision = standIn().timeline["revisionId"];
  show();
  struct Refused {
    const char* field;
    const char* value;
  };
  // A duration of 0 is not positive, and a source out of 0 cannot follow a source in of 0 or more.
  // Both checks share one message, so the field name is added to a failure.
  for (const Refused& r : {Refused{"durationMs", "0"}, Refused{"sourceOutMs", "0"}}) {
    openClip("picture", "shot-1");
    retype(r.field, QString::fromLatin1(r.value));
    saveEditor();
    EXPECT_EQ(errorText(), QStringLiteral("Duration must be positive and source out must follow source in.")) << r.field;
    EXPECT_FALSE(panel->state().timelineDirty());
  }
  // The refusals happen in the panel: neither attempt marked the timeline dirty or sent anything
  // to the server.
  EXPECT_EQ(count("PUT", QStringLiteral("/timeline")), 0u);

  openClip("picture", "shot-1");
  retype("durationMs", QStringLiteral("2500"));
  saveEditor();
  // The same clip is saved a second time with another field changed, to show that the flags do not
  // pile up.
  openClip("picture", "shot-1");
  retype("gain", QStringLiteral("0.5"));
  saveEditor();
  const Json clip = documentClip("picture", "shot-1");
  // Saving the editor flags its whole group of timing and sound fields, not just the one retyped.
  // Two saves still leave seven entries, so a flag already present is not added again.
  EXPECT_EQ(encodeJson(clip["manualEditFlags"]),
            QStringLiteral(R"(["timelineStartMs","durationMs","sourceInMs","sourceOutMs","gain","fadeInMs","fadeOutMs"])"));
  // The encoded text is compared so that the type counts as well: 2500 must stay an integer and
  // not turn into 2500.0.
  EXPECT_EQ(encodeJson(clip["durationMs"]), QStringLiteral("2500"));
  EXPECT_EQ(clip["content"]["takeId"], "take-1") << "keys the editor does not show travel back";
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-clip-times"), find(QStringLiteral("studio-workflow-clip-shot-1")))->text(),
            QStringLiteral("0 ms · 2500 ms"));

  // A caption edit becomes the clip's content and marks it edited by hand.
  openClip("captions", "caption-1");
  auto* text = editor()->findChild<QPlainTextEdit*>(QStringLiteral("studio-edit-text"));
  ASSERT_NE(text, nullptr);
  replaceSettled(text, QStringLiteral("Rain fell all night."));
  saveEditor();
  const Json caption = documentClip("captions", "caption-1");
  // The whole object is compared, so the caption's content holds the new text and no other key.
  EXPECT_EQ(encodeJson(caption["content"]), QStringLiteral(R"({"text":"Rain fell all night."})"));
  EXPECT_EQ(encodeJson(caption["manualEditFlags"]), QStringLiteral(R"(["text"])"));
  EXPECT_EQ(caption["metadata"]["manuallyEdited"], true);

  // A poll while dirty refreshes the renders and keeps the edited document.
  standIn().renders["outputs"].push_back({{"id", "out-9"}, {"filename", "late.mp4"}, {"width", 640}, {"height", 360}});
  // The load is started and awaited by hand, so the checks below do not depend on when the poll
  // timer fires.
  await(panel->state().load(true));
  EXPECT_NE(find(QStringLiteral("studio-workflow-output-out-9")), nullptr);
  EXPECT_EQ(documentClip("captions", "caption-1")["content"]["text"], "Rain fell all night.");

  runClick(QStringLiteral("studio-workflow-save-timeline"));
  const std::vector<StandInRequest> puts = sent("PUT", QStringLiteral("/timeline"));
  ASSERT_EQ(puts.size(), 1u);
  // The save names the revision the edits began from, even though a load ran in between. That is
  // what lets the server notice when somebody else has changed the timeline.
  EXPECT_EQ(puts[0].json["expectedRevisionId"], revision);
  // The reload after the save has already replaced the panel's document, so this equality also
  // shows that the sent document came back unchanged.
  EXPECT_EQ(puts[0].json["document"], *panel->state().document());
  EXPECT_FALSE(panel->state().timelineDirty());
  EXPECT_EQ(dirtyCalls.back(), false);
  EXPECT_NE(panel->state().timeline()->at("revisionId"), revision) << "the reload took the server's new revision";
}

TEST_F(FilmSectionTest, AStaleSaveShowsTheConflictAndStaysDirty) {
  standIn().buildRoughCut();
  show();
  click(QStringLiteral("studio-workflow-mute"), track("picture"));
  // The document handed in is the one already there, so the conflict can come from the new
  // revision alone and not from differing content.
  standIn().reviseTimeline(standIn().timeline["document"]);  // someone else saved meanwhile
  runClick(QStringLiteral("studio-workflow-save-timeline"));
  EXPECT_EQ(errorText(), QStringLiteral("The timeline changed meanwhile. Reload and try again."));
  EXPECT_TRUE(panel->state().timelineDirty());
  // The mute made before the failed save is still in the panel's document, so the user's work is
  // not lost to the conflict.
  EXPECT_EQ((*panel->state().document())["tracks"][0]["muted"], true);
}

TEST_F(FilmSectionTest, ExportsAreSavedByteForByte) {
  standIn().buildRoughCut();
  show();
  struct Case {
    const char* format;
    const char* name;
  };
  for (const Case& c : {Case{"otio", "timeline.otio"}, Case{"edl", "timeline.edl"}}) {
    const QString target = folder.filePath(QString::fromLatin1(c.name));
    // The answer has to be in place before the click, because the dialog is asked while the action
    // runs.
    dialogs.pickNext(target);
    runClick(QStringLiteral("studio-workflow-export-") + QLatin1String(c.format));
    ASSERT_NE(dialogs.last<SaveFileRequest>(), nullptr);
    EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, QString::fromLatin1(c.name));
    EXPECT_TRUE(dialogs.last<SaveFileRequest>()->filters.isEmpty());
    QFile saved(target);
    // Opened without the Text flag, so Qt translates no line endings and the comparison is one of
    // raw bytes.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray expected = QString::fromLatin1(c.format) == QLatin1String("otio")
                                    ? studioTimelineToOtio(standIn().timeline, QStringLiteral("Harbor Lights"))
                                    : studioTimelineToEdl(standIn().timeline, QStringLiteral("Harbor Lights"));
    EXPECT_EQ(saved.readAll(), expected) << c.format;
    const std::vector<StandInRequest> gets = sent("GET", QStringLiteral("/timeline/interchange"));
    // The request log grows over the loop, so the latest entry is the one this round caused: in
    // the second round, edl after otio.
    EXPECT_EQ(gets.back().queryValue(QStringLiteral("format")), QString::fromLatin1(c.format));
    EXPECT_EQ(gets.back().queryValue(QStringLiteral("download")), QStringLiteral("1"));
  }
  // A cancelled dialog writes nothing and shows nothing.
  dialogs.cancelNext();
  runClick(QStringLiteral("studio-workflow-export-edl"));
  EXPECT_EQ(panel->state().error(), std::nullopt);
}

TEST_F(FilmSectionTest, AFilmIsDownloadedToATemporaryFileThenCopiedIntoPlace) {
  standIn().buildRoughCut();
  // The first name is a/b\c.mp4 once the C++ escape is read; both kinds of slash count as
  // separators, which leaves c.mp4 as the suggested name. The second output has no filename and a
  // width stored as 720.0, and its label keeps the decimal.
  standIn().renders["outputs"] = {{{"id", "out-1"}, {"filename", "a/b\\c.mp4"}, {"width", 1920}, {"height", 1080}},
                                  {{"id", "out-2"}, {"width", 720.0}, {"height", 1280}}};
  standIn().outputFiles[QStringLiteral("out-1")] = QByteArray(300000, 'v');
  standIn().outputFiles[QStringLiteral("out-2")] = QByteArray();
  show();
  QWidget* first = find(QStringLiteral("studio-workflow-output-out-1"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-output-size"), first)->text(), QStringLiteral("1920×1080"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("studio-workflow-output-size"), find(QStringLiteral("studio-workflow-output-out-2")))->text(),
            QStringLiteral("720.0×1280"));

  const QString target = folder.filePath(QStringLiteral("saved.mp4"));
  dialogs.pickNext(target);
  runClick(QStringLiteral("studio-workflow-download"), first);
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, QStringLiteral("c.mp4"));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray(300000, 'v'));
  EXPECT_EQ(panel->state().error(), std::nullopt);

  // An empty film is "studio_download_failed" before any dialog.
  const int asked = dialogs.asked.size();
  runClick(QStringLiteral("studio-workflow-download"), find(QStringLiteral("studio-workflow-output-out-2")));
  EXPECT_EQ(errorText(), QStringLiteral("studio_download_failed"));
  EXPECT_EQ(dialogs.asked.size(), asked);
}

TEST_F(FilmSectionTest, ImportsAreCheckedBeforeTheyAreSent) {
  standIn().buildRoughCut();
  const Json revision = standIn().timeline["revisionId"];
  show();
  const QByteArray otio = studioTimelineToOtio(standIn().timeline, QStringLiteral("Harbor Lights"));
  // Exactly 10 MiB: the OTIO document padded with blanks.
  const QByteArray exact = otio + QByteArray(kStudioInterchangeMaxBytes - otio.size(), ' ');
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* error;  // nullptr: sent
  };
  // One byte over the limit is refused and the limit itself is accepted. An array and a number are
  // valid JSON but not objects, and get a different error from text that cannot be parsed; the
  // byte 0xff never occurs in UTF-8. The accepted file stands last, so the refused ones cannot be
  // affected by a finished import.
  const Case cases[] = {{"one byte over", exact + ' ', "studio_interchange_file_too_large"},
                        {"array", "[1,2]", "studio_interchange_invalid_body"},
                        {"number", "12", "studio_interchange_invalid_body"},
                        {"not json", "{oops", "Operation failed. Please retry."},
                        {"not utf-8", "{\"name\":\"\xff\"}", "Operation failed. Please retry."},
                        {"exactly 10 MiB", exact, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".otio"));
    writeFile(path, c.bytes);
    dialogs.pickNext(path);
    // Counted anew in each round, so a refused file must leave the number as it was and the
    // accepted one must raise it by exactly one.
    const std::size_t posts = count("POST", QStringLiteral("/timeline/interchange"));
    runClick(QStringLiteral("studio-workflow-import-otio"));
    if (c.error) {
      EXPECT_EQ(errorText(), QString::fromLatin1(c.error));
      EXPECT_EQ(count("POST", QStringLiteral("/timeline/interchange")), posts);
      continue;
    }
    EXPECT_EQ(panel->state().error(), std::nullopt);
    const std::vector<StandInRequest> sentPosts = sent("POST", QStringLiteral("/timeline/interchange"));
    ASSERT_EQ(sentPosts.size(), posts + 1);
    EXPECT_EQ(sentPosts.back().json["format"], "otio_json");
    EXPECT_EQ(sentPosts.back().json["baseRevisionId"], revision);
    // The file is sent as parsed JSON inside the request body, so the padding is gone and it
    // equals the unpadded document.
    EXPECT_EQ(encodeJson(sentPosts.back().json["document"]), encodeJson(parseJson(otio)));
  }
  const OpenFilesRequest* asked = dialogs.last<OpenFilesRequest>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->filters, (QList<FileFilter>{{QStringLiteral("OpenTimelineIO"), {QStringLiteral("*.otio"), QStringLiteral("*.json")}}}));
}

TEST_F(FilmSectionTest, PreviewLinksOpenOnlyForTheWeb) {
  show();
  struct Case {
    const char* url;
    bool answer;
    bool opens;
  };
  // The first two links have a web scheme and a launcher that agrees. The next two fail on their
  // scheme although the launcher would agree, and the last has a good scheme but the launcher
  // declines. Both kinds of failure show the same message.
  for (const Case& c : {Case{"https://cdn.vorlix.local/preview.mp4", true, true}, Case{"http://x.local/a", true, true},
                        Case{"file:///etc/passwd", true, false}, Case{"javascript:alert(1)", true, false},
                        Case{"https://x.local/refused", false, false}}) {
    launcher.answer = c.answer;
    // openUrl() runs inside an action of the panel's state, so its outcome is read from
    // state().error() once the task has ended.
    await(panel->state().run([&]() -> QCoro::Task<void> {
      panel->openUrl(QString::fromLatin1(c.url));
      co_return;
    }));
    EXPECT_EQ(panel->state().error(), c.opens ? std::nullopt : std::optional<QString>(QStringLiteral("Unable to open preview"))) << c.url;
  }
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// The write itself is not made to fail here, only the reads of the renders that follow it. Until a
// load succeeds the panel cannot know the result, so it keeps server actions shut.
TEST_F(FilmSectionTest, AnUnconfirmedWriteKeepsTheActionsShutUntilALoadSucceeds) {
  standIn().buildRoughCut();
  // A slower poll than the default leaves the state after the failed load in place long enough for
  // the checks below.
  show(std::chrono::milliseconds(150));
  // Set after show(), so the first load is not touched, and set twice so that more than one read
  // fails before the panel recovers.
  answer("GET", QStringLiteral("/renders"), StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("Try later")));
  answer("GET", QStringLiteral("/renders"), StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("Try later")));
  runClick(QStringLiteral("studio-workflow-sync-takes"));
  EXPECT_EQ(errorText(), QStringLiteral("Try later"));
  for (const char* name : {"studio-workflow-rough-cut", "studio-workflow-sync-takes", "studio-workflow-export-otio"}) {
    EXPECT_FALSE(enabled(QString::fromLatin1(name))) << name;
  }
  // Local edits and the Reload button stay usable meanwhile.
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-mute"), track("picture")));
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-reload")));
  // Nothing presses Reload: the panel's own polling brings the successful load, which reopens the
  // actions and takes the error card away.
  ASSERT_TRUE(waitUntil([&] { return !panel->state().writePending(); }));
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-rough-cut")));
  EXPECT_EQ(find(QStringLiteral("studio-workflow-error")), nullptr);
}

// Stands outside the fixture because it needs other stages and a real continue callback, where
// show() passes nullptr.
TEST(StoryWorkflowContinue, OfferedWithACallbackOnceLoaded) {
  TestClock clock;
  SignedInSession env;
  env.signIn();
  StudioWorkflowService workflow(*env.api, clock);
  StandInStudioProject& made = env.platform.state().feature<StandInStudio>().org(env.personalOrgId).addProject(QStringLiteral("P"), clock.now());
  int continued = 0;
  UiTestWindow ui;
  struct Case {
    const char* stage;
    const char* label;
  };
  for (const Case& c : {Case{"assets", "Continue to storyboard"}, Case{"storyboard", "Continue to film"}}) {
    // Made anew in each round, as the stage is fixed when the panel is constructed.
    auto* panel = new StudioStoryWorkflowPanel(
        StudioProject::fromJson(made.record), QString::fromLatin1(c.stage), workflow, [](bool) {},
        [&continued]() -> QCoro::Task<void> {
          ++continued;
          co_return;
        },
        [](bool) {}, std::chrono::milliseconds(30));
    // Shown in a scroll area in the window, as the page shows it.
    auto* scroll = new QScrollArea(ui.home);
    scroll->setWidgetResizable(true);
    scroll->setWidget(panel);
    // No layout places this scroll area, so it gets its size by hand; and a child added to a
    // parent already on screen stays hidden until it is shown.
    scroll->setGeometry(ui.home->rect());
    scroll->show();
    // Checked before events are processed again, so the first load cannot have finished yet.
    EXPECT_EQ(panel->findChild<QPushButton*>(QStringLiteral("studio-workflow-continue")), nullptr) << "hidden while loading";
    ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
    auto* next = panel->findChild<QPushButton*>(QStringLiteral("studio-workflow-continue"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), QString::fromLatin1(c.label));
    EXPECT_TRUE(next->isEnabled());
    pressSettled(named(panel, QStringLiteral("studio-workflow-continue")), QStringLiteral("studio-workflow-continue"));
    ASSERT_TRUE(waitUntil([&] { return continued > 0; }));
    // Without the reset the second round's wait would be met at once by the first round's count.
    continued = 0;
    // Frees the window for the next round, so that two panels do not lie on top of each other.
    delete scroll;  // and the panel in it
  }
}

TEST_F(FilmSectionTest, TheActionsAreTonalAndReadableAndTheErrorCardAndTracksReadInBothThemes) {
  standIn().buildRoughCut();
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  show();
  // Dark comes last on purpose for the code after the loop: the error card is then checked in the
  // dark theme.
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    theme.setBrightness(brightness);  // live, for the second round
    for (const char* name : {"studio-workflow-rough-cut", "studio-workflow-save-timeline", "studio-workflow-export-otio",
                             "studio-workflow-export-edl"}) {
      SCOPED_TRACE(name);
      const Locate locate = named(panel, QString::fromLatin1(name));
      ASSERT_TRUE(settledInView(locate));
      QWidget* button = locate();
      EXPECT_EQ(button->property("buttonVariant").toString(), QStringLiteral("tonal"));
      // Moves the pointer to the window's bottom right corner, off the button. It may still rest
      // on one hovered earlier, and the fill measured next has to be the resting one.
      drive::hover(ui.window.get(), QPoint(ui.window->width() - 2, ui.window->height() - 2));
      pumpEvents(5);
      const QColor fill = fillOf(button);
      if (button->isEnabled()) {
        EXPECT_EQ(fill, theme.theme().components.tonalButton.background);
        EXPECT_GE(inkContrast(button), 4.5);
        drive::hover(button);
        // The hover colour need not be there on the first look, so the fill is read repeatedly
        // until it differs from the resting one.
        EXPECT_TRUE(waitUntil([&] { return fillOf(button) != fill; }, 2000));
      } else {
        // Save waits for an edit: it looks disabled, unlike its enabled neighbours.
        EXPECT_LT(inkContrast(button), 4.5);
      }
    }
    // The tracks' switches and texts read on the surface.
    ASSERT_TRUE(settledInView(named(panel, QStringLiteral("studio-workflow-track-picture"))));
    // The helper returns what it finds unreadable, so an empty list is the pass, and a failure
    // prints the offending entries.
    EXPECT_EQ(contrastFindings(track("picture")), QStringList());
  }

  // A failed load: the error card in the error container's colours reads in dark.
  // Every read of the timeline fails while the card is looked at (the panel keeps polling).
  server().injectFault("GET", route(QStringLiteral("/timeline")), StandInFault::httpError(503, StandInJson{{"message", "The timeline is resting."}}));
  // The command is a POST and is not covered by the fault; it is the read of the timeline after it
  // that fails and brings up the card.
  runClick(QStringLiteral("studio-workflow-rough-cut"));
  ASSERT_TRUE(waitUntil([&] { return !errorText().isEmpty(); }));
  QWidget* card = find(QStringLiteral("studio-workflow-error"));
  const Locate locate = named(panel, QStringLiteral("studio-workflow-error"));
  ASSERT_TRUE(settledInView(locate)) << unfit(locate, true).toStdString();
  // Its fill, away from the window's left edge, where the harness lays a strip of its own.
  EXPECT_EQ(shotOf(card).pixelColor(card->width() / 2, 3), theme.theme().colors.errorContainer);
  EXPECT_EQ(contrastFindings(card), QStringList());
  server().clearFaults();
}

}  // namespace
}  // namespace vorlix::test
