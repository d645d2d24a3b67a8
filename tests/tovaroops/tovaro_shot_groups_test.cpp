#include "app/features/studio/shared/tovaro/tovaro_shot_groups.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/platform/page_scaffold.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/tovaro/tovaro_test_json.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

Json project() {
  return json(R"({"script":"S","shots":[{"id":1,"name":"Duel","prompt":"Two swordsmen meet","framing":"远景"},
                                        {"id":2,"name":"Rest","prompt":"","framing":""}]})");
}

Json group(const char* text) { return json(text); }

TEST(TovaroShotGroupsTest, AFreshGroupDescribesTheShotsPrompt) {
  const Json document = project();
  EXPECT_EQ(encodeJson(tovaroShotGroup(document, document.at("shots")[0])),
            QStringLiteral(R"({"sourcePrompt":"Two swordsmen meet","blocking":"","space":"","axis":"","movement":"",)"
                           R"("shots":[{"id":"1","desc":"Two swordsmen meet","dialogue":"","shotType":"远景",)"
                           R"("cameraPos":"正面平拍","cameraMove":"固定"}]})"));
  EXPECT_EQ(tovaroShotGroup(document, document.at("shots")[1]).at("shots")[0].at("shotType"), "中景");
}

TEST(TovaroShotGroupsTest, SavingComposesThePromptLineByLine) {
  const struct {
    const char* group;
    const char* prompt;
  } cases[] = {
      {R"({"blocking":" B ","space":"  ","axis":"","movement":"M","shots":[
           {"id":"1","shotType":"近景","cameraPos":"侧面","cameraMove":"推","desc":"Lin draws"},
           {"id":"2","shotType":"中景","desc":"Fox bows","dialogue":"Sir."}]})",
       "Duel\n场面调度：B\n走位：M\n分镜1：近景，侧面，推，Lin draws\n分镜2：中景，Fox bows；对白：Sir."},
      {R"({"shots":[{"id":"1"},{"id":"2","desc":" "}]})", "Duel\n分镜1：\n分镜2： "},
      {R"({"blocking":"\u3000\n","shots":[{"id":"1","dialogue":"Hi"}]})", "Duel\n分镜1：；对白：Hi"},
  };
  for (const auto& c : cases) {
    Json document = project();
    Json& shot = document["shots"][0];
    tovaroSaveShotGroup(document, shot, group(c.group));
    EXPECT_EQ(jsonToQString(document.at("shots")[0].at("prompt")), QString::fromUtf8(c.prompt)) << c.group;
    const Json& stored = document.at("webDetails").at("shotGroups").at("1").at("1");
    EXPECT_EQ(stored.at("sourcePrompt"), document.at("shots")[0].at("prompt"));
  }
}

TEST(TovaroShotGroupsTest, AStoredGroupIsOfferedWhileThePromptIsTheOneItMade) {
  Json document = project();
  const Json edited = group(R"({"sourcePrompt":"old","blocking":"B","shots":[{"id":"1","desc":"d"}]})");
  tovaroSaveShotGroup(document, document["shots"][0], edited);
  const Json reopened = tovaroShotGroup(document, document.at("shots")[0]);
  EXPECT_EQ(reopened.at("blocking"), "B");
  EXPECT_EQ(reopened.at("sourcePrompt"), document.at("shots")[0].at("prompt"));

  document["shots"][0]["prompt"] = jsonToQString(document.at("shots")[0].at("prompt")).append(u'!').toStdString();
  const Json fresh = tovaroShotGroup(document, document.at("shots")[0]);
  EXPECT_EQ(fresh.at("blocking"), "");
  ASSERT_EQ(fresh.at("shots").size(), 1u);
  EXPECT_EQ(fresh.at("shots")[0].at("desc"), document.at("shots")[0].at("prompt"));
  // The stored group stays in the document.
  EXPECT_EQ(document.at("webDetails").at("shotGroups").at("1").at("1").at("blocking"), "B");
}

