#include "tests/studioassets/assets_section_fixture.h"

#include "app/core/async/launch.h"

namespace vorlix::test {
namespace {

using std::chrono::milliseconds;

class AssetsActionsTest : public AssetsSectionTest {
 protected:
  std::vector<StandInRequest> commands() { return sent("POST", QStringLiteral("/commands/generate-asset-candidates")); }
  // `n` scene assets "a-1" ... without candidates, and a style asset.
  void manyAssets(int n) {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) {
      list.push_back({{"id", QStringLiteral("a-%1").arg(i).toStdString()}, {"assetType", "scene"},
                      {"name", QStringLiteral("Place %1").arg(i).toStdString()},
                      {"currentRevision", {{"id", QStringLiteral("r-%1").arg(i).toStdString()}, {"definition", Json::object()}}}});
    }
    list.push_back({{"id", "a-style"}, {"assetType", "style"}, {"name", "Look"}, {"currentRevision", {{"id", "r-s"}}}});
    standIn().workspace["assets"] = list;
    read("visual-bible") = {{"workspace", {{"currentRevision", {{"id", "vb-9"}, {"content", Json::object()}}}}}};
  }
};

TEST_F(AssetsActionsTest, FortyFiveAssetsGoInThreeBatchesEachAwaitedBeforeTheNext) {
  manyAssets(45);
  show();
  auto first = std::make_shared<StandInStudioHeld>();
  auto second = std::make_shared<StandInStudioHeld>();
  hold("POST", QStringLiteral("/commands/generate-asset-candidates"), first);
  hold("POST", QStringLiteral("/commands/generate-asset-candidates"), second);
  click(QStringLiteral("studio-assets-generate-missing"));
  ASSERT_TRUE(waitUntil([&] { return first->isWaiting(); }));
  EXPECT_EQ(commands().size(), 1u);
  first->release();
  ASSERT_TRUE(waitUntil([&] { return second->isWaiting(); }));
  EXPECT_EQ(commands().size(), 2u);
  second->release();
  waitIdle();
  const std::vector<StandInRequest> sentCommands = commands();
  ASSERT_EQ(sentCommands.size(), 3u);
  const std::size_t sizes[] = {20, 20, 5};
  int next = 1;
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    const Json& body = sentCommands[b].json;
    ASSERT_EQ(body["assets"].size(), sizes[b]);
    for (const Json& target : body["assets"]) {
      EXPECT_EQ(target["assetId"], QStringLiteral("a-%1").arg(next).toStdString());
      EXPECT_EQ(target["assetRevisionId"], QStringLiteral("r-%1").arg(next).toStdString());
      EXPECT_EQ(target["purpose"], "scene_canon");
      ++next;
    }
    EXPECT_EQ(body["visualBibleRevisionId"], "vb-9");
    ASSERT_TRUE(body.contains("generationPolicyId"));
    EXPECT_TRUE(body["generationPolicyId"].is_null());
  }
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(AssetsActionsTest, AFailingBatchEndsTheActionAndEarlierBatchesStaySent) {
  manyAssets(45);
  show();
  studio().script(QStringLiteral("POST ") + route(QStringLiteral("/commands/generate-asset-candidates")), StandInStudioScript{});
  answer("POST", QStringLiteral("/commands/generate-asset-candidates"),
         StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("The generator is resting.")));
  runClick(QStringLiteral("studio-assets-generate-missing"));
  EXPECT_EQ(commands().size(), 2u);
  EXPECT_EQ(errorText(), QStringLiteral("The generator is resting."));
  // The first batch's candidates were made, the refused batch's not.
  EXPECT_EQ(read("assets/a-1/candidates")["candidates"].size(), 1u);
  EXPECT_EQ(read("assets/a-20/candidates")["candidates"].size(), 1u);
  EXPECT_EQ(standIn().stageReads.count(QStringLiteral("assets/a-21/candidates")), 0u);
}

