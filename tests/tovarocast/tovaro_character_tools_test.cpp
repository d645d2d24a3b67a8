// The costume, look and voice tools of a character, driven as the asset card drives them.
#include <QCheckBox>
#include <QPromise>
#include <QTest>

#include <QCoro/QCoroFuture>

#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/tovaro/tovaro_character_tools.h"
#include "tests/tovarocast/tovaro_cast_fixture.h"

namespace vorlix::test {
namespace {

// Runs the character tools without the asset card around them: the fixture supplies the inputs,
// and its callbacks record what the tools ask for. A change travels from a widget through onChange
// into the draft, and the next build() reads the draft again, so tests rebuild before checking how
// a change looks. Generation requests are only collected in generated, never sent. The costume
// tests first choose the silk robe, because the selection lives in the tools object and outlasts a
// rebuild.
class TovaroCharacterToolsTest : public TovaroCastTest {
 protected:
  void SetUp() override {
    TovaroCastTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before anything uses what it should have prepared.
    if (HasFatalFailure()) return;
    state = openCast();
    memory = &TovaroAssetStageMemory::of(*state);
    tools = std::make_unique<TovaroCharacterToolsState>(*memory);
    // Both sections of Mei's tools are marked open by name, because the tests work with the
    // costume and voice controls inside them.
    memory->openSections << QStringLiteral("tovaro-costume-tools:asset-mei")
                         << QStringLiteral("tovaro-character-voice:asset-mei");
  }

  // The inputs the card gives, with the changes written into the draft as the workspace does.
  TovaroCharacterToolsInputs inputs() {
    TovaroCharacterToolsInputs in;
    in.draft = state->draft;
    in.asset = state->draft["characters"][0];
    in.jobs = state->jobs;
    in.audioModels = state->session.models.value(QStringLiteral("audio"));
    in.readOnly = readOnly;
    in.imageModel = QStringLiteral("standin-image");
    // The reference is picked by the same rule as on the stage, from the jobs and draft as they
    // are at this build.
    in.currentReference = tovaroAssetReference(*state, QStringLiteral("characters"), in.asset);
    // The patch is recorded as it came and then merged into the asset's details, so a test can
    // check both what was sent and what the draft holds afterwards.
    in.onChange = [this](Json patch) {
      patches.push_back(patch);
      tovaroSetAssetDetails(state->draft, state->draft["characters"][0], patch);
    };
    in.onGenerate = [this](QString kind, Json extra) { generated.push_back({kind, extra}); };
    in.onAdoptLook = [this](QString id) { adopted << id; };
    in.onPreview = [](TovaroJob) {};
    in.loadThumbnail = [](TovaroJob) -> QCoro::Task<QByteArray> { co_return QByteArray(); };
    // Each question uses up one queued answer, and an empty queue counts as a refusal. A test that
    // forgets to queue an answer therefore deletes nothing.
    in.confirm = [this](QString, QString, QString) -> QCoro::Task<bool> {
      const bool answer = answers.empty() ? false : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    };
    in.repaint = [] {};
    return in;
  }

  // The tools as the card shows them, in a window of their own.
  QWidget* build() {
    // Replacing the window destroys the previous one with its children, so widget pointers from an
    // earlier build must be looked up again after this call.
    window = std::make_unique<QWidget>();
    return shown(tools->build(inputs(), window.get()));
  }

  // The silk robe chosen in the costume picker.
  void chooseSilkRobe() {
    auto* picker = named<ModalSelectField>(build(), QStringLiteral("tovaro-costume-picker"));
    ASSERT_NE(picker, nullptr);
    press(picker);
    // The menu need not be open when the press returns, and its items are read only once it is.
    drive::waitUntil([&] { return picker->isMenuOpen(); }, QStringLiteral("the costume menu"));
    for (QAbstractButton* item : picker->menuItems()) {
      if (item->text() == QStringLiteral("Silk robe")) {
        press(item);
        // Checked at once, because the helpers and tests that follow work on the selected costume.
        // A failure here ends this helper but not the calling test.
        ASSERT_EQ(tools->selectedCostumeId(), QStringLiteral("costume-silk"));
        return;
      }
    }
    FAIL() << "no Silk robe in the costume menu";
  }