TEST(TovaroShotGroupsTest, RefusedGroupsChangeNothing) {
  Json tooMany = group(R"({"shots":[]})");
  for (int i = 0; i < 13; ++i) tooMany["shots"].push_back({{"id", std::to_string(i)}});
  // "Duel\n分镜1：" is 9 characters: a description of 4,991 makes 5,000, one more is refused.
  const auto longGroup = [](int length) {
    Json g = Json::object();
    g["shots"] = Json::array({{{"id", "1"}, {"desc", std::string(length, 'x')}}});
    return g;
  };
  const struct {
    Json group;
    const char* message;
  } cases[] = {
      {group(R"({"shots":[]})"), "Each group needs 1–12 shots."},
      {group(R"({"shots":[5,"x"]})"), "Each group needs 1–12 shots."},
      {tooMany, "Each group needs 1–12 shots."},
      {longGroup(4992), "Group prompt exceeds 5,000 characters."},
  };
  for (const auto& c : cases) {
    Json document = project();
    document["webDetails"]["shotGroups"]["1"]["1"] = {{"sourcePrompt", "earlier"}};
    const QString before = encodeJson(document);
    EXPECT_EQ(formatFailure([&] { tovaroSaveShotGroup(document, document["shots"][0], c.group); }),
              QString::fromUtf8(c.message));
    EXPECT_EQ(encodeJson(document), before);
  }
  Json document = project();
  tovaroSaveShotGroup(document, document["shots"][0], longGroup(4991));
  EXPECT_EQ(jsonToQString(document.at("shots")[0].at("prompt")).size(), 5000);
}

TEST(TovaroShotGroupsTest, GroupsAreKeptPerEpisode) {
  Json document = json(R"({"episodeNumber":2,"shots":[{"id":1,"name":"N","prompt":"P"}],
      "webDetails":{"shotGroups":{"1":{"1":{"sourcePrompt":"P","blocking":"episode one"}}}}})");
  EXPECT_EQ(tovaroShotGroup(document, document.at("shots")[0]).at("blocking"), "");
  tovaroSaveShotGroup(document, document["shots"][0], group(R"({"blocking":"two","shots":[{"id":"1"}]})"));
  EXPECT_EQ(document.at("webDetails").at("shotGroups").at("1").at("1").at("blocking"), "episode one");
  EXPECT_EQ(document.at("webDetails").at("shotGroups").at("2").at("1").at("blocking"), "two");
}

// ---- the editor page, as the author uses it ----

class TovaroShotGroupEditorTest : public ::testing::Test {
 protected:
  struct Outcome {
    bool done = false;
    std::optional<Json> group;
  };

  // Opens the editor the way the workspace does and keeps its result.
  std::shared_ptr<Outcome> openEditor(const Json& group) {
    auto outcome = std::make_shared<Outcome>();
    [](QWidget* context, Json g, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
      out->group = co_await TovaroShotGroupEditor::open(context, std::move(g));
      out->done = true;
    }(window.home, group, outcome);
    EXPECT_TRUE(test::waitUntil([&] { return editor() != nullptr && editor()->isVisible(); }));
    return outcome;
  }

  TovaroShotGroupEditor* editor() const { return window.navigator->findChild<TovaroShotGroupEditor*>(); }

  template <typename T>
  T* find(const QString& name) const {
    TovaroShotGroupEditor* page = editor();
    if (!page) return nullptr;
    for (T* candidate : page->findChildren<T*>(name)) {
      if (candidate->isVisibleTo(page)) return candidate;
    }
    return nullptr;
  }

  QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
  QPlainTextEdit* field(const QString& name) const { return find<QPlainTextEdit>(name); }
  int cards() const {
    int count = 0;
    for (QPushButton* b : editor()->findChildren<QPushButton*>()) {
      if (b->objectName().endsWith(QLatin1String("-delete")) && b->isVisibleTo(editor())) ++count;
    }
    return count;
  }

  // Scrolls the control into view and clicks it, as a person would.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    test::drive::scrollIntoView(widget);
    test::drive::click(widget);
  }

  // Clicks into the field and types at the end of what it holds.
  void type(const QString& name, const QString& text) {
    QPlainTextEdit* edit = field(name);
    ASSERT_NE(edit, nullptr) << name.toStdString();
    click(edit);
    ASSERT_EQ(test::drive::focused(), edit);
    test::drive::keys(QStringLiteral("Ctrl+End"));
    test::drive::type(text);
  }

  test::UiTestWindow window{QSize(900, 1400)};
};

