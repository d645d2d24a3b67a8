// The stage's decks, cards, reference rule, deleting, renaming and adopting a look.
#include <QTest>

#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/platform/system/clock.h"
#include "tests/tovarocast/tovaro_cast_fixture.h"

namespace vorlix::test {
namespace {

class FixedClock final : public Clock {
 public:
  // Both methods give the same instant, but the microsecond value ends in 456, which milliseconds
  // cannot hold. An id ending in 123456 therefore shows that microsecondsSinceEpoch was used.
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC); }
  qint64 microsecondsSinceEpoch() const override { return 1767225600123456; }
};

TEST_F(TovaroCastTest, DecksMapOntoTheTwoLists) {
  auto state = openCast();
  EXPECT_EQ(tovaroAssetIndices(state->draft, QStringLiteral("characters")), QList<int>({0, 1}));
  // Indices are positions in the stored list, not in the deck: the only creature is the first card
  // of its deck but row 2 of draft["characters"].
  EXPECT_EQ(tovaroAssetIndices(state->draft, QStringLiteral("creatures")), QList<int>({2}));
  EXPECT_EQ(tovaroAssetIndices(state->draft, QStringLiteral("scenes")), QList<int>({0}));
  EXPECT_EQ(tovaroAssetStorageKind(QStringLiteral("creatures")), QStringLiteral("characters"));

  // Wide: the list lengths (creatures and props count as characters); compact: each deck's rows.
  std::unique_ptr<QWidget> wide(tovaroAssetHeader(*state, false));
  EXPECT_EQ(named<QAbstractButton>(wide.get(), QStringLiteral("tovaro-asset-deck-characters"))->text(),
            QStringLiteral("Characters 3"));
  EXPECT_TRUE(named<QAbstractButton>(wide.get(), QStringLiteral("tovaro-asset-deck-characters"))->isChecked());
  std::unique_ptr<QWidget> compact(tovaroAssetHeader(*state, true));
  auto* select = named<ModalSelectField>(compact.get(), QStringLiteral("tovaro-asset-deck"));
  ASSERT_NE(select, nullptr);
  QStringList options;
  for (const ModalSelectOption& option : select->options()) options << option.label;
  EXPECT_EQ(options, QStringList({"Characters 2", "Scenes 1", "Creatures 1"}));

  // On the creatures deck no segment is selected; Add makes a creature and shows it.
  state->selectDesktopSection(TovaroDesktopSection::creatures, 1);
  QWidget* creatures = shown(tovaroAssetHeader(*state, false));
  EXPECT_FALSE(named<QAbstractButton>(creatures, QStringLiteral("tovaro-asset-deck-characters"))->isChecked());
  EXPECT_FALSE(named<QAbstractButton>(creatures, QStringLiteral("tovaro-asset-deck-scenes"))->isChecked());
  FixedClock clock;
  // Set before the press, because the new asset's id is formed from the clock when Add runs.
  TovaroAssetStageMemory::of(*state).clock = &clock;
  press(named(creatures, QStringLiteral("tovaro-asset-add")));
  // Taken after the press, since adding a row may move the array's elements and leave an earlier
  // reference dangling.
  const Json& added = state->draft["characters"].back();
  EXPECT_EQ(added, Json({{"id", "asset-1767225600123456"}, {"name", ""}, {"description", ""}, {"assetType", "creature"}}));
  // The card index counts within the deck: the new creature is row 3 of the list but card 1 of the
  // creatures deck, after the fox at 0.
  EXPECT_EQ(state->cardIndices.value(QStringLiteral("creatures")), 1);
}

TEST_F(TovaroCastTest, AHundredRowsDisableAddOnBothDecksOfTheList) {
  auto state = openCast();
  while (state->draft["characters"].size() < 100) state->draft["characters"].push_back({{"name", "Extra"}});
  // Both decks are stored in one list and share its limit. The rows added above carry no
  // assetType, yet they block the creatures deck too.
  for (const char* deck : {"characters", "creatures"}) {
    SCOPED_TRACE(deck);
    state->assetDeck = QString::fromLatin1(deck);
    EXPECT_FALSE(tovaroCanAddAsset(*state));
  }
  // Scenes have a list of their own, still with one row, so the full characters list does not
  // matter here.
  state->assetDeck = QStringLiteral("scenes");
  EXPECT_TRUE(tovaroCanAddAsset(*state));
  // 99 rows are left, which makes room for exactly one more on either deck.
  state->draft["characters"].erase(state->draft["characters"].end() - 1);
  state->assetDeck = QStringLiteral("creatures");
  EXPECT_TRUE(tovaroCanAddAsset(*state));
}

