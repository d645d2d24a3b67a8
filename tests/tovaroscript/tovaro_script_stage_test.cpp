// The script stage as a person uses it: typing and importing the script, the full-screen
// editor, the creation settings and what a running job locks.
#include <QCheckBox>
#include <QLineEdit>

#include "app/features/studio/shared/tovaro/tovaro_authoring.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

using TovaroScriptStageTest = TovaroScriptScreenTest;

const char kTooLarge[] = "Scripts may contain up to 150 KB and 40,000 characters.";

TEST_F(TovaroScriptStageTest, TypingKeepsTheFieldAndDirtiesTheDraft) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded);
  QPlainTextEdit* field = scriptField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Night falls."));
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-script-counter"))->text(), QStringLiteral("12/40000"));
  auto* save = find<QToolButton>(QStringLiteral("tovaro-save"));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  activate();
  typeAtEnd(field, QStringLiteral(" Rain"));
  EXPECT_EQ(state().draft["script"], Json("Night falls. Rain"));
  // The same field, still focused, through every repaint of the page (the offscreen platform
  // deactivates the window when a repaint detaches the old content).
  EXPECT_EQ(scriptField(), field);
  ASSERT_TRUE(waitUntil([&] { return field->window()->focusWidget() == field; }));
  activate();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-script-counter"))->text(), QStringLiteral("17/40000"));
  EXPECT_TRUE(find<QToolButton>(QStringLiteral("tovaro-save"))->isEnabled());
}

TEST_F(TovaroScriptStageTest, ImportReplacesTheScriptOrRefusesLargeFiles) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded);
  const QString full(40000, u'剧');
  pickScriptFile(full.toUtf8());
  const int revision = state().revision;
  click(QStringLiteral("tovaro-script-import"));
  ASSERT_TRUE(waitUntil([&] { return state().revision == revision + 1; }));
  idle(state());
  EXPECT_EQ(state().draft["script"], jsonString(full));
  ASSERT_TRUE(waitUntil([&] { return scriptField() && scriptField()->toPlainText() == full; }));
  EXPECT_TRUE(toasts.isEmpty());

  const struct {
    const char* name;
    QByteArray bytes;
  } rows[] = {{"150,001 bytes", QByteArray(150001, 'a')}, {"40,001 characters", QString(40001, u'x').toUtf8()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    toasts.clear();
    pickScriptFile(row.bytes);
    const int before = state().revision;
    click(QStringLiteral("tovaro-script-import"));
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    idle(state());
    EXPECT_EQ(toasts, QStringList{QString::fromLatin1(kTooLarge)});
    EXPECT_EQ(state().draft["script"], jsonString(full));
    EXPECT_EQ(state().revision, before);
  }
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);
}

TEST_F(TovaroScriptStageTest, FullScreenEditorWritesTheDraftAndBackClosesIt) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded);
  click(QStringLiteral("tovaro-script-expand"));
  auto* editor = waitFor<QPlainTextEdit>(QStringLiteral("tovaro-script-fullscreen"));
  ASSERT_NE(editor, nullptr);
  activate();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
  drive::type(QStringLiteral(" Thunder."));
  EXPECT_EQ(state().draft["script"], Json("Night falls. Thunder."));
  // Typing kept the editor.
  EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("tovaro-script-fullscreen")), editor);
  const int revision = state().revision;
  click(QStringLiteral("tovaro-script-editor-done"));
  ASSERT_TRUE(waitUntil([&] { return scriptField() != nullptr; }));
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_FALSE(state().scriptEditorOpen);
  EXPECT_EQ(scriptField()->toPlainText(), QStringLiteral("Night falls. Thunder."));

  // A back request closes the editor, never the page; closing bumps the revision even untouched.
  click(QStringLiteral("tovaro-script-expand"));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-script-fullscreen")), nullptr);
  const int untouched = state().revision;
  EXPECT_TRUE(navigator->maybePop());
  ASSERT_TRUE(waitUntil([&] { return !state().scriptEditorOpen; }));
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_EQ(state().revision, untouched + 1);
  ASSERT_NE(scriptField(), nullptr);
}

