#include "tests/studioassets/assets_section_fixture.h"

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "tests/support/refresh_storm.h"

namespace vorlix::test {
namespace {

using std::chrono::milliseconds;

TEST_F(AssetsSectionTest, AProjectWithoutAssetsShowsTheTwoCardsAndTheLine) {
  show();
  expectTitles({QStringLiteral("Characters and assets"), QStringLiteral("Visual style")});
  EXPECT_EQ(label(QStringLiteral("studio-assets-empty")), QStringLiteral("Adopt a script and extract assets first."));
  EXPECT_EQ(label(QStringLiteral("studio-assets-intro")),
            QStringLiteral("Edit asset definitions, then generate and adopt visuals. Character voices can be selected and auditioned separately."));
  EXPECT_FALSE(enabled(QStringLiteral("studio-assets-generate-missing")));
  EXPECT_TRUE(enabled(QStringLiteral("studio-assets-extract")));
  // Without a visual-bible revision there is nothing to preview, and no brief.
  EXPECT_FALSE(enabled(QStringLiteral("studio-assets-style-preview")));
  EXPECT_EQ(find(QStringLiteral("studio-assets-brief")), nullptr);
  for (const char* name : {"studio-assets-edit-style", "studio-assets-style-preset", "studio-assets-image-model"}) {
    EXPECT_TRUE(enabled(QString::fromLatin1(name))) << name;
  }
}

TEST_F(AssetsSectionTest, TheScreenFollowsItsOrderWithACardPerAssetStyleIncluded) {
  seed();
  show();
  expectTitles({QStringLiteral("Characters and assets"), QStringLiteral("Visual style"), QStringLiteral("Style preview"),
                QStringLiteral("Style preview"), QStringLiteral("Missing script assets"), QStringLiteral("Mara"),
                QStringLiteral("Lighthouse"), QStringLiteral("Brass lantern"), QStringLiteral("Storm palette"),
                QStringLiteral("Fishing boat")});
  EXPECT_EQ(find(QStringLiteral("studio-assets-empty")), nullptr);
  EXPECT_EQ(label(QStringLiteral("studio-assets-brief")), QStringLiteral("Storm-lit coastal drama, lamps against the dark."));
  EXPECT_EQ(labels(QStringLiteral("studio-assets-missing-name")), QStringList({QStringLiteral("Old Tom"), QStringLiteral("Harbour market")}));
  // The definition's description, else its visual description.
  EXPECT_EQ(label(QStringLiteral("studio-assets-definition"), card("asset-mara")), QStringLiteral("A keeper's daughter in an oilskin coat"));
  EXPECT_EQ(label(QStringLiteral("studio-assets-definition"), card("asset-lighthouse")), QStringLiteral("A white tower on black rocks"));
  // Mara has an adopted visual; the others not.
  EXPECT_TRUE(enabled(QStringLiteral("studio-assets-generate-missing")));
}

TEST_F(AssetsSectionTest, EachTypeHasItsButtons) {
  seed();
  show();
  const QStringList every = {QStringLiteral("studio-assets-remove"), QStringLiteral("studio-assets-edit"),
                             QStringLiteral("studio-assets-generate"), QStringLiteral("studio-assets-voice"),
                             QStringLiteral("studio-assets-import"), QStringLiteral("studio-assets-library")};
  struct Case {
    const char* asset;
    QStringList present;
  };
  const Case cases[] = {
      {"asset-mara", every},
      {"asset-lighthouse", {every[0], every[1], every[2], every[4], every[5]}},
      {"asset-lantern", {every[0], every[1], every[2], every[4], every[5]}},
      {"asset-boat", {every[0], every[1], every[2], every[4], every[5]}},
      {"asset-style", {every[0], every[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    QWidget* assetCard = card(c.asset);
    ASSERT_NE(assetCard, nullptr);
    for (const QString& name : every) EXPECT_EQ(find(name, assetCard) != nullptr, c.present.contains(name)) << name.toStdString();
  }
  // No candidate blocks on the style asset.
  for (QWidget* w : card("asset-style")->findChildren<QWidget*>()) {
    EXPECT_FALSE(w->objectName().startsWith(QStringLiteral("studio-assets-candidate"))) << w->objectName().toStdString();
  }
}

TEST_F(AssetsSectionTest, CandidateBlocksShowPictureLineErrorAndAdoptOnlyWhenSucceeded) {
  seed();
  read("assets/asset-boat/candidates") = {{"candidates", {{{"id", "cand-boat-1"}, {"status", "queued"}}}}};
  show();
  struct Case {
    const char* asset;
    const char* candidate;
    const char* line;
    bool adopt;
    const char* picture;  // "" none
    const char* error;    // "" none
  };
  const Case cases[] = {
      {"asset-mara", "cand-mara-1", "Candidate 1 · Completed", true, "/images/solid/512x512-3b82f6.png", ""},
      {"asset-mara", "cand-mara-2", "Candidate 2 · Adopted", false, "/images/solid/512x512-f97316.png", ""},
      {"asset-lantern", "cand-lantern-1", "Candidate 1 · Failed", false, "", "The prompt was refused."},
      {"asset-lighthouse", "cand-lighthouse-1", "Candidate 1 · Running", false, "", ""},
      {"asset-boat", "cand-boat-1", "Candidate  · Queued", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    QWidget* block = find(QStringLiteral("studio-assets-candidate-") + QLatin1String(c.candidate), card(c.asset));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(label(QStringLiteral("studio-assets-candidate-line"), block), QString::fromUtf8(c.line));
    EXPECT_EQ(find(QStringLiteral("studio-assets-adopt"), block) != nullptr, c.adopt);
    auto* image = find<CachedNetworkImage>(QStringLiteral("studio-assets-candidate-picture"), block);
    // Seeded paths come back as full addresses on the stand-in.
    const QString url = image ? image->url() : QString();
    if (*c.picture) {
      EXPECT_TRUE(url.startsWith(QStringLiteral("http://")) && url.endsWith(QLatin1String(c.picture))) << url.toStdString();
    } else {
      EXPECT_EQ(url, QString());
    }
    EXPECT_EQ(label(QStringLiteral("studio-assets-candidate-error"), block), *c.error ? QString::fromUtf8(c.error) : QStringLiteral("<none>"));
  }
}

TEST_F(AssetsSectionTest, GenerateVisualIsOffWhileACandidateIsActiveOrWithoutARevision) {
  seed();
  for (Json& asset : standIn().workspace["assets"]) {
    if (asset["id"] == "asset-boat") asset["currentRevision"] = {{"definition", {{"description", "no revision yet"}}}};
  }
  show();
  struct Case {
    const char* asset;
    bool enabled;
  };
  const Case cases[] = {{"asset-mara", true}, {"asset-lighthouse", false}, {"asset-lantern", true}, {"asset-boat", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(enabled(QStringLiteral("studio-assets-generate"), card(c.asset)), c.enabled) << c.asset;
  }
}

TEST_F(AssetsSectionTest, StylePreviewCardsShowStatusPictureAndErrorAndGateTheButton) {
  seed();
  read("style-previews")["preview"]["images"] = {
      {{"status", "succeeded"}, {"previewUrl", "/images/solid/640x360-a855f7.png"}, {"errorMessage", nullptr}},
      {{"status", "failed"}, {"previewUrl", ""}, {"errorMessage", "No credit left."}}};
  show();
  const QList<QWidget*> previews = all(QStringLiteral("studio-assets-preview"));
  ASSERT_EQ(previews.size(), 2);
  EXPECT_EQ(label(QStringLiteral("studio-assets-preview-status"), previews[0]), QStringLiteral("Completed"));
  ASSERT_NE(find<CachedNetworkImage>(QStringLiteral("studio-assets-preview-picture"), previews[0]), nullptr);
  EXPECT_EQ(find<CachedNetworkImage>(QStringLiteral("studio-assets-preview-picture"), previews[0])->url(),
            server().url(QStringLiteral("/images/solid/640x360-a855f7.png")).toString());
  EXPECT_EQ(label(QStringLiteral("studio-assets-preview-error"), previews[0]), QStringLiteral("<none>"));
  EXPECT_EQ(label(QStringLiteral("studio-assets-preview-status"), previews[1]), QStringLiteral("Failed"));
  EXPECT_EQ(find(QStringLiteral("studio-assets-preview-picture"), previews[1]), nullptr);
  EXPECT_EQ(label(QStringLiteral("studio-assets-preview-error"), previews[1]), QStringLiteral("No credit left."));
  EXPECT_TRUE(enabled(QStringLiteral("studio-assets-style-preview")));
}

TEST_F(AssetsSectionTest, AnActivePreviewImageTurnsGenerateStylePreviewOff) {
  seed();
  read("style-previews")["preview"]["images"] = {{{"status", "generating"}}};
  show();
  EXPECT_FALSE(enabled(QStringLiteral("studio-assets-style-preview")));
}

TEST_F(AssetsSectionTest, NonTextFieldsReadAsEmpty) {
  seed();
  standIn().workspace["assets"] = {{{"id", "asset-odd"}, {"assetType", 7}, {"name", 12},
                                    {"currentRevision", {{"id", "r"}, {"definition", {{"description", 5}, {"visualDescription", true}}}}}}};
  read("visual-bible")["workspace"]["currentRevision"]["content"] = {{"source", {{"directorBrief", 3}}}};
  show();
  QWidget* assetCard = card("asset-odd");
  ASSERT_NE(assetCard, nullptr);
  EXPECT_EQ(assetCard->property("studioSectionTitle").toString(), QString());
  EXPECT_EQ(label(QStringLiteral("studio-assets-definition"), assetCard), QString());
  EXPECT_EQ(label(QStringLiteral("studio-assets-brief")), QString());
  // An unknown type is a visual asset without a voice.
  EXPECT_NE(find(QStringLiteral("studio-assets-generate"), assetCard), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-assets-voice"), assetCard), nullptr);
}

TEST_F(AssetsSectionTest, AuditionIsOfferedPerAdoptedVoiceAndOpensItsUrl) {
  seed();
  read("voice-profiles")["voiceProfiles"].push_back(
      {{"id", "voice-profile-old"}, {"assetId", "asset-mara"}, {"displayName", "Old voice"}, {"adopted", false}});
  show();
  EXPECT_EQ(find(QStringLiteral("studio-assets-audition-voice-profile-old")), nullptr);
  auto* audition = find<QPushButton>(QStringLiteral("studio-assets-audition-voice-profile-mara"), card("asset-mara"));
  ASSERT_NE(audition, nullptr);
  EXPECT_EQ(audition->text(), QStringLiteral("Audition Warm Alto"));
  runClick(QStringLiteral("studio-assets-audition-voice-profile-mara"));
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_TRUE(launcher.opened[0].toString().endsWith(QStringLiteral("/stand-in/voices/voice-profile-mara.mp3")));
  EXPECT_EQ(count("POST", QStringLiteral("/voice-profiles/voice-profile-mara/audition")), 1u);
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(AssetsSectionTest, AnAuditionWithoutAWebAddressFailsToOpen) {
  seed();
  answer("POST", QStringLiteral("/voice-profiles/voice-profile-mara/audition"),
         StandInReply::json({{"audition", {{"audioUrl", "file:///etc/passwd"}}}}));
  show();
  runClick(QStringLiteral("studio-assets-audition-voice-profile-mara"));
  EXPECT_TRUE(launcher.opened.isEmpty());
  EXPECT_EQ(errorText(), QStringLiteral("Unable to open preview"));
}

TEST_F(AssetsSectionTest, ChineseTextsFollowTheLocale) {
  seed();
  ui.window->setLocale(QLocale(QLocale::Chinese, QLocale::China));
  show();
  ASSERT_TRUE(waitUntil([&] { return panel->state().chinese(); }));
  ASSERT_TRUE(waitUntil([&] {
    const QStringList shown = titles();
    return !shown.isEmpty() && shown.first() == QString::fromUtf8("角色与资产");
  })) << titles().join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(find<QPushButton>(QStringLiteral("studio-assets-generate-missing"))->text(), QString::fromUtf8("生成缺失形象"));
  EXPECT_EQ(label(QStringLiteral("studio-assets-candidate-line"), find(QStringLiteral("studio-assets-candidate-cand-mara-2"))),
            QString::fromUtf8("候选 2 · 已采用"));
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Polls that change the cards keep the stage's widgets: the control a person has reached keeps
// the focus, the cards and blocks stay the same objects, and a press in the storm lands.
TEST_F(AssetsSectionTest, PollsChangeTheStageInPlace) {
  seed();
  show();
  QPointer<QWidget> mara = card("asset-mara");
  QPointer<QWidget> lantern = card("asset-lantern");
  ASSERT_NE(mara, nullptr);
  ASSERT_NE(lantern, nullptr);
  QPointer<QWidget> edit = find(QStringLiteral("studio-assets-edit"), mara);
  QPointer<QWidget> failed = find(QStringLiteral("studio-assets-candidate-cand-lantern-1"), lantern);
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(failed, nullptr);

  int tick = 0;
  RefreshStorm storm;
  storm.field = edit;
  storm.focusByTab = true;  // a click would open the editor
  storm.mainArea = scroll;
  storm.refresh = [&] {
    // Each poll brings a new word from the failed candidate: the screen has something to change.
    read("assets/asset-lantern/candidates")["candidates"][0]["errorMessage"] =
        QStringLiteral("The prompt was refused (%1).").arg(++tick).toStdString();
    launch(panel->state().load(true), QStringLiteral("[test]"));
  };
  storm.button = [&] {
    // Further down the stage: brought into view as a person scrolls to it.
    QWidget* audition = find(QStringLiteral("studio-assets-audition-voice-profile-mara"), mara);
    if (audition) drive::scrollIntoView(audition);
    return audition;
  };
  storm.buttonLanded = [&] { return launcher.opened.size() == 1; };
  EXPECT_EQ(runRefreshStorm(storm), QStringList{});
  waitIdle();
  ASSERT_TRUE(waitUntil([&] {
    return label(QStringLiteral("studio-assets-candidate-error"), failed) == QStringLiteral("The prompt was refused (%1).").arg(tick);
  })) << label(QStringLiteral("studio-assets-candidate-error"), failed).toStdString();
  EXPECT_EQ(card("asset-mara"), mara.data());
  EXPECT_EQ(card("asset-lantern"), lantern.data());
  EXPECT_EQ(find(QStringLiteral("studio-assets-edit"), mara), edit.data());
  EXPECT_EQ(find(QStringLiteral("studio-assets-candidate-cand-lantern-1"), lantern), failed.data());
}

}  // namespace
}  // namespace vorlix::test