TEST_F(TovaroCastTest, APropHasGenderAndThingFieldsAndAPlainReferenceRequestButNoTools) {
  auto state = openCast();
  QWidget* prop = card(*state, QStringLiteral("characters"), 1);
  EXPECT_NE(named(prop, QStringLiteral("tovaro-asset-gender")), nullptr);
  for (const char* field : {"category", "material", "color", "size", "breed"}) {
    EXPECT_NE(named(prop, QStringLiteral("asset-seal:") + QLatin1String(field)), nullptr) << field;
  }
  EXPECT_EQ(named(prop, QStringLiteral("asset-seal:age")), nullptr);
  EXPECT_EQ(named<QLabel>(prop, QStringLiteral("tovaro-asset-reference-note"))->text(),
            QStringLiteral("Prop references keep shape, materials and appearance consistent across related shots."));
  EXPECT_EQ(named(prop, QStringLiteral("character-tools:asset-seal")), nullptr);
  EXPECT_NE(named(prop, QStringLiteral("tovaro-library")), nullptr);

  // Queued before the press, so that a confirmation met on the way to the request is accepted.
  answers = {true};
  server().clearRequests();
  press(named(prop, QStringLiteral("tovaro-asset-generate")));
  // The press returns before the request has gone out. The assertion is fatal because front()
  // below needs at least one recorded request.
  ASSERT_TRUE(waitUntil([&] { return !sent("POST", web(cast.projectId, QStringLiteral("/jobs"))).empty(); }));
  idle(*state);
  const StandInJson body = sent("POST", web(cast.projectId, QStringLiteral("/jobs"))).front().json;
  EXPECT_EQ(body["characterId"], "asset-seal");
  EXPECT_EQ(body["kind"], "image");
  EXPECT_FALSE(body.contains("webStoryboard"));

  // A creature has the same fields but no gender; a character has its own and the tools.
  QWidget* fox = card(*state, QStringLiteral("characters"), 2);
  EXPECT_EQ(named(fox, QStringLiteral("tovaro-asset-gender")), nullptr);
  EXPECT_NE(named(fox, QStringLiteral("asset-fox:breed")), nullptr);
  QWidget* mei = card(*state, QStringLiteral("characters"), 0);
  EXPECT_NE(named(mei, QStringLiteral("asset-mei:personality")), nullptr);
  EXPECT_NE(named(mei, QStringLiteral("character-tools:asset-mei")), nullptr);
}

TEST_F(TovaroCastTest, TheReferenceIsAPlainOrAdoptedImageOfTheAssetAsItStands) {
  auto state = openCast();
  const Json mei = state->draft["characters"][0];
  std::optional<TovaroJob> reference = tovaroAssetReference(*state, QStringLiteral("characters"), mei);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->id, cast.currentReference);
  EXPECT_EQ(tovaroAssetReference(*state, QStringLiteral("scenes"), state->draft["scenes"][0])->id, cast.sceneReference);

  // Only costume candidates left: none counts, until one is an adopted copy.
  std::vector<TovaroJob> all = state->jobs;
  // The list is refilled from the copy in its old order, which leaves just the two costume jobs.
  state->jobs.clear();
  for (const TovaroJob& job : all) {
    if (job.id == cast.costumeReference || job.id == cast.look) state->jobs.push_back(job);
  }
  EXPECT_FALSE(tovaroAssetReference(*state, QStringLiteral("characters"), mei));
  // back() has to be the look for the next expectation to hold, so this relies on the look coming
  // after the costume reference in the job list.
  state->jobs.back().adoptedFrom = cast.look;
  EXPECT_EQ(tovaroAssetReference(*state, QStringLiteral("characters"), mei)->id, cast.look);

  // After the ratio changes the button asks to generate again.
  state->jobs = all;
  EXPECT_EQ(named<QAbstractButton>(card(*state, QStringLiteral("characters"), 0), QStringLiteral("tovaro-asset-generate"))
                ->text(),
            QStringLiteral("Regenerate reference"));
  auto* view = named(card(*state, QStringLiteral("characters"), 0), QStringLiteral("tovaro-asset-view-reference"));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  // The existing reference was made for the previous ratio, so it stops counting as current
  // although its job is still in the list.
  state->draft["ratio"] = "1:1";
  QWidget* after = card(*state, QStringLiteral("characters"), 0);
  EXPECT_EQ(named<QAbstractButton>(after, QStringLiteral("tovaro-asset-generate"))->text(),
            QStringLiteral("Generate reference"));
  QWidget* hiddenView = named(after, QStringLiteral("tovaro-asset-view-reference"));
  // The view button may be left out or merely hidden; both are accepted.
  EXPECT_TRUE(!hiddenView || !hiddenView->isVisible()) << "no reference to view";
}

