// Saving the draft: the checks that send nothing, the script history, the conflict merge, and
// the creation settings that travel in the document.
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

const char kRequired[] = "Fill in the title, script, and required details for each character, scene and shot.";
const char kDescriptionLimit[] = "Character and scene descriptions may contain up to 2,000 characters.";

TEST_F(TovaroWorkspaceTest, SaveChecksTheDraftBeforeSending) {
  const struct {
    const char* name;
    std::function<void(Json&)> edit;
    const char* toast;  // null: the save goes through
  } rows[] = {
      {"description of 2001 characters",
       [](Json& d) {
         d["characters"] = Json::array({{{"name", "Lin"}, {"description", std::string(2001, 'x')}}});
       },
       kDescriptionLimit},
      {"description of 2000 characters",
       [](Json& d) {
         d["characters"] = Json::array({{{"name", "Lin"}, {"description", std::string(2000, 'x')}}});
       },
       nullptr},
      {"blank title", [](Json& d) { d["title"] = "   "; }, kRequired},
      {"blank script without episodes", [](Json& d) { d["script"] = " "; }, kRequired},
      {"scene without description",
       [](Json& d) { d["scenes"] = Json::array({{{"name", "Pier"}, {"description", ""}}}); }, kRequired},
      {"incomplete shot", [](Json& d) { d["shots"] = Json::array({{{"id", 1}, {"name", "Dock"}, {"prompt", " "}}}); },
       kRequired},
      {"blank script with episode rows",
       [](Json& d) {
         d["script"] = "";
         d["episodeNumber"] = 1;
         d["episodes"] = Json::array({{{"number", 1}, {"script", ""}, {"stage", 0}, {"shots", Json::array()}}});
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TovaroProject loaded = simpleProject();
    auto state = open(loaded);
    row.edit(state->draft);
    ASSERT_TRUE(state->documentDirty());
    toasts.clear();
    await(state->guard([&]() { return state->save(); }));
    const int puts = server().countOf("PUT", web(loaded.id));
    if (row.toast) {
      EXPECT_EQ(puts, 0);
      EXPECT_EQ(toasts, QStringList{QString::fromLatin1(row.toast)});
      EXPECT_TRUE(state->error != nullptr);
      EXPECT_TRUE(state->documentDirty());
    } else {
      EXPECT_EQ(puts, 1);
      EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
      EXPECT_FALSE(state->documentDirty());
      EXPECT_EQ(state->project.version, loaded.version + 1);
    }
    EXPECT_FALSE(state->busy);
  }
}

TEST_F(TovaroWorkspaceTest, ACleanDraftSendsNothing) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  await(state->guard([&]() { return state->save(); }));
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);
}

TEST_F(TovaroWorkspaceTest, AConcurrentServerEditEndsInOneMergedSave) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  studio().concurrentEdits[loaded.id] = {{"ratio", "9:16"}};
  state->draft["title"] = "Harbour lights";
  state->stage = 2;
  await(state->guard([&]() { return state->save(); }));

  const std::vector<StandInRequest> puts = sent("PUT", web(loaded.id));
  ASSERT_EQ(puts.size(), 2u) << "the refused save, then the merged one";
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  const StandInTovaroProject& remote = serverProject(loaded.id);
  EXPECT_EQ(remote.document["title"], StandInJson("Harbour lights"));
  EXPECT_EQ(remote.document["ratio"], StandInJson("9:16"));
  EXPECT_EQ(remote.document["stage"], StandInJson(2));
  EXPECT_EQ(state->project.version, remote.version);
  EXPECT_FALSE(state->documentDirty());
}

TEST_F(TovaroWorkspaceTest, AChangedEpisodeScriptIsKeptInTheHistory) {
  StandInJson doc = document();
  doc["episodeNumber"] = 1;
  doc["episodes"] = StandInJson::array(
      {{{"number", 1}, {"script", "Night falls."}, {"stage", 0}, {"shots", StandInJson::array()}, {"style", "cel-anime"}}});
  const TovaroProject loaded = addProject(doc);
  auto state = open(loaded);
  state->draft["script"] = "Night falls twice.";
  await(state->guard([&]() { return state->save(); }));
  ASSERT_EQ(server().countOf("PUT", web(loaded.id)), 1);
  const StandInJson& saved = serverProject(loaded.id).document;
  EXPECT_EQ(saved["script"], StandInJson("Night falls twice."));
  EXPECT_NE(saved.dump().find("Night falls.\""), std::string::npos) << "the replaced script is remembered";
}

TEST_F(TovaroWorkspaceTest, CreationSettingsComeFromTheDocumentAndMakeItDirty) {
  StandInJson doc = document();
  doc["settings"] = {{"chatModel", "missing-model"}, {"videoModel", "standin-video"}, {"resolution", "1080p"},
                     {"audioVoice", "warm"}};
  const TovaroProject loaded = addProject(doc);
  auto state = open(loaded);
  EXPECT_EQ(state->chatModel, std::optional<QString>("standin-story-writer")) << "an unknown name takes the first";
  EXPECT_EQ(state->videoModel, std::optional<QString>("standin-video"));
  EXPECT_EQ(state->imageModel, std::optional<QString>("standin-image"));
  EXPECT_EQ(state->audioModel, std::optional<QString>("standin-voice"));
  EXPECT_EQ(state->resolution, QStringLiteral("1080p"));
  EXPECT_EQ(state->audioVoice, QStringLiteral("warm"));
  EXPECT_FALSE(state->documentDirty());

  state->autoSubtitles = false;
  state->storeCreationSettings();
  EXPECT_TRUE(state->documentDirty());
  EXPECT_EQ(encodeJson(state->draft["settings"]),
            QStringLiteral(R"({"chatModel":"standin-story-writer","videoModel":"standin-video","resolution":"1080p",)"
                           R"("audioVoice":"warm","imageModel":"standin-image","audioModel":"standin-voice"})"));
}

TEST_F(TovaroWorkspaceTest, TheDemoProjectOpensCleanWithItsSettings) {
  seedDemoTovaro(env.platform.state(), org);
  const TovaroProject moonlit = await(service->project(org, studioOrg().projects.front().id));
  auto state = open(moonlit);
  EXPECT_EQ(state->shots().size(), 3u);
  EXPECT_EQ(state->videoModel, std::optional<QString>("standin-video"));
  EXPECT_EQ(state->chatModel, std::optional<QString>("standin-story-writer"));
  EXPECT_FALSE(state->dirty());
  EXPECT_TRUE(state->validDraft());
  EXPECT_FALSE(state->pollArmed());
  EXPECT_EQ(state->session.credits["perUsd"], Json(100));
}

}  // namespace
}  // namespace vorlix::test