  // A current reference candidate of the selected costume, added to the page's jobs.
  QString addReference() {
    // A costume must already be selected, as the optional is dereferenced without a check; callers
    // run chooseSilkRobe() first.
    const Json costume = *tools->costume();
    Json snapshot = Json::object();
    // The snapshot copies the costume's present fields, with "" for a missing one, and that makes
    // the job current. Once one of these fields is edited, the job counts as a previous version.
    for (const char* key : {"id", "name", "scene", "description", "prompt"}) snapshot[key] = costume.value(key, Json(""));
    // The id is numbered by the length of the job list, which grows with each call, so repeated
    // calls give different ids.
    Json row = {{"id", "extra-" + std::to_string(state->jobs.size())},
                {"kind", "image"},
                {"status", "succeeded"},
                {"characterId", "asset-mei"},
                {"inputCharacter", state->draft["characters"][0]},
                {"inputContext", {{"style", state->draft["style"]}, {"ratio", state->draft["ratio"]}}},
                {"webCostume", {{"id", costume["id"]}, {"stage", "reference"}, {"snapshot", snapshot}}}};
    state->jobs.push_back(TovaroJob::fromJson(row));
    return state->jobs.back().id;
  }

  // The search starts at the candidate's own widget, since the check box has the same name in each
  // candidate.
  QCheckBox* checkBox(QWidget* root, const QString& jobId) {
    QWidget* candidate = named(root, QStringLiteral("tovaro-candidate-") + jobId);
    return named<QCheckBox>(candidate, QStringLiteral("tovaro-candidate-check"));
  }

  // Members are destroyed in reverse order, so the tools go before the state through which their
  // memory was found.
  std::unique_ptr<TovaroWorkspacePageState> state;
  TovaroAssetStageMemory* memory = nullptr;
  std::unique_ptr<TovaroCharacterToolsState> tools;
  bool readOnly = false;
  std::vector<Json> patches;
  std::vector<std::pair<QString, Json>> generated;
  QStringList adopted;
};

TEST_F(TovaroCharacterToolsTest, AtMostSevenReferencesCanBeChecked) {
  chooseSilkRobe();
  // The fixture's reference and seven added ones make eight ids, one more than may be checked.
  QStringList ids = {cast.costumeReference};
  for (int i = 0; i < 7; ++i) ids << addReference();
  QWidget* view = build();
  for (int i = 0; i < 7; ++i) tick(checkBox(view, ids[i]));
  // The rebuild is needed because the limit shows in which boxes are enabled: ids[7] is the eighth
  // and locked, while a checked one such as ids[6] stays enabled so that it can be unchecked.
  view = build();
  EXPECT_EQ(tools->checkedReferences().size(), 7);
  EXPECT_FALSE(checkBox(view, ids[7])->isEnabled());
  EXPECT_TRUE(checkBox(view, ids[6])->isEnabled());
  // Goes past the disabled box to show that the tools object keeps the limit itself.
  tools->check(ids[7], true);
  EXPECT_FALSE(tools->checkedReferences().contains(ids[7]));
  // Unchecking one lets another in.
  tick(checkBox(view, ids[0]));
  view = build();
  EXPECT_TRUE(checkBox(view, ids[7])->isEnabled());
}

TEST_F(TovaroCharacterToolsTest, TheLookRequestListsCheckedCurrentReferencesInJobOrder) {
  chooseSilkRobe();
  const QString second = addReference();
  QWidget* view = build();
  // Ticked in the reverse of job order: addReference() appended this one, yet the request must
  // list the fixture's reference first.
  tick(checkBox(view, second));
  tick(checkBox(view, cast.costumeReference));
  view = build();
  press(named(view, QStringLiteral("tovaro-generate-costume-look")));
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].first, QStringLiteral("image"));
  const Json expected = {{"model", "standin-image"},
                         {"characterId", "asset-mei"},
                         {"webCostume",
                          {{"id", "costume-silk"},
                           {"stage", "look"},
                           {"referenceJobIds", Json::array({cast.costumeReference.toStdString(), second.toStdString()})}}}};
  // Comparing the encoded text makes the order of the reference ids count.
  EXPECT_EQ(encodeJson(generated[0].second), encodeJson(expected));
  // The costume reference request.
  press(named(view, QStringLiteral("tovaro-generate-costume-reference")));
  // The two references checked above belong to the look stage only, so a reference request sends
  // an empty list.
  EXPECT_EQ(encodeJson(generated[1].second["webCostume"]),
            QStringLiteral(R"({"id":"costume-silk","stage":"reference","referenceJobIds":[]})"));
}

