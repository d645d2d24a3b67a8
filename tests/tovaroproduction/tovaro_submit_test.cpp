// Starting generations from the workspace: the confirmation with its price, the request's keys
// in order, the refusals, the retry with the same key, and the stage's main button.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/core/reports/reported_content_controller.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

const char kCost[] =
    "Charges use this organization\u2019s credits; actual usage determines the bill. Do not resubmit tasks with an "
    "unknown outcome.";
const char kTaskSaved[] = "Task saved. It continues after leaving this page.";

class TovaroSubmitTest : public TovaroWorkspaceTest {
 protected:
  std::vector<std::string> keysOf(const StandInJson& body) {
    std::vector<std::string> out;
    for (auto it = body.begin(); it != body.end(); ++it) out.push_back(it.key());
    return out;
  }

  // A finished job of the project for the shot, as the stand-in lists it.
  void finishedShotJob(const QString& projectId, const char* kind, int shotId, const StandInJson& shot) {
    StandInTovaroProject& p = serverProject(projectId);
    studioOrg().addJob(p, {{"kind", kind}, {"status", "succeeded"}, {"episodeNumber", 1},
                           {"episodeVersionId", tovaroVersionId(p.document).toStdString()}, {"shotId", shotId},
                           {"inputShot", shot}, {"result", StandInJson::object()}});
  }
};

TEST_F(TovaroSubmitTest, AnalysisAsksWithItsPriceSavesThenPostsTheRequestInOrder) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  // A dirty draft: the confirmation saves it before posting.
  state->draft["script"] = "Night falls. The courier runs.";
  answers = {false};
  await(state->submit(QStringLiteral("story")));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Script analysis"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Model: standin-story-writer\n\n") + QString::fromUtf8(kCost));
  EXPECT_EQ(server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))), 0);
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);

  answers = {true};
  await(state->submit(QStringLiteral("story")));
  idle(*state);
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 1);
  const auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 1u);
  const std::vector<std::string> expected{"kind", "episodeNumber", "model", "resolution", "episodeVersionId",
                                          "mediaSelections", "key"};
  EXPECT_EQ(keysOf(posts[0].json), expected);
  EXPECT_EQ(posts[0].json["kind"], "story");
  EXPECT_EQ(posts[0].json["model"], "standin-story-writer");
  EXPECT_EQ(toasts, QStringList{QString::fromLatin1(kTaskSaved)});
  ASSERT_FALSE(state->jobs.empty());
  EXPECT_EQ(state->jobs.front().kind, QStringLiteral("story"));
  EXPECT_EQ(state->jobs.front().status, QStringLiteral("queued"));
  EXPECT_TRUE(state->pollArmed());
}

TEST_F(TovaroSubmitTest, ARetryAfterAServerErrorCarriesTheSameKey) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  server().injectFault("POST", web(loaded.id, QStringLiteral("/jobs")), StandInFault::httpError(500, nullptr, 1));
  answers = {true, true};
  await(state->submit(QStringLiteral("story")));
  idle(*state);
  EXPECT_TRUE(state->error != nullptr);
  await(state->submit(QStringLiteral("story")));
  idle(*state);
  const auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_FALSE(posts[0].json["key"].get<std::string>().empty());
  EXPECT_EQ(posts[0].json["key"], posts[1].json["key"]);
  EXPECT_EQ(state->jobs.size(), 1u);
  EXPECT_EQ(toasts.last(), QString::fromLatin1(kTaskSaved));
}

TEST_F(TovaroSubmitTest, PriceLines) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  const auto setModel = [&](const QString& kind, Json pricing) {
    TovaroModel model;
    model.name = QStringLiteral("m");
    model.pricing = std::move(pricing);
    state->session.models[kind] = {model};
  };
  const struct {
    const char* name;
    const char* kind;
    const char* modelKind;
    Json pricing;
    Json perUsd;
    const char* line;
  } rows[] = {
      {"image rate", "image", "image", {{"per_image_usd", 0.04}}, 100,
       "Catalog rate: 4.00 credits/image; the plan and settings may affect the final price.\n\n"},
      {"video rate", "video", "video", {{"per_second_usd", 0.05}}, 100,
       "Catalog rate: 5.00 credits/second; the plan and settings may affect the final price.\n\n"},
      {"no perUsd", "video", "video", {{"per_second_usd", 0.05}}, nullptr,
       "Catalog rate: 0.00 credits/second; the plan and settings may affect the final price.\n\n"},
      {"rate 0", "image", "image", {{"per_image_usd", 0}}, 100, ""},
      {"story tokens", "story", "chat", {{"input_per_1m_tokens_usd", 0.5}, {"output_per_1m_tokens_usd", 2}}, 100,
       "Input/output per million tokens: US$0.5 / US$2.\n\n"},
      {"story empty pricing", "story", "chat", Json::object(), 100, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    setModel(QString::fromLatin1(row.modelKind), row.pricing);
    state->session.credits = Json::object();
    if (!row.perUsd.is_null()) state->session.credits["perUsd"] = row.perUsd;
    EXPECT_EQ(state->price(QString::fromLatin1(row.kind), QStringLiteral("m")), QString::fromUtf8(row.line));
  }
  // An unknown model has no price.
  EXPECT_EQ(state->price(QStringLiteral("image"), QStringLiteral("other")), QString());
}