TEST_F(AssetsActionsTest, WhenEveryAssetWithoutAVisualIsBeingMadePressingSendsNothingAndReloads) {
  manyAssets(3);
  for (int i = 1; i <= 3; ++i) {
    read(QStringLiteral("assets/a-%1/candidates").arg(i).toUtf8().constData()) = {{"candidates", {{{"id", "c"}, {"status", "running"}}}}};
  }
  show();
  ASSERT_TRUE(enabled(QStringLiteral("studio-assets-generate-missing")));
  const std::size_t reads = count("GET", QStringLiteral("/story-workspace"));
  runClick(QStringLiteral("studio-assets-generate-missing"));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(count("GET", QStringLiteral("/story-workspace")), reads + 1);
}

TEST_F(AssetsActionsTest, GenerateVisualSendsThePurposeOfTheType) {
  seed();
  show();
  struct Case {
    const char* asset;
    const char* revision;
    const char* purpose;
  };
  const Case cases[] = {{"asset-mara", "asset-rev-1", "identity_face"},
                        {"asset-lantern", "asset-rev-3", "prop_canon"},
                        {"asset-boat", "asset-rev-5", "cinematic_anchor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    runClick(QStringLiteral("studio-assets-generate"), card(c.asset));
    const std::vector<StandInRequest> made = sent("POST", QStringLiteral("/assets/") + QLatin1String(c.asset) + QStringLiteral("/candidates"));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].json["assetRevisionId"], c.revision);
    EXPECT_EQ(made[0].json["purpose"], c.purpose);
    EXPECT_EQ(made[0].json["visualBibleRevisionId"], "vb-rev-1");
    ASSERT_TRUE(made[0].json.contains("generationPolicyId"));
    EXPECT_TRUE(made[0].json["generationPolicyId"].is_null());
    // The new candidate shows at once after the reload and turns the button off.
    EXPECT_FALSE(enabled(QStringLiteral("studio-assets-generate"), card(c.asset)));
  }
}

TEST_F(AssetsActionsTest, ACandidateAdvancesOverPollsAndCanThenBeAdopted) {
  seed();
  show(milliseconds(20));
  runClick(QStringLiteral("studio-assets-generate"), card("asset-lantern"));
  ASSERT_TRUE(waitUntil([&] {
    QWidget* c = card("asset-lantern");
    return c && find(QStringLiteral("studio-assets-candidate-cand-made-1"), c) &&
           find(QStringLiteral("studio-assets-adopt"), find(QStringLiteral("studio-assets-candidate-cand-made-1"), c));
  }));
  EXPECT_FALSE(panel->state().timerActive()) << "nothing is active any more";
  runClick(QStringLiteral("studio-assets-adopt"), find(QStringLiteral("studio-assets-candidate-cand-made-1"), card("asset-lantern")));
  EXPECT_EQ(count("POST", QStringLiteral("/assets/asset-lantern/candidates/cand-made-1/adopt")), 1u);
  EXPECT_EQ(label(QStringLiteral("studio-assets-candidate-line"), find(QStringLiteral("studio-assets-candidate-cand-made-1"))),
            QStringLiteral("Candidate 3 · Adopted"));
}