TEST_F(TovaroCharacterToolsTest, ACostumeEditUnchecksAllAndOutdatesEarlierJobsButTheAdoptedLook) {
  // Adopted before the first build, so the look already shows as adopted when the costume is
  // edited.
  state->draft["webDetails"]["assets"]["asset-mei"]["approvedLookJobId"] = cast.look.toStdString();
  const QString other = [&] {
    chooseSilkRobe();
    return addReference();
  }();
  QWidget* view = build();
  tick(checkBox(view, cast.costumeReference));
  view = build();
  EXPECT_EQ(named<QAbstractButton>(named(view, QStringLiteral("tovaro-candidate-") + cast.look),
                                   QStringLiteral("tovaro-candidate-adopt"))
                ->text(),
            QStringLiteral("Adopted"));
  auto* name = named<QLineEdit>(view, QStringLiteral("asset-mei:costume-silk:name"));
  ASSERT_NE(name, nullptr);
  // The name becomes "Silk robe II" while the jobs' snapshots still hold "Silk robe". That
  // difference is what makes them outdated.
  typeAtEnd(name, QStringLiteral(" II"));
  // The checks are cleared by the edit itself, before any rebuild, so outdated references cannot
  // slip into the next look request.
  EXPECT_TRUE(tools->checkedReferences().isEmpty());
  view = build();
  for (const QString& id : {cast.costumeReference, other}) {
    QWidget* candidate = named(view, QStringLiteral("tovaro-candidate-") + id);
    EXPECT_EQ(named<QLabel>(candidate, QStringLiteral("tovaro-candidate-outdated"))->text(),
              QStringLiteral("Previous version; preview only"));
    EXPECT_FALSE(checkBox(view, id)->isEnabled());
  }
  QWidget* look = named(view, QStringLiteral("tovaro-candidate-") + cast.look);
  QWidget* lookOutdated = named(look, QStringLiteral("tovaro-candidate-outdated"));
  EXPECT_TRUE(!lookOutdated || !lookOutdated->isVisible()) << "the adopted look is not outdated";
  auto* adopt = named<QAbstractButton>(look, QStringLiteral("tovaro-candidate-adopt"));
  EXPECT_EQ(adopt->text(), QStringLiteral("Adopted"));
  EXPECT_FALSE(adopt->isEnabled());
}

TEST_F(TovaroCharacterToolsTest, DeletingTheActiveCostumeClearsIt) {
  // expectActive tells whether the patch should mention activeCostume at all, not which costume is
  // active.
  const struct {
    const char* name;
    const char* active;
    bool expectActive;
  } rows[] = {{"the active one", "costume-silk", true}, {"another one", "costume-other", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state->draft["webDetails"]["assets"]["asset-mei"]["activeCostume"] = row.active;
    patches.clear();
    chooseSilkRobe();
    answers = {true};
    press(named(build(), QStringLiteral("tovaro-delete-costume")));
    // The deletion waits for the confirmation, so the patch is awaited rather than expected as
    // soon as the press returns.
    ASSERT_TRUE(waitUntil([&] { return !patches.empty(); }));
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["costumes"], Json::array());
    // The key is left out when another costume is active, since a merged patch would otherwise
    // overwrite that choice. When the deleted one was active, "" clears it in the same patch.
    EXPECT_EQ(patches[0].contains("activeCostume"), row.expectActive);
    if (row.expectActive) {
      EXPECT_EQ(patches[0]["activeCostume"], "");
    }
    EXPECT_FALSE(tools->selectedCostumeId());
    // Put it back for the next row.
    state->draft["webDetails"]["assets"]["asset-mei"]["costumes"] =
        Json::array({{{"id", "costume-silk"}, {"name", "Silk robe"}, {"scene", "Court"},
                      {"description", "Blue silk with silver thread"}, {"prompt", ""}}});
  }
}