TEST_F(TovaroScriptStageTest, SettingsChoicesChangeTheDraft) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded, 1);
  auto* title = waitFor<QLineEdit>(QStringLiteral("tovaro-edit-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->maxLength(), 120);
  typeAtEnd(title, QStringLiteral(" II"));
  EXPECT_EQ(state().draft["title"], Json("Harbour II"));
  EXPECT_EQ(waitFor<QLineEdit>(QStringLiteral("tovaro-edit-title")), title);

  auto* ratio = waitFor<ModalSelectField>(QStringLiteral("tovaro-ratio"));
  ASSERT_NE(ratio, nullptr);
  QStringList ratios;
  for (const ModalSelectOption& option : ratio->options()) ratios << option.label;
  EXPECT_EQ(ratios, (QStringList{"16:9", "9:16", "3:4", "4:3", "1:1"}));
  click(ratio);
  ASSERT_TRUE(waitUntil([&] { return ratio->menuItems().size() == 5; }));
  click(ratio->menuItems()[4]);
  ASSERT_TRUE(waitUntil([&] { return state().draft["ratio"] == Json("1:1"); }));

  auto* style = waitFor<ModalSelectField>(QStringLiteral("tovaro-style"));
  ASSERT_NE(style, nullptr);
  EXPECT_TRUE(style->isSearchable());
  EXPECT_EQ(style->selectedLabel(), QStringLiteral("Animation · Anime"));

  auto* resolution = waitFor<ModalSelectField>(QStringLiteral("tovaro-resolution"));
  ASSERT_NE(resolution, nullptr);
  QStringList resolutions;
  for (const ModalSelectOption& option : resolution->options()) resolutions << option.label;
  EXPECT_EQ(resolutions, (QStringList{"720P", "1080P"}));
  click(resolution);
  ASSERT_TRUE(waitUntil([&] { return resolution->menuItems().size() == 2; }));
  click(resolution->menuItems()[1]);
  ASSERT_TRUE(waitUntil([&] { return state().resolution == QStringLiteral("1080p"); }));
  EXPECT_EQ(state().draft["settings"]["resolution"], Json("1080p"));

  auto* video = waitFor<ModalSelectField>(QStringLiteral("tovaro-model-video"));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->label(), QStringLiteral("Model"));
  click(video);
  ASSERT_TRUE(waitUntil([&] { return video->menuItems().size() == 2; }));
  click(video->menuItems()[1]);
  ASSERT_TRUE(waitUntil([&] { return state().videoModel == std::optional<QString>("standin-video-voice"); }));
  EXPECT_EQ(state().draft["settings"]["videoModel"], Json("standin-video-voice"));
  // The new model offers only 720p.
  EXPECT_EQ(state().resolution, QStringLiteral("720p"));

  auto* subtitles = waitFor<QCheckBox>(QStringLiteral("tovaro-auto-subtitles"));
  ASSERT_NE(subtitles, nullptr);
  EXPECT_EQ(subtitles->text(), QStringLiteral("Add subtitles"));
  const Json before = state().draft;
  click(subtitles);
  ASSERT_TRUE(waitUntil([&] { return !state().autoSubtitles; }));
  EXPECT_EQ(state().draft, before) << "the subtitle switch is not stored";
  EXPECT_TRUE(state().documentDirty());
}

TEST_F(TovaroScriptStageTest, ShowingTheStageLeavesAnUntouchedProjectClean) {
  const TovaroProject loaded = episodesProject();
  ASSERT_FALSE(loaded.document.contains("webDetails"));
  showPage(loaded);
  ASSERT_NE(waitFor(QStringLiteral("tovaro-script-tools")), nullptr);
  EXPECT_FALSE(state().documentDirty());
  EXPECT_FALSE(state().draft.contains("webDetails"));
  EXPECT_FALSE(find<QToolButton>(QStringLiteral("tovaro-save"))->isEnabled());
}

// What the controls of both cards allow while a job runs, here or in another episode.
TEST_F(TovaroScriptStageTest, RunningJobsLockTheCards) {
  const QStringList scriptCard = {"tovaro-book", "tovaro-script", "tovaro-script-import", "tovaro-script-expand"};
  const QStringList settingsCard = {"tovaro-edit-title", "tovaro-style", "tovaro-ratio", "tovaro-model-chat",
                                    "tovaro-model-image", "tovaro-model-video", "tovaro-resolution",
                                    "tovaro-auto-subtitles", "tovaro-version-picker", "tovaro-new-version"};
  const auto enabled = [&](const QString& name) {
    QWidget* w = waitFor(name);
    if (!w) {
      ADD_FAILURE() << name.toStdString() << " is not shown";
      return false;
    }
    if (auto* select = qobject_cast<ModalSelectField*>(w)) return select->isFieldEnabled() && w->isEnabled();
    return w->isEnabledTo(window.get());
  };
  const struct {
    const char* name;
    int episode;
    QStringList disabled;
    bool toolsReadOnly;
  } rows[] = {
      {"this episode", 1,
       scriptCard + settingsCard, true},
      {"another episode", 2,
       {"tovaro-book", "tovaro-edit-title", "tovaro-ratio", "tovaro-model-chat", "tovaro-model-image",
        "tovaro-model-video", "tovaro-resolution"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TovaroProject loaded = episodesProject();
    studioOrg().addJob(serverProject(loaded.id),
                       {{"kind", "image"}, {"status", "running"}, {"episodeNumber", row.episode}, {"shotId", 1}});
    for (int card = 0; card < 2; ++card) {
      showPage(loaded, card);
      for (const QString& name : card == 0 ? scriptCard : settingsCard) {
        EXPECT_EQ(enabled(name), !row.disabled.contains(name)) << name.toStdString();
      }
      if (card == 0) {
        auto* tools = waitFor<TovaroScriptTools>(QStringLiteral("tovaro-script-tools"));
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(tools->isReadOnly(), row.toolsReadOnly);
      }
      TearDown();
    }
  }
}

}  // namespace
}  // namespace vorlix::test