TEST_F(AssetsActionsTest, ImageModelChoiceIsSentAndKeptAcrossReloads) {
  struct Case {
    const char* option;
    const char* mode;
    const char* model;  // "" automatic
  };
  const Case cases[] = {{"studio-model-automatic", "automatic", ""}, {"studio-model-seedream", "manual", "seedream"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    seed();
    show();
    EXPECT_TRUE(panel->generationPolicyId().is_null());
    const std::size_t before = sent("POST", QStringLiteral("/generation-policy")).size();
    click(QStringLiteral("studio-assets-image-model"));
    QWidget* picker = waitDialog("studio-model-picker");
    ASSERT_NE(picker, nullptr);
    auto* option = picker->findChild<QPushButton*>(QString::fromLatin1(c.option));
    ASSERT_NE(option, nullptr);
    EXPECT_NE(picker->findChild<QPushButton*>(QStringLiteral("studio-model-flux-pro")), nullptr);
    click(option);
    waitIdle();
    const std::vector<StandInRequest> policies = sent("POST", QStringLiteral("/generation-policy"));
    ASSERT_EQ(policies.size(), before + 1);
    const Json& body = policies.back().json;
    EXPECT_EQ(body["selectionMode"], c.mode);
    if (*c.model) {
      EXPECT_EQ(body["modelOverride"], Json({{"modelId", c.model}, {"variantId", nullptr}}));
    } else {
      EXPECT_FALSE(body.contains("modelOverride"));
    }
    const Json policyId = panel->generationPolicyId();
    ASSERT_TRUE(policyId.is_string());
    EXPECT_EQ(policyId, assets().policies.back()["id"]);
    // A reload keeps it; the next generation carries it.
    launch(panel->state().load(false), QStringLiteral("[test]"));
    ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
    runClick(QStringLiteral("studio-assets-generate"), card("asset-lantern"));
    EXPECT_EQ(sent("POST", QStringLiteral("/assets/asset-lantern/candidates")).back().json["generationPolicyId"], policyId);
    runClick(QStringLiteral("studio-assets-style-preview"));
    EXPECT_EQ(sent("POST", QStringLiteral("/style-previews")).back().json["generationPolicyId"], policyId);
    delete panel;
    panel = nullptr;
  }
}

TEST_F(AssetsActionsTest, ClosingTheModelChooserSendsNothing) {
  seed();
  show();
  click(QStringLiteral("studio-assets-image-model"));
  QWidget* picker = waitDialog("studio-model-picker");
  ASSERT_NE(picker, nullptr);
  click(picker->findChild<QPushButton*>(QStringLiteral("studio-model-close")));
  waitIdle();
  EXPECT_TRUE(sent("POST", QStringLiteral("/generation-policy")).empty());
  EXPECT_TRUE(panel->generationPolicyId().is_null());
}

TEST_F(AssetsActionsTest, AStylePreviewReplacesTheShownOneAtOnce) {
  seed();
  show();
  auto reload = std::make_shared<StandInStudioHeld>();
  hold("GET", QStringLiteral("/style-previews"), reload);
  click(QStringLiteral("studio-assets-style-preview"));
  ASSERT_TRUE(waitUntil([&] { return reload->isWaiting(); }));
  // The reload is still out, yet the new preview's two queued images show.
  const std::vector<StandInRequest> made = sent("POST", QStringLiteral("/style-previews"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].json["visualBibleRevisionId"], "vb-rev-1");
  EXPECT_EQ(labels(QStringLiteral("studio-assets-preview-status")), QStringList({QStringLiteral("Queued"), QStringLiteral("Queued")}));
  reload->release();
  waitIdle();
}

TEST_F(AssetsActionsTest, RestoreAssetSendsTheMissingRowAndTheAssetComesBack) {
  seed();
  show();
  QList<QWidget*> rows = all(QStringLiteral("studio-assets-missing-row"));
  ASSERT_EQ(rows.size(), 2);
  runClick(QStringLiteral("studio-assets-restore"), rows[1]);
  const std::vector<StandInRequest> restored = sent("POST", QStringLiteral("/assets/missing"));
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].json, Json({{"assetType", "scene"}, {"stableKey", "market"}}));
  EXPECT_NE(card("asset-market"), nullptr);
  EXPECT_EQ(labels(QStringLiteral("studio-assets-missing-name")), QStringList({QStringLiteral("Old Tom")}));
}

TEST_F(AssetsActionsTest, ExtractAssetsSendsTheCommand) {
  seed();
  show();
  runClick(QStringLiteral("studio-assets-extract"));
  const std::vector<StandInRequest> made = sent("POST", QStringLiteral("/commands/extract-story-assets"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].json, Json::object());
  EXPECT_FALSE(made[0].header("idempotency-key").isEmpty());
  EXPECT_EQ(find(QStringLiteral("studio-assets-missing")), nullptr);
  EXPECT_NE(card("asset-old-tom"), nullptr);
}