TEST_F(TovaroCharacterToolsTest, ADeleteAnsweredAfterTheLockBeganDeletesNothing) {
  chooseSilkRobe();
  // The question stays open until the test answers it.
  bool asked = false;
  // Set after the awaited answer, so waiting for it below shows that the confirmation has really
  // resumed.
  bool answered = false;
  // A promise, not a timer's private timeout: QCoro's queued call of that signal binds its tag
  // to null, which the undefined-behaviour sanitizer stops on.
  QPromise<void> answer;
  answer.start();
  const QFuture<void> answerArrives = answer.future();
  TovaroCharacterToolsInputs in = inputs();
  // The coroutine uses the test's locals by reference, so the test must not end before it has
  // resumed; the wait for answered sees to that.
  in.confirm = [&](QString, QString, QString) -> QCoro::Task<bool> {
    asked = true;
    co_await answerArrives;
    answered = true;
    co_return true;
  };
  window = std::make_unique<QWidget>();
  press(named(shown(tools->build(std::move(in), window.get())), QStringLiteral("tovaro-delete-costume")));
  ASSERT_TRUE(asked);
  // The workspace repaints read-only while the question is open; then the answer comes.
  readOnly = true;
  // A second build with read-only inputs reaches the same tools object while its deletion is still
  // waiting for an answer.
  build();
  answer.finish();
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // The answer was yes, so only a look at the lock after the question, not just before it, can
  // keep the patch from being sent.
  EXPECT_TRUE(patches.empty());
}

TEST_F(TovaroCharacterToolsTest, AddingCostumesStopsAtTwenty) {
  QWidget* view = build();
  // Mei starts with one costume, so 19 presses bring the list to 20. The button is looked up in a
  // fresh view each time.
  for (int i = 1; i < 20; ++i) {
    press(named(view, QStringLiteral("tovaro-add-costume")));
    view = build();
  }
  EXPECT_EQ(tools->costumes().size(), 20u);
  // The newest costume becomes the selected one, ready for editing.
  EXPECT_EQ(jsonToQString(tools->costumes().back()["id"]), *tools->selectedCostumeId());
  EXPECT_EQ(tools->costumes().back()["name"], "New costume");
  EXPECT_FALSE(named<QAbstractButton>(view, QStringLiteral("tovaro-add-costume"))->isEnabled());
}

TEST_F(TovaroCharacterToolsTest, TheVoiceAuditionNeedsShotsAndText) {
  QWidget* view = build();
  auto* generate = named<QAbstractButton>(view, QStringLiteral("tovaro-generate-character-voice"));
  ASSERT_NE(generate, nullptr);
  EXPECT_TRUE(generate->isEnabled());
  QWidget* voiceId = named(view, QStringLiteral("asset-mei:voice-id"));
  EXPECT_TRUE(!voiceId || !voiceId->isVisible());  // the model needs no voice
  press(generate);
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].first, QStringLiteral("audio"));
  EXPECT_EQ(encodeJson(generated[0].second),
            QStringLiteral(R"({"model":"standin-voice","audioText":"The thread is cut.","audioVoice":"","webVoice":"asset-mei"})"));
  // The row is looked up for the last job, so this relies on the fixture's job list ending with
  // the voice job.
  EXPECT_NE(named(view, QStringLiteral("tovaro-voice-job-") + state->jobs.back().id), nullptr);
  // With no shots the audition is disabled, and a note that gives the reason is shown.
  state->draft["shots"] = Json::array();
  view = build();
  EXPECT_FALSE(named<QAbstractButton>(view, QStringLiteral("tovaro-generate-character-voice"))->isEnabled());
  ASSERT_NE(named(view, QStringLiteral("tovaro-voice-no-shots")), nullptr);
  EXPECT_TRUE(named(view, QStringLiteral("tovaro-voice-no-shots"))->isVisible());
}

}  // namespace
}  // namespace vorlix::test