TEST_F(TovaroCastTest, DeletingRefusesAssetsThatAnyEpisodeUses) {
  auto state = openCast();
  // The scene is used by episode 2 only.
  state->draft["shots"][0]["sceneId"] = nullptr;
  state->draft["episodeNumber"] = 1;
  // Episode 1 gets the shots after their scene was cleared, so asset-hall is named only by shot 7
  // of episode 2. A check of the open episode's shots alone would let the scene go.
  state->draft["episodes"] = Json::array(
      {{{"number", 1}, {"script", "One"}, {"stage", 1}, {"shots", state->draft["shots"]}},
       {{"number", 2},
        {"script", "Two"},
        {"stage", 0},
        {"shots", Json::array({{{"id", 7}, {"name", "Hall"}, {"characterIds", Json::array()}, {"sceneId", "asset-hall"}}})}}});
  EXPECT_FALSE(tovaroDeleteAsset(*state, QStringLiteral("scenes"), 0));
  EXPECT_EQ(toasts, QStringList({"Update shots using this character or location first."}));
  // A refusal leaves the list as it was, besides returning false and showing the toast.
  EXPECT_EQ(state->draft["scenes"].size(), 1u);
  // The fox is in no shot: it goes, with no question.
  press(named(card(*state, QStringLiteral("characters"), 2), QStringLiteral("tovaro-asset-delete")));
  EXPECT_EQ(state->draft["characters"].size(), 2u);
  EXPECT_TRUE(questions.empty());
}

TEST_F(TovaroCastTest, RenamingAnAssetWithoutAnIdKeepsTheIdOfItsOldName) {
  auto state = openCast();
  state->draft["characters"].push_back({{"name", "Old name"}, {"description", "x"}});
  // The row has no id, so one is worked out for it. It must be read before the rename, because the
  // card's widgets are named after it.
  const QString before = tovaroAssetId(state->draft["characters"][3]);
  QWidget* view = card(*state, QStringLiteral("characters"), 3);
  auto* name = named<QLineEdit>(view, before + QStringLiteral(":name"));
  ASSERT_NE(name, nullptr);
  drive::replaceText(name, QStringLiteral("New"));
  EXPECT_EQ(state->draft["characters"][3]["name"], "New");
  // The rename also writes the earlier id into the row. Without that, the id worked out from the
  // row could change with the name and no longer match what refers to the asset.
  EXPECT_EQ(jsonToQString(state->draft["characters"][3]["id"]), before);
}

TEST_F(TovaroCastTest, AdoptingALookSavesFirstThenAdoptsAndReloads) {
  auto state = openCast();
  state->draft["characters"][0]["name"] = "Mei Ling";  // an unsaved edit
  // Read before the adoption, because both the save and the adoption raise the version.
  const qint64 loadedVersion = state->project.version;
  answers = {true};
  server().clearRequests();
  await(tovaroAdoptLook(state.get(), cast.look));
  idle(*state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Approve & adopt look"));
  QStringList order;
  for (const StandInRequest& request : server().requests()) {
    if (request.path.startsWith(web(cast.projectId))) {
      // The project's address is cut off the path, so a request to the project itself leaves
      // nothing after the method: the save reads "PUT " and the reload "GET ".
      order << QString::fromLatin1(request.method) + u' ' + request.path.mid(web(cast.projectId).size());
    }
  }
  EXPECT_EQ(order, QStringList({"PUT ", "POST /adopt-look", "GET ", "GET /jobs"}));
  const StandInJson body = sent("POST", web(cast.projectId, QStringLiteral("/adopt-look"))).front().json;
  EXPECT_EQ(body["jobId"], cast.look.toStdString());
  // The save takes the version from n to n + 1, and the adoption has to name that one; adopting
  // then makes it n + 2, which the reload brings back.
  EXPECT_EQ(body["version"], loadedVersion + 1);  // the saved version
  EXPECT_TRUE(body["key"].is_string());
  EXPECT_EQ(state->draft["webDetails"]["assets"]["asset-mei"]["approvedLookJobId"], cast.look.toStdString());
  // The name was only in the draft when adoption began. It survives the reload because it was
  // saved first.
  EXPECT_EQ(state->draft["characters"][0]["name"], "Mei Ling");
  EXPECT_EQ(state->project.version, loadedVersion + 2);
}

TEST_F(TovaroCastTest, ADeclinedAdoptionSendsNothing) {
  auto state = openCast();
  const int revision = state->revision;
  answers = {false};
  server().clearRequests();
  await(tovaroAdoptLook(state.get(), cast.look));
  EXPECT_TRUE(sent("POST", web(cast.projectId, QStringLiteral("/adopt-look"))).empty());
  // An unchanged revision shows that declining did not reload the draft either.
  EXPECT_EQ(state->revision, revision);
}

}  // namespace
}  // namespace vorlix::test