TEST_F(AssetsActionsTest, DismissingTheRemovalSendsNothingAndRemoveSendsTheRevision) {
  seed();
  show();
  const QString path = QStringLiteral("/api/studio/assets/asset-lantern");
  click(QStringLiteral("studio-assets-remove"), card("asset-lantern"));
  QWidget* box = waitDialog("studio-asset-remove-dialog");
  ASSERT_NE(box, nullptr);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-asset-remove-cancel")));
  waitIdle();
  EXPECT_TRUE(sentTo("DELETE", path).empty());
  EXPECT_NE(card("asset-lantern"), nullptr);

  // Removed: the write is pending until the reload confirms it.
  auto reload = std::make_shared<StandInStudioHeld>();
  hold("GET", QStringLiteral("/story-workspace"), reload);
  click(QStringLiteral("studio-assets-remove"), card("asset-lantern"));
  box = waitDialog("studio-asset-remove-dialog");
  ASSERT_NE(box, nullptr);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-asset-remove-confirm")));
  ASSERT_TRUE(waitUntil([&] { return reload->isWaiting(); }));
  EXPECT_TRUE(panel->state().writePending());
  const std::vector<StandInRequest> removed = sentTo("DELETE", path);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].json, Json({{"projectId", projectId.toStdString()}, {"expectedRevisionId", "asset-rev-3"}}));
  EXPECT_FALSE(removed[0].header("idempotency-key").isEmpty());
  reload->release();
  waitIdle();
  EXPECT_EQ(card("asset-lantern"), nullptr);
  EXPECT_TRUE(labels(QStringLiteral("studio-assets-missing-name")).contains(QStringLiteral("Brass lantern")));
}

TEST_F(AssetsActionsTest, AStaleRemovalIsRefusedAndTheReloadBringsTheFreshAsset) {
  seed();
  show();
  for (Json& asset : standIn().workspace["assets"]) {
    if (asset["id"] == "asset-lantern") asset["currentRevision"]["id"] = "asset-rev-3b";
  }
  click(QStringLiteral("studio-assets-remove"), card("asset-lantern"));
  QWidget* box = waitDialog("studio-asset-remove-dialog");
  ASSERT_NE(box, nullptr);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-asset-remove-confirm")));
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("The asset changed meanwhile. Reload and try again."));
  EXPECT_NE(card("asset-lantern"), nullptr);
}

TEST_F(AssetsActionsTest, EditDefinitionShowsTheDefinitionsOwnNameAndSendsTheField) {
  seed();
  for (Json& asset : standIn().workspace["assets"]) {
    if (asset["id"] == "asset-lighthouse") asset["currentRevision"]["definition"]["name"] = "Old light";
  }
  show();
  auto reload = std::make_shared<StandInStudioHeld>();
  click(QStringLiteral("studio-assets-edit"), card("asset-lighthouse"));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  EXPECT_EQ(label(QStringLiteral("studio-edit-title"), editor()), QStringLiteral("Edit asset"));
  EXPECT_EQ(fieldText("name"), QStringLiteral("Old light"));
  EXPECT_EQ(fieldText("visualDescription"), QStringLiteral("A white tower on black rocks"));
  retype("name", QStringLiteral("North light"));
  retype("description", QStringLiteral("Where Mara keeps watch"));
  hold("GET", QStringLiteral("/story-workspace"), reload);
  editorButton("studio-edit-save");
  ASSERT_TRUE(waitUntil([&] { return reload->isWaiting(); }));
  // Only the removal marks the write pending itself.
  EXPECT_FALSE(panel->state().writePending());
  const std::vector<StandInRequest> patched = sentTo("PATCH", QStringLiteral("/api/studio/assets/asset-lighthouse"));
  ASSERT_EQ(patched.size(), 1u);
  const Json& body = patched[0].json;
  EXPECT_EQ(body["projectId"], projectId.toStdString());
  EXPECT_EQ(body["name"], "North light");
  EXPECT_EQ(body["definition"], Json({{"visualDescription", "A white tower on black rocks"},
                                      {"era", "1900s"},
                                      {"description", "Where Mara keeps watch"}}));
  EXPECT_EQ(body["expectedRevisionId"], "asset-rev-2");
  EXPECT_EQ(body["reason"], "用户编辑资产定义");
  reload->release();
  waitIdle();
  EXPECT_EQ(card("asset-lighthouse")->property("studioSectionTitle").toString(), QStringLiteral("North light"));
}

