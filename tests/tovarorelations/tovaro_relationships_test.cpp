// The relationships page: what it derives from the draft, its editor, and its way back into the
// workspace's draft.
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_relationships.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/tovaroproduction/tovaro_page_fixture.h"

namespace vorlix::test {
namespace {

Json character(const char* id, const char* name, Json relations = Json::array()) {
  Json row = {{"id", id}, {"name", name}};
  if (!relations.empty()) row["relations"] = std::move(relations);
  return row;
}

Json shotWith(int id, Json characterIds) {
  return {{"id", id}, {"name", "S"}, {"prompt", "P"}, {"characterIds", std::move(characterIds)}};
}

// Lin, Wen and Bo (and a prop that is no character); Lin's relations: herself, an unknown id,
// a blank label, none valid. Shots: Lin twice with Wen, Wen with Bo.
Json draft() {
  Json relations = Json::array({{{"target", "lin"}, {"label", "self"}},
                                {{"target", "ghost"}, {"label", "haunts"}},
                                {{"target", "wen"}, {"label", "  "}}});
  return {{"title", "T"},
          {"script", "S"},
          {"characters", Json::array({character("lin", "Lin", relations), character("wen", "Wen"),
                                      character("bo", "Bo"),
                                      {{"id", "seal"}, {"name", "Jade seal"}, {"assetType", "prop"}}})},
          {"shots", Json::array({shotWith(1, Json::array({"wen", "lin", "lin", "seal"})),
                                 shotWith(2, Json::array({"lin", "wen"})), shotWith(3, Json::array({"bo", "wen"}))})}};
}

TEST(TovaroRelationshipData, DerivationTable) {
  Json base = draft();
  const TovaroRelationshipData shared = tovaroRelationshipData(base, Json::array(), std::nullopt, false);
  ASSERT_EQ(shared.characters.size(), 3);
  EXPECT_TRUE(shared.scriptRelations.empty()) << "self, unknown and blank relations are dropped";
  ASSERT_TRUE(shared.sharedShots);
  const std::vector<TovaroRelationshipEdge> expected = {{false, "lin", "2 shared shots", "wen"},
                                                        {false, "bo", "1 shared shots", "wen"}};
  EXPECT_EQ(shared.edges, expected) << "a character listed twice in a shot counts once; the prop is no character";
  EXPECT_EQ(tovaroRelationshipData(base, Json::array(), std::nullopt, true).edges[0].label, QStringLiteral("2 次同场"));

  // One user relationship removes every shared-shot edge.
  const Json mine = Json::array({{{"id", "r1"}, {"from", "bo"}, {"to", "lin"}, {"label", "owes"}, {"desc", ""}}});
  const TovaroRelationshipData directed = tovaroRelationshipData(base, mine, std::nullopt, false);
  EXPECT_FALSE(directed.sharedShots);
  EXPECT_EQ(directed.edges, (std::vector<TovaroRelationshipEdge>{{true, "bo", "owes", "lin"}}));

  // A valid script relation comes before the user's.
  base["characters"][1]["relations"] = Json::array({{{"target", "bo"}, {"label", "mentor of"}, {"desc", "since Tuesday"}}});
  const TovaroRelationshipData both = tovaroRelationshipData(base, mine, std::nullopt, false);
  ASSERT_EQ(both.edges.size(), 2u);
  EXPECT_EQ(both.edges[0].from, QStringLiteral("wen"));
  EXPECT_EQ(both.scriptRelations.size(), 1u);

  // Focus: the focus first, then its neighbours; a character without relationships stands alone.
  const TovaroRelationshipData focused = tovaroRelationshipData(base, mine, QStringLiteral("lin"), false);
  EXPECT_EQ(focused.visible.size(), 1u);
  EXPECT_EQ(focused.nodes, (TovaroGraphNodes{{"lin", "Lin"}, {"bo", "Bo"}}));
  Json lone = draft();
  lone["characters"].push_back(character("mo", "Mo"));
  const TovaroRelationshipData alone = tovaroRelationshipData(lone, mine, QStringLiteral("mo"), false);
  EXPECT_TRUE(alone.visible.empty());
  EXPECT_EQ(alone.nodes, (TovaroGraphNodes{{"mo", "Mo"}}));
  EXPECT_FALSE(tovaroRelationshipData(lone, mine, QStringLiteral("ghost"), false).focus) << "an unknown focus is none";
}

class TovaroRelationshipsPageTest : public TovaroPageTest {
 protected:
  TovaroRelationshipsPage* relationships() {
    return waitFor<TovaroRelationshipsPage>(QStringLiteral("tovaro-relationships-page"));
  }
  // Picks both characters and types the label and the description over what they hold.
  void fill(TovaroRelationshipsPage* p, const char* from, const char* to, const char* label, const char* desc = "") {
    choose(QStringLiteral("tovaro-relationship-from"), QString::fromUtf8(from));
    ASSERT_TRUE(waitUntil([&] { return p->from == std::optional<QString>(QString::fromUtf8(from)); }));
    choose(QStringLiteral("tovaro-relationship-to"), QString::fromUtf8(to));
    ASSERT_TRUE(waitUntil([&] { return p->to == std::optional<QString>(QString::fromUtf8(to)); }));
    replaceSettled(p->labelField(), QString::fromUtf8(label));
    replaceSettled(p->descriptionField(), QString::fromUtf8(desc));
  }
  // Presses a button of a relationship's row.
  void pressOn(const char* id, const char* button) {
    QWidget* row = waitFor(QStringLiteral("tovaro-relationship-user-") + QLatin1String(id));
    ASSERT_NE(row, nullptr) << id;
    pressSettled(named(page, QString::fromLatin1(button), row), QString::fromLatin1(button));
  }
  Json userList(const TovaroWorkspacePageState& s) {
    return tovaro::field(tovaro::field(s.draft, "webDetails"), "relationships");
  }
  FakeFileDialogs dialogs;
};

TEST_F(TovaroRelationshipsPageTest, TheEditorSavesEditsAndAppliesToTheDraft) {
  StandInJson doc = document();
  const Json d = draft();
  doc["characters"] = d["characters"];
  doc["shots"] = d["shots"];
  doc["webDetails"] = {{"relationships", StandInJson::array({{{"id", "r0"}, {"from", "lin"}, {"to", "bo"},
                                                              {"label", "rival"}, {"desc", "old"}}})}};
  showPage(addProject(doc));
  TovaroWorkspacePageState& s = page->state();
  click(QStringLiteral("tovaro-nav-stage-1"));
  click(QStringLiteral("tovaro-relationships"));
  TovaroRelationshipsPage* p = relationships();
  ASSERT_TRUE(p);
  EXPECT_EQ(textOf(QStringLiteral("tovaro-relationships-count")), QStringLiteral("Relationships (1)"));
  EXPECT_TRUE(find(QStringLiteral("tovaro-relationship-focus")));

  // A new one goes to the end; a duplicate of from, to and trimmed label changes nothing.
  fill(p, "wen", "bo", "  mentor ", " teaches ");
  ASSERT_TRUE(p->canSave());
  click(QStringLiteral("tovaro-relationship-save"));
  ASSERT_EQ(p->relationships().size(), 2u);
  EXPECT_EQ(p->relationships()[1]["label"], "mentor");
  EXPECT_EQ(p->relationships()[1]["desc"], "teaches");
  EXPECT_TRUE(p->labelField()->text().isEmpty());
  EXPECT_EQ(p->from, std::optional<QString>("wen")) << "the characters stay chosen";
  fill(p, "wen", "bo", "mentor");
  click(QStringLiteral("tovaro-relationship-save"));
  EXPECT_EQ(p->relationships().size(), 2u);

  // Editing r0 moves it to the end.
  pressOn("r0", "tovaro-relationship-edit");
  EXPECT_EQ(p->labelField()->text(), QStringLiteral("rival"));
  EXPECT_EQ(p->descriptionField()->toPlainText(), QStringLiteral("old"));
  replaceSettled(p->labelField(), QStringLiteral("former rival"));
  click(QStringLiteral("tovaro-relationship-save"));
  ASSERT_EQ(p->relationships().size(), 2u);
  EXPECT_EQ(p->relationships()[1]["id"], "r0");
  EXPECT_EQ(p->relationships()[1]["label"], "former rival");
  EXPECT_EQ(encodeJson(p->relationships()[1]),
            QStringLiteral(R"({"id":"r0","from":"lin","to":"bo","label":"former rival","desc":"old"})"));

  // The same character at both ends, or no label, cannot be saved.
  fill(p, "wen", "wen", "self");
  EXPECT_FALSE(p->canSave());
  fill(p, "wen", "lin", "   ");
  EXPECT_FALSE(p->canSave());

  click(QStringLiteral("tovaro-relationships-apply"));
  ASSERT_TRUE(waitUntil([&] { return userList(s).size() == 2u; }));
  EXPECT_EQ(userList(s)[1]["label"], "former rival");
}

TEST_F(TovaroRelationshipsPageTest, TwoHundredBlockNewOnesAndBackKeepsTheDraft) {
  StandInJson doc = document();
  doc["characters"] = draft()["characters"];
  StandInJson many = StandInJson::array();
  for (int i = 0; i < 200; ++i) {
    many.push_back({{"id", "r" + std::to_string(i)}, {"from", "lin"}, {"to", "wen"}, {"label", "n" + std::to_string(i)},
                    {"desc", ""}});
  }
  doc["webDetails"] = {{"relationships", many}};
  showPage(addProject(doc));
  TovaroWorkspacePageState& s = page->state();
  const Json before = userList(s);
  click(QStringLiteral("tovaro-nav-stage-0"));
  click(QStringLiteral("tovaro-relationships"));
  TovaroRelationshipsPage* p = relationships();
  ASSERT_TRUE(p);
  fill(p, "bo", "wen", "new");
  EXPECT_FALSE(p->canSave()) << "200 entries block a new one";
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("tovaro-relationship-save"))->isEnabled());
  pressOn("r5", "tovaro-relationship-edit");
  replaceSettled(p->labelField(), QStringLiteral("edited"));
  EXPECT_TRUE(p->canSave()) << "an edit is still possible";
  click(QStringLiteral("tovaro-relationship-save"));
  EXPECT_EQ(p->relationships().back()["label"], "edited");
  pressOn("r0", "tovaro-relationship-delete");
  EXPECT_EQ(p->relationships().size(), 199u);