TEST_F(TovaroSubmitTest, SubtitlesUseTheFixedRecognitionModel) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  answers = {false};
  Json extra = {{"sourceJobId", "job-x"}};
  await(state->submit(QStringLiteral("subtitles"), extra));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Transcription"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Model: qwen-audio-3.1-asr-flash\n\n") + QString::fromUtf8(kCost));
}

TEST_F(TovaroSubmitTest, ExportsDescribeTheSelectionAndRefuseAPartialSpeechExport) {
  const StandInJson one = shotRow(1, "Dock");
  const StandInJson two = shotRow(2, "Pier");
  const TovaroProject loaded = addProject(document({one, two}));
  finishedShotJob(loaded.id, "video", 1, one);
  finishedShotJob(loaded.id, "video", 2, two);
  auto state = open(loaded);
  ASSERT_EQ(state->exportableShotIds, (QList<qint64>{1, 2}));
  // Both shots with subtitles: plural, and the subtitle sentence.
  state->exportShotIds = {1, 2};
  state->autoSubtitles = true;
  answers = {false};
  await(state->submit(QStringLiteral("export")));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].body.startsWith(QStringLiteral("Export 2 selected videos in shot order, keeping original "
                                                          "audio. Dialogue is transcribed")));

  // Burning captions names no shots.
  questions.clear();
  answers = {false};
  await(state->submit(QStringLiteral("export"), Json{{"sourceJobId", "job-x"}, {"captions", Json::array()}}));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].body, QStringLiteral("Burn the reviewed captions into this video, keeping its original audio."));

  // Nothing selected: nothing asked.
  questions.clear();
  state->exportShotIds.clear();
  await(state->submit(QStringLiteral("export")));
  EXPECT_TRUE(questions.empty());

  // One clip without subtitles, confirmed.
  questions.clear();
  state->exportShotIds = {1};
  state->autoSubtitles = false;
  answers = {true};
  await(state->submit(QStringLiteral("export")));
  idle(*state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Video export"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Export 1 selected video in shot order, keeping original audio."));
  auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 1u);
  const std::vector<std::string> expected{"kind", "episodeNumber", "model", "resolution", "episodeVersionId",
                                          "mediaSelections", "autoSubtitles", "shotIds", "junctions", "key"};
  EXPECT_EQ(keysOf(posts[0].json), expected);
  EXPECT_EQ(posts[0].json["shotIds"], Json::array({1}));
  EXPECT_EQ(posts[0].json["model"], "");
}

TEST_F(TovaroSubmitTest, ASpeechTrackNeedsEveryShotSelected) {
  const StandInJson one = shotRow(1, "Dock");
  const StandInJson two = shotRow(2, "Pier");
  const TovaroProject loaded = addProject(document({one, two}));
  finishedShotJob(loaded.id, "video", 1, one);
  finishedShotJob(loaded.id, "video", 2, two);
  StandInTovaroProject& p = serverProject(loaded.id);
  const StandInJson& audio = studioOrg().addJob(
      p, {{"kind", "audio"}, {"status", "succeeded"}, {"episodeNumber", 1},
          {"episodeVersionId", tovaroVersionId(p.document).toStdString()}, {"inputShots", StandInJson::array({one, two})},
          {"inputScript", "Night falls."}, {"result", StandInJson::object()}});
  const QString audioId = QString::fromStdString(audio["id"].get<std::string>());
  auto state = open(loaded);
  state->audioJobId = audioId;
  ASSERT_TRUE(state->audioTrack().has_value());
  state->exportShotIds = {1};
  toasts.clear();
  await(state->submit(QStringLiteral("export")));
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Select every episode shot when using independent speech.")});
  EXPECT_EQ(server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))), 0);

  state->exportShotIds = {1, 2};
  state->audioMix = true;
  state->autoSubtitles = false;
  answers = {true};
  await(state->submit(QStringLiteral("export")));
  idle(*state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].body,
            QStringLiteral("Export 2 selected videos in shot order, mixing speech with 35% original audio."));
  const auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json["audioJobId"], audioId.toStdString());
  EXPECT_EQ(posts[0].json["audioMix"], true);
}