TEST_F(AssetsActionsTest, CancellingAnEditorSendsNothing) {
  seed();
  show();
  for (const char* opener : {"studio-assets-edit", "studio-assets-edit-style"}) {
    SCOPED_TRACE(opener);
    click(QString::fromLatin1(opener), QLatin1String(opener) == QLatin1String("studio-assets-edit") ? card("asset-mara") : nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    editorButton("studio-edit-cancel");
    waitIdle();
  }
  EXPECT_TRUE(sentTo("PATCH", QStringLiteral("/api/studio/assets/asset-mara")).empty());
  EXPECT_TRUE(sent("POST", QStringLiteral("/visual-bible/revisions")).empty());
}

TEST_F(AssetsActionsTest, EditVisualStyleMakesARevisionWithReducedBindingsThenAdoptsIt) {
  seed();
  show();
  click(QStringLiteral("studio-assets-edit-style"));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  EXPECT_EQ(label(QStringLiteral("studio-edit-title"), editor()), QStringLiteral("Visual style"));
  EXPECT_EQ(fieldText("source.directorBrief"), QStringLiteral("Storm-lit coastal drama, lamps against the dark."));
  EXPECT_EQ(fieldText("color.palette"), QStringLiteral("slate\namber\nsea green"));
  retype("source.directorBrief", QStringLiteral("Harsh winter light"));
  editorButton("studio-edit-save");
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  const std::vector<StandInRequest> revisions = sent("POST", QStringLiteral("/visual-bible/revisions"));
  ASSERT_EQ(revisions.size(), 1u);
  const Json& body = revisions[0].json;
  EXPECT_EQ(body["content"]["source"]["directorBrief"], "Harsh winter light");
  EXPECT_EQ(body["content"]["negativeConstraints"], Json::array({"neon"}));
  EXPECT_EQ(body["expectedCurrentRevisionId"], "vb-rev-1");
  EXPECT_EQ(body["referenceBindings"], Json::array({{{"artifactId", "artifact-mara-1"}, {"role", "identity"}, {"influence", 0.8},
                                                     {"rightsDeclaration", "owned"}}}));
  const std::vector<StandInRequest> adopted = sent("POST", QStringLiteral("/visual-bible/vb-rev-made-1/adopt"));
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted[0].json, Json({{"expectedCurrentRevisionId", "vb-rev-1"}}));
  EXPECT_EQ(label(QStringLiteral("studio-assets-brief")), QStringLiteral("Harsh winter light"));
}

TEST_F(AssetsActionsTest, ARevisionMadeButNotAdoptedStaysMade) {
  seed();
  show();
  answer("POST", QStringLiteral("/visual-bible/vb-rev-made-1/adopt"),
         StandInReply::error(409, QStringLiteral("visual_bible_conflict"), QStringLiteral("The visual style changed meanwhile.")));
  click(QStringLiteral("studio-assets-edit-style"));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  editorButton("studio-edit-save");
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("The visual style changed meanwhile."));
  EXPECT_EQ(sent("POST", QStringLiteral("/visual-bible/revisions")).size(), 1u);
  EXPECT_EQ(assets().revisions.count(QStringLiteral("vb-rev-made-1")), 1u);
  EXPECT_EQ(read("visual-bible")["workspace"]["currentRevision"]["id"], "vb-rev-1");
}