TEST_F(TovaroShotGroupEditorTest, EditsGoIntoTheCopyThatApplyReturns) {
  const Json project = json(R"({"shots":[{"id":1,"name":"Duel","prompt":"Meet","framing":""}]})");
  const Json start = tovaroShotGroup(project, project.at("shots")[0]);
  auto outcome = openEditor(start);
  auto* bar = qobject_cast<AppBar*>(editor()->appBar());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), QStringLiteral("Shot group"));
  EXPECT_EQ(button(QStringLiteral("tovaro-shot-group-apply"))->text(), QStringLiteral("Apply to draft"));
  EXPECT_EQ(field(QStringLiteral("1-desc"))->toPlainText(), QStringLiteral("Meet"));
  EXPECT_EQ(field(QStringLiteral("1-shotType"))->toPlainText(), QStringLiteral("中景"));

  type(QStringLiteral("group-blocking"), QStringLiteral("Lin left"));
  type(QStringLiteral("1-dialogue"), QStringLiteral("Halt"));
  click(button(QStringLiteral("tovaro-shot-group-add")));
  ASSERT_TRUE(test::waitUntil([&] { return cards() == 2; }));
  // The new sub-shot has the defaults; the earlier fields kept what was typed.
  EXPECT_EQ(field(QStringLiteral("group-blocking"))->toPlainText(), QStringLiteral("Lin left"));
  const QString added = jsonToQString(editor()->group().at("shots")[1].at("id"));
  EXPECT_EQ(added.size(), 36);
  EXPECT_EQ(field(added + QStringLiteral("-cameraPos"))->toPlainText(), QStringLiteral("正面平拍"));
  type(added + QStringLiteral("-desc"), QStringLiteral("Fox"));

  click(button(QStringLiteral("tovaro-shot-group-apply")));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->group.has_value());
  const Json& result = *outcome->group;
  EXPECT_EQ(result.at("blocking"), "Lin left");
  EXPECT_EQ(result.at("shots")[0].at("dialogue"), "Halt");
  EXPECT_EQ(result.at("shots")[1].at("desc"), "Fox");
  EXPECT_EQ(result.at("shots")[1].at("shotType"), "中景");
  EXPECT_EQ(result.at("shots")[1].at("cameraMove"), "固定");
  EXPECT_EQ(result.at("sourcePrompt"), "Meet");
}

TEST_F(TovaroShotGroupEditorTest, DeleteNeedsTwoSubShotsAndAddStopsAtTwelve) {
  auto outcome = openEditor(json(R"({"sourcePrompt":"p","shots":[{"id":"a","desc":"A"},{"id":"b","desc":"B"}]})"));
  EXPECT_TRUE(button(QStringLiteral("a-delete"))->isEnabled());
  click(button(QStringLiteral("a-delete")));
  ASSERT_TRUE(test::waitUntil([&] { return cards() == 1; }));
  EXPECT_EQ(field(QStringLiteral("b-desc"))->toPlainText(), QStringLiteral("B"));
  EXPECT_FALSE(button(QStringLiteral("b-delete"))->isEnabled());

  for (int count = 2; count <= 12; ++count) {
    QPushButton* add = button(QStringLiteral("tovaro-shot-group-add"));
    ASSERT_TRUE(add->isEnabled()) << count;
    click(add);
    ASSERT_TRUE(test::waitUntil([&] { return cards() == count; }));
  }
  EXPECT_FALSE(button(QStringLiteral("tovaro-shot-group-add"))->isEnabled());
  EXPECT_TRUE(button(QStringLiteral("b-delete"))->isEnabled());
  click(button(QStringLiteral("b-delete")));
  ASSERT_TRUE(test::waitUntil([&] { return cards() == 11; }));
  EXPECT_TRUE(button(QStringLiteral("tovaro-shot-group-add"))->isEnabled());

  // Leaving by the back action gives nothing.
  click(qobject_cast<AppBar*>(editor()->appBar())->backButton());
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
  EXPECT_FALSE(outcome->group.has_value());
}