TEST_F(TovaroSubmitTest, ShotImagesAreMarkedAndIncompleteShotsSendNothing) {
  const TovaroProject loaded = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  auto state = open(loaded);
  // An extra model replaces the page's; an asset reference is no storyboard shot.
  answers = {false};
  await(state->submit(QStringLiteral("image"), Json{{"model", "special"}, {"characterId", "asset-1"}}));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].body.contains(QStringLiteral("Model: special")));

  // An incomplete shot is refused without a word.
  questions.clear();
  state->draft["shots"][0]["prompt"] = " ";
  await(state->submit(QStringLiteral("image"), Json::object(), 1));
  EXPECT_TRUE(questions.empty());
  // No model of the kind: nothing either.
  state->draft["shots"][0]["prompt"] = "Back again";
  state->imageModel.reset();
  await(state->submit(QStringLiteral("image"), Json::object(), 1));
  EXPECT_TRUE(questions.empty());

  // A complete shot with a model goes out as a storyboard shot.
  state->setModels();
  answers = {true};
  await(state->submit(QStringLiteral("image"), Json::object(), 1));
  idle(*state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Reference image"));
  EXPECT_TRUE(questions[0].body.startsWith(QStringLiteral("Cast identities and the selected visual style")));
  auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 1u);
  const std::vector<std::string> expected{"kind", "episodeNumber", "model", "resolution", "webStoryboard",
                                          "episodeVersionId", "mediaSelections", "shotId", "key"};
  EXPECT_EQ(keysOf(posts[0].json), expected);
}

TEST_F(TovaroSubmitTest, MediaSelectionsLeaveOutExportKeys) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  state->draft["mediaSelections"] = Json{{"image:1", "job-a"}, {"export:composite", "job-b"}};
  Json selections = tovaroMediaSelections(state->draft);
  answers = {true};
  await(state->submit(QStringLiteral("story")));
  idle(*state);
  const auto posts = sent("POST", web(loaded.id, QStringLiteral("/jobs")));
  ASSERT_EQ(posts.size(), 1u);
  const Json& sentSelections = posts[0].json["mediaSelections"];
  for (auto it = sentSelections.begin(); it != sentSelections.end(); ++it) {
    EXPECT_FALSE(QString::fromStdString(it.key()).startsWith(QLatin1String("export:")));
  }
  if (selections.contains("image:1")) EXPECT_EQ(sentSelections["image:1"], "job-a");
}

TEST_F(TovaroSubmitTest, TheScriptStageButtonStartsAnAnalysis) {
  const TovaroProject loaded = simpleProject();
  TovaroWorkspaceEnvironment environment;
  environment.lifecycle = &lifecycle;
  TovaroWorkspacePage page(loaded, await(service->session(org)), *service, *env.session, environment);
  page.resize(1200, 800);
  page.show();
  TovaroWorkspacePageState& state = page.state();
  state.setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
    questions.push_back({title, body, confirm});
    co_return true;
  });
  idle(state);
  pressSettled(named(&page, QStringLiteral("tovaro-nav-stage-0")), QStringLiteral("tovaro-nav-stage-0"));
  QPushButton* analyze = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    analyze = page.findChild<QPushButton*>(QStringLiteral("tovaro-analyze"));
    return analyze && analyze->isEnabled() && analyze->isVisible();
  }));
  // Shown as "Analyze script & shots": the "&" is doubled so it makes no mnemonic.
  EXPECT_EQ(analyze->text(), QStringLiteral("Analyze script && shots"));
  ASSERT_TRUE(analyze->parentWidget());
  EXPECT_EQ(analyze->parentWidget()->objectName(), QStringLiteral("tovaro-action-bar"));
  pressSettled(analyze);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", web(loaded.id, QStringLiteral("/jobs"))) == 1; }));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Script analysis"));
  // While the queued story job runs, the page is blocked and the button has no handler.
  ASSERT_TRUE(waitUntil([&] {
    auto* again = page.findChild<QPushButton*>(QStringLiteral("tovaro-analyze"));
    return !state.busy && again && !again->isEnabled();
  }));

  // A blank script leaves the button without a handler.
  TovaroWorkspacePage other(simpleProject(), await(service->session(org)), *service, *env.session, environment);
  other.resize(1200, 800);
  other.show();
  idle(other.state());
  other.state().draft["script"] = "  ";
  pressSettled(named(&other, QStringLiteral("tovaro-nav-stage-0")), QStringLiteral("tovaro-nav-stage-0"));
  ASSERT_TRUE(waitUntil([&] {
    auto* button = other.findChild<QPushButton*>(QStringLiteral("tovaro-analyze"));
    return button && !button->isEnabled();
  }));
}

}  // namespace
}  // namespace vorlix::test