TEST_F(AssetsActionsTest, AStylePresetIsAdoptedOverTheRevisionHeldWhenTheDialogCloses) {
  seed();
  show();
  click(QStringLiteral("studio-assets-style-preset"));
  QWidget* box = waitDialog("studio-preset-dialog");
  ASSERT_NE(box, nullptr);
  const std::vector<StandInRequest> listed = sentTo("GET", QStringLiteral("/api/studio/style-presets"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].queryValue(QStringLiteral("recommendedFor")), projectId);
  auto* adopt = box->findChild<QPushButton*>(QStringLiteral("studio-preset-dialog-adopt"));
  ASSERT_NE(adopt, nullptr);
  EXPECT_FALSE(adopt->isEnabled());
  EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("studio-preset-dialog-description"))->isHidden());
  choose(box, QStringLiteral("studio-preset-dialog-field"), 1);
  EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("studio-preset-dialog-description"))->text(),
            QStringLiteral("Soft washes and paper texture."));
  EXPECT_FALSE(box->findChild<QLabel*>(QStringLiteral("studio-preset-dialog-description"))->isHidden());
  ASSERT_TRUE(adopt->isEnabled());
  click(adopt);
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  const std::vector<StandInRequest> revisions = sent("POST", QStringLiteral("/visual-bible/revisions"));
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].json["content"], assets().stylePresets[1]["profile"]);
  EXPECT_EQ(revisions[0].json["referenceBindings"], Json::array());
  EXPECT_EQ(revisions[0].json["expectedCurrentRevisionId"], "vb-rev-1");
  EXPECT_EQ(sent("POST", QStringLiteral("/visual-bible/vb-rev-made-1/adopt")).size(), 1u);
  EXPECT_EQ(label(QStringLiteral("studio-assets-brief")), QStringLiteral("Watercolour storybook."));
}

TEST_F(AssetsActionsTest, CancellingThePresetDialogSendsNothing) {
  seed();
  show();
  click(QStringLiteral("studio-assets-style-preset"));
  QWidget* box = waitDialog("studio-preset-dialog");
  ASSERT_NE(box, nullptr);
  choose(box, QStringLiteral("studio-preset-dialog-field"), 0);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-preset-dialog-cancel")));
  waitIdle();
  EXPECT_TRUE(sent("POST", QStringLiteral("/visual-bible/revisions")).empty());
}

TEST_F(AssetsActionsTest, ChoosingAVoiceMakesAProfileThenAdoptsIt) {
  seed();
  show();
  click(QStringLiteral("studio-assets-voice"), card("asset-mara"));
  QWidget* box = waitDialog("studio-voice-dialog");
  ASSERT_NE(box, nullptr);
  const std::vector<StandInRequest> catalog = sent("GET", QStringLiteral("/voice-catalog"));
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0].queryValue(QStringLiteral("characterAssetId")), QStringLiteral("asset-mara"));
  auto* adopt = box->findChild<QPushButton*>(QStringLiteral("studio-voice-dialog-adopt"));
  EXPECT_FALSE(adopt->isEnabled());
  choose(box, QStringLiteral("studio-voice-dialog-field"), 1);
  ASSERT_TRUE(adopt->isEnabled());
  click(adopt);
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  const std::vector<StandInRequest> made = sent("PUT", QStringLiteral("/voice-profiles"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].json, Json({{"assetId", "asset-mara"}, {"catalogVoiceId", "voice-bright"}}));
  const std::vector<StandInRequest> adopted = sent("PATCH", QStringLiteral("/voice-profiles"));
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted[0].json, Json({{"action", "adopt"}, {"assetId", "asset-mara"}, {"voiceProfileId", "voice-profile-1"}}));
  EXPECT_EQ(find(QStringLiteral("studio-assets-audition-voice-profile-mara")), nullptr);
  auto* audition = find<QPushButton>(QStringLiteral("studio-assets-audition-voice-profile-1"), card("asset-mara"));
  ASSERT_NE(audition, nullptr);
  EXPECT_EQ(audition->text(), QStringLiteral("Audition Bright Tenor"));
}