  // Back without applying.
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("tovaro-relationships-page")); }));
  EXPECT_EQ(userList(s), before);
}

// The page updates in place: a save adds a row after the ones shown and keeps them and the
// editor as they are; a focus change and back keeps the rows that stay and the keyboard on the
// focus field; Delete takes its row away and the keyboard goes to the next row's Delete.
TEST_F(TovaroRelationshipsPageTest, RowsAndTheEditorStayThroughEveryChange) {
  StandInJson doc = document();
  const Json d = draft();
  doc["characters"] = d["characters"];
  doc["webDetails"] = {{"relationships", StandInJson::array({{{"id", "r0"}, {"from", "lin"}, {"to", "bo"},
                                                              {"label", "rival"}, {"desc", ""}},
                                                             {{"id", "r1"}, {"from", "wen"}, {"to", "lin"},
                                                              {"label", "sister"}, {"desc", ""}}})}};
  showPage(addProject(doc));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  click(QStringLiteral("tovaro-nav-stage-1"));
  click(QStringLiteral("tovaro-relationships"));
  TovaroRelationshipsPage* p = relationships();
  ASSERT_TRUE(p);
  QPointer<QWidget> r0 = waitFor(QStringLiteral("tovaro-relationship-user-r0"));
  QPointer<QWidget> r1 = waitFor(QStringLiteral("tovaro-relationship-user-r1"));
  QPointer<QWidget> editor = waitFor(QStringLiteral("tovaro-relationship-editor"));
  QPointer<QWidget> save = waitFor(QStringLiteral("tovaro-relationship-save"));
  ASSERT_TRUE(r0 && r1 && editor && save);

  fill(p, "wen", "bo", "mentor");
  click(QStringLiteral("tovaro-relationship-save"));
  ASSERT_EQ(p->relationships().size(), 3u);
  const QString added = jsonToQString(p->relationships()[2]["id"]);
  QWidget* third = waitFor(QStringLiteral("tovaro-relationship-user-") + added);
  ASSERT_NE(third, nullptr);
  ASSERT_TRUE(r0 && r1);
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-user-r0")), r0.data());
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-user-r1")), r1.data());
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-editor")), editor.data());
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-save")), save.data());
  EXPECT_LT(r1->y(), third->y()) << "the new one comes last";
  EXPECT_EQ(textOf(QStringLiteral("tovaro-relationships-count")), QStringLiteral("Relationships (3)"));

  // Bo in focus hides Wen → Lin only; all characters again shows it in its place.
  QPointer<QWidget> focusField = find(QStringLiteral("tovaro-relationship-focus"));
  choose(QStringLiteral("tovaro-relationship-focus"), QStringLiteral("bo"));
  ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("tovaro-relationship-user-r1")); }));
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-focus")), focusField.data());
  EXPECT_TRUE(focusField && focusField->isAncestorOf(drive::focused()) || drive::focused() == focusField.data())
      << "the focus field keeps the keyboard";
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-user-r0")), r0.data());
  choose(QStringLiteral("tovaro-relationship-focus"), QString());
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-relationship-user-r1")) != nullptr; }));
  EXPECT_EQ(find(QStringLiteral("tovaro-relationship-user-r0")), r0.data());
  QWidget* again = find(QStringLiteral("tovaro-relationship-user-r1"));
  ASSERT_TRUE(r0 && again);
  EXPECT_LT(r0->y(), again->y());

  // Delete r0: its row goes at once, the next row's Delete has the keyboard.
  QPointer<QWidget> nextDelete = again->findChild<QWidget*>(QStringLiteral("tovaro-relationship-delete"));
  pressOn("r0", "tovaro-relationship-delete");
  ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("tovaro-relationship-user-r0")); }));
  EXPECT_EQ(drive::focused(), nextDelete.data());
  EXPECT_EQ(textOf(QStringLiteral("tovaro-relationships-count")), QStringLiteral("Relationships (2)"));
}