TEST_F(TovaroShotGroupEditorTest, FieldsHoldAThousandCharactersAndGrowToFourLines) {
  auto outcome = openEditor(json(R"({"shots":[{"id":"1"}]})"));
  QPlainTextEdit* edit = field(QStringLiteral("group-space"));
  ASSERT_NE(edit, nullptr);
  const int oneLine = edit->height();
  type(QStringLiteral("group-space"), QStringLiteral("a\nb"));
  EXPECT_GT(edit->height(), oneLine);
  type(QStringLiteral("group-space"), QStringLiteral("\nc\nd\ne\nf"));
  const int fourLines = edit->height();
  type(QStringLiteral("group-space"), QStringLiteral("\ng"));
  EXPECT_EQ(edit->height(), fourLines);

  test::drive::replaceText(edit, QString(1001, u'字'));
  EXPECT_EQ(edit->toPlainText().size(), 1000);
  EXPECT_EQ(jsonToQString(editor()->group().at("space")).size(), 1000);
  // The page checks no limits of its own: a long group comes back as it is.
  click(button(QStringLiteral("tovaro-shot-group-apply")));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->group.has_value());
  EXPECT_EQ(jsonToQString(outcome->group->at("space")).size(), 1000);
}

TEST_F(TovaroShotGroupEditorTest, SpeaksChineseUnderTheChineseTable) {
  new AppStringsScope(window.window.get(), chineseStrings);
  auto outcome = openEditor(json(R"({"shots":[{"id":"1"}]})"));
  EXPECT_EQ(qobject_cast<AppBar*>(editor()->appBar())->title(), QStringLiteral("镜头组细化"));
  EXPECT_EQ(button(QStringLiteral("tovaro-shot-group-apply"))->text(), QStringLiteral("应用到草稿"));
  EXPECT_EQ(button(QStringLiteral("tovaro-shot-group-add"))->text(), QStringLiteral("添加分镜"));
  EXPECT_EQ(button(QStringLiteral("1-delete"))->text(), QStringLiteral("删除"));
  QStringList labels;
  for (QLabel* label : editor()->findChildren<QLabel*>()) {
    if (label->buddy() && label->isVisibleTo(editor())) labels.append(label->text());
  }
  EXPECT_EQ(labels, (QStringList{QStringLiteral("场面调度"), QStringLiteral("空间"), QStringLiteral("轴线"),
                                 QStringLiteral("走位"), QStringLiteral("画面描述"), QStringLiteral("对白"),
                                 QStringLiteral("景别"), QStringLiteral("机位"), QStringLiteral("运镜")}));
  window.navigator->pop();
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
}

// Adding and deleting sub-shots and a live language switch change the page in place: the field
// being typed in keeps its object, its text and the focus, and the next keys land in it.
TEST_F(TovaroShotGroupEditorTest, AddDeleteAndALanguageSwitchKeepTheFieldBeingTypedIn) {
  auto* scope = new AppStringsScope(window.window.get(), englishStrings);
  auto outcome = openEditor(json(R"({"shots":[{"id":"a","desc":"A"},{"id":"b","desc":"B"}]})"));
  type(QStringLiteral("b-desc"), QStringLiteral(" one"));
  QPointer<QPlainTextEdit> typing = field(QStringLiteral("b-desc"));
  QPointer<QWidget> blocking = field(QStringLiteral("group-blocking"));
  ASSERT_NE(typing, nullptr);

  click(button(QStringLiteral("a-delete")));
  ASSERT_TRUE(test::waitUntil([&] { return cards() == 1; }));
  click(button(QStringLiteral("tovaro-shot-group-add")));
  ASSERT_TRUE(test::waitUntil([&] { return cards() == 2; }));
  EXPECT_EQ(field(QStringLiteral("group-blocking")), blocking.data());
  EXPECT_EQ(field(QStringLiteral("b-desc")), typing.data());

  // Back in the field, then the language switches while it has the focus.
  type(QStringLiteral("b-desc"), QStringLiteral(" two"));
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(test::waitUntil([&] { return button(QStringLiteral("tovaro-shot-group-add"))->text() == QStringLiteral("添加分镜"); }));
  EXPECT_EQ(qobject_cast<AppBar*>(editor()->appBar())->title(), QStringLiteral("镜头组细化"));
  EXPECT_EQ(button(QStringLiteral("b-delete"))->text(), QStringLiteral("删除"));
  ASSERT_FALSE(typing.isNull());
  EXPECT_EQ(field(QStringLiteral("b-desc")), typing.data());
  EXPECT_EQ(test::drive::focused(), typing.data());
  test::drive::type(QStringLiteral(" three"));
  EXPECT_EQ(typing->toPlainText(), QStringLiteral("B one two three"));
  EXPECT_EQ(editor()->group().at("shots")[0].at("desc"), "B one two three");
  window.navigator->pop();
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
}

}  // namespace
}  // namespace vorlix