TEST_F(AssetsActionsTest, AProfileMadeButNotAdoptedStaysMade) {
  seed();
  show();
  answer("PATCH", QStringLiteral("/voice-profiles"), StandInReply::error(500, QStringLiteral("oops"), QStringLiteral("Voices are resting.")));
  click(QStringLiteral("studio-assets-voice"), card("asset-mara"));
  QWidget* box = waitDialog("studio-voice-dialog");
  ASSERT_NE(box, nullptr);
  choose(box, QStringLiteral("studio-voice-dialog-field"), 0);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-voice-dialog-adopt")));
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("Voices are resting."));
  EXPECT_EQ(read("voice-profiles")["voiceProfiles"].size(), 2u);
  // The old voice is still the adopted one.
  EXPECT_NE(find(QStringLiteral("studio-assets-audition-voice-profile-mara")), nullptr);
}

TEST_F(AssetsActionsTest, ButtonsAreOffWhileAnActionRuns) {
  seed();
  show();
  auto held = std::make_shared<StandInStudioHeld>();
  hold("POST", QStringLiteral("/commands/extract-story-assets"), held);
  click(QStringLiteral("studio-assets-extract"));
  ASSERT_TRUE(waitUntil([&] { return held->isWaiting(); }));
  for (const char* name : {"studio-assets-extract", "studio-assets-generate-missing", "studio-assets-edit-style",
                           "studio-assets-restore", "studio-assets-remove", "studio-assets-adopt", "studio-assets-import"}) {
    ASSERT_NE(find(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_FALSE(enabled(QString::fromLatin1(name))) << name;
  }
  held->release();
  waitIdle();
  EXPECT_TRUE(enabled(QStringLiteral("studio-assets-extract")));
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

TEST_F(AssetsActionsTest, AVisualBibleWithoutARevisionLeavesNoEarlierPreviewShowing) {
  seed();
  show();
  ASSERT_EQ(all(QStringLiteral("studio-assets-preview")).size(), 2);
  read("visual-bible")["workspace"]["currentRevision"] = nullptr;
  launch(panel->state().load(false), QStringLiteral("[test]"));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  EXPECT_TRUE(all(QStringLiteral("studio-assets-preview")).isEmpty());
  EXPECT_FALSE(enabled(QStringLiteral("studio-assets-style-preview")));
}

TEST_F(AssetsActionsTest, AnotherProjectDoesNotInheritTheImageModelPolicy) {
  seed();
  StandInStudioProject& other = studioOrg().addProject(QStringLiteral("Salt Road"), clock.now());
  other.record["lastStageKey"] = "assets";
  seedAssetsStage(other, assets());
  const StudioProject otherProject = StudioProject::fromJson(other.record);
  show();
  click(QStringLiteral("studio-assets-image-model"));
  QWidget* picker = waitDialog("studio-model-picker");
  ASSERT_NE(picker, nullptr);
  click(picker->findChild<QPushButton*>(QStringLiteral("studio-model-flux-pro")));
  waitIdle();
  ASSERT_TRUE(panel->generationPolicyId().is_string());
  // The same project again keeps it; another one starts without.
  panel->setParameters(project(), QStringLiteral("assets"), *workflow);
  EXPECT_TRUE(panel->generationPolicyId().is_string());
  panel->setParameters(otherProject, QStringLiteral("assets"), *workflow);
  EXPECT_TRUE(panel->generationPolicyId().is_null());
  ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  runClick(QStringLiteral("studio-assets-generate"), card("asset-lantern"));
  const std::vector<StandInRequest> made =
      server().requestsTo("POST", QStringLiteral("/api/studio/projects/") + otherProject.id + QStringLiteral("/assets/asset-lantern/candidates"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].json["generationPolicyId"].is_null());
}

}  // namespace
}  // namespace vorlix::test