TEST_F(TovaroRelationshipsPageTest, FocusAndEmptyStates) {
  Json noOne = draft();
  noOne["characters"] = Json::array();
  TovaroRelationshipsPage empty(noOne, [] { return true; }, dialogs);
  EXPECT_TRUE(empty.findChild<QLabel*>(QStringLiteral("tovaro-relationships-none")));
  EXPECT_FALSE(empty.findChild<QWidget*>(QStringLiteral("tovaro-relationship-editor")));

  Json one = draft();
  one["characters"] = Json::array({character("lin", "Lin")});
  TovaroRelationshipsPage single(one, [] { return true; }, dialogs);
  EXPECT_FALSE(single.findChild<QWidget*>(QStringLiteral("tovaro-relationship-focus")));

  Json lone = draft();
  lone["characters"].push_back(character("mo", "Mo"));
  // Over a navigator in a window, as the workspace shows it, to pick the focus there.
  QWidget holder;
  holder.resize(1000, 900);
  auto* stack = new Navigator;
  (new QVBoxLayout(&holder))->addWidget(stack);
  auto* shownPage = new TovaroRelationshipsPage(lone, [] { return false; }, dialogs);
  stack->pushRoute(shownPage);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  EXPECT_FALSE(shownPage->findChild<QWidget*>(QStringLiteral("tovaro-relationships-apply"))) << "no author, no apply";
  EXPECT_FALSE(shownPage->findChild<QWidget*>(QStringLiteral("tovaro-relationship-editor")));
  auto* focus = shownPage->findChild<ModalSelectField*>(QStringLiteral("tovaro-relationship-focus"));
  ASSERT_NE(focus, nullptr);
  qsizetype mo = -1;
  for (qsizetype i = 0; i < focus->options().size(); ++i) {
    if (focus->options()[i].value == QStringLiteral("mo")) mo = i;
  }
  ASSERT_GE(mo, 0);
  pressSettled(focus);
  ASSERT_TRUE(waitUntil([&] { return focus->isMenuOpen() && focus->menuItems().size() > mo; }));
  pressSettled(focus->menuItems()[mo]);
  ASSERT_TRUE(waitUntil([&] {
    auto* empty = shownPage->findChild<QLabel*>(QStringLiteral("tovaro-relationships-empty"));
    return empty && empty->isVisible();
  }));
  EXPECT_EQ(shownPage->findChild<QLabel*>(QStringLiteral("tovaro-relationships-count"))->text(),
            QStringLiteral("Relationships (0)"));
  const TovaroGraphDisplay& shown = shownPage->graph()->display();
  ASSERT_EQ(shown.nodes.size(), 1u);
  EXPECT_EQ(shown.nodes[0].centre, QPointF(shown.extent / 2, shown.extent / 2)) << "alone in the centre";
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

TEST_F(TovaroRelationshipsPageTest, TheDemoProjectDrawsOnlyItsValidRelations) {
  const QString id = seedDemoTovaroTaskHistory(env.platform.state(), org);
  const TovaroProject loaded = await(service->project(org, id));
  const Json& draft = loaded.draft();
  const TovaroRelationshipData d = tovaroRelationshipData(
      draft, tovaro::field(tovaro::field(draft, "webDetails"), "relationships"), std::nullopt, false);
  EXPECT_EQ(d.scriptRelations.size(), 1u) << "the self, unknown and blank relations are dropped";
  EXPECT_EQ(d.edges, (std::vector<TovaroRelationshipEdge>{{true, "asset-lin", "suspects", "asset-master"},
                                                          {true, "asset-mei", "raised", "asset-lin"}}));
  // Without them, the shared shots count Lin once in the shot that lists her twice.
  Json plain = draft;
  for (Json& row : plain["characters"]) row.erase("relations");
  const TovaroRelationshipData shared = tovaroRelationshipData(plain, Json::array(), std::nullopt, false);
  EXPECT_EQ(shared.edges, (std::vector<TovaroRelationshipEdge>{{false, "asset-lin", "1 shared shots", "asset-master"},
                                                               {false, "asset-lin", "1 shared shots", "asset-mei"}}));
}

}  // namespace
}  // namespace vorlix::test
