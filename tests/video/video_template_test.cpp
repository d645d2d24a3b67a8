// Effect-template videos on the video page as a person makes them, against the stand-in
// platform: the template card (list, failure and Retry, prompt, text lines), the line rule and
// the one plain job a template drives.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_page_rules.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;

constexpr char kTemplates[] = "/api/media/video-effect-templates";

TEST(EffectTextLineRuleTest, WidthsAndCharacters) {
  struct Case {
    QString line;
    bool fits;
  };
  const QString cjk = QStringLiteral("光");
  const Case cases[] = {
      {QString(20, QLatin1Char('a')), true},                               // 1100
      {cjk.repeated(12), true},                                           // 1200
      {cjk.repeated(13), false},                                          // 1300
      {cjk.repeated(10) + QStringLiteral("abc"), true},                   // 1165
      {cjk.repeated(10) + QStringLiteral("abcd"), false},                 // 1220
      {QString(21, QLatin1Char('a')), false},                             // 21 units
      {QStringLiteral("Glow\tlight"), false},
      {QStringLiteral("Glow\nlight"), false},
      {QString(), true},
      {QString::fromUcs4(U"\U0001F600").repeated(10), true},              // 20 units, a pair counts once: 1000
  };
  for (const Case& c : cases) EXPECT_EQ(video::effectTextLineFits(c.line), c.fits) << c.line.toStdString();
}

class VideoTemplateTest : public test::VideoPageFixture {
 protected:
  void ready() {
    open();
    ASSERT_TRUE(test::waitUntil([&] { return page->effectTemplates().size() == video().templates.size(); }));
    chooseAnalysedPhoto();
  }
  // Chooses the template (none: custom production) in the template card's select.
  void chooseTemplate(const QString& id) {
    const QString title = id == QLatin1String("tpl-glow")   ? QStringLiteral("Product glow")
                          : id == QLatin1String("tpl-spin") ? QStringLiteral("Turntable spin")
                                                            : QStringLiteral("Custom production");
    test::hands::choose(find<ModalSelectField>("video-creation-template-select"), title);
  }
  // Chooses a template, then waits for its prompt.
  void pick(const QString& id) {
    chooseTemplate(id);
    ASSERT_TRUE(test::waitUntil([&] { return promptEdit() != nullptr; }));
  }
  QPlainTextEdit* promptEdit() const { return find<QPlainTextEdit>("video-creation-template-prompt"); }
  QLineEdit* lineEdit(const QString& id, int index) const {
    return find<QLineEdit>(QStringLiteral("effect-text-%1-%2").arg(id).arg(index));
  }
  // Clicks into the line and types at its end; wide characters arrive as an input method
  // commits them.
  void type(QLineEdit* edit, const QString& value) {
    ASSERT_NE(edit, nullptr);
    test::hands::typeInto(edit, value);
  }
  Json lastJobBody() { return video().jobs.empty() ? Json() : video().jobs.back().request; }
  int imageJobCount() {
    int n = 0;
    for (const auto& job : media().generations) n += job.studio ? 1 : 0;
    return n;
  }
};

TEST_F(VideoTemplateTest, ATemplateDrivesOnePlainJob) {
  ready();
  pick(QStringLiteral("tpl-glow"));
  EXPECT_EQ(find<QLabel>("video-creation-template-name")->text(), "Product glow");
  // Template mode: no keyframe or creative cards.
  EXPECT_EQ(find<QWidget>("video-creation-keyframe-card"), nullptr);
  ASSERT_NE(lineEdit("tpl-glow", 0), nullptr);
  ASSERT_NE(lineEdit("tpl-glow", 1), nullptr);
  EXPECT_EQ(lineEdit("tpl-glow", 2), nullptr);
  type(lineEdit("tpl-glow", 0), QStringLiteral(" Glow "));
  EXPECT_EQ(page->effectTextLines(), QStringList({QStringLiteral(" Glow "), QString()}));
  test::hands::retype(promptEdit(), QStringLiteral("  A brighter sweep  "));
  const size_t before = video().jobs.size();
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(video().jobs.size(), before + 1) << errorText().toStdString();
  const Json body = lastJobBody();
  EXPECT_EQ(body["templateId"], "tpl-glow");
  EXPECT_EQ(body["templatePrompt"], "A brighter sweep");
  EXPECT_EQ(body["templateText"], Json::array({"Glow"}));
  ASSERT_TRUE(page->selectedVideoModel()->supportsAudioGeneration);
  EXPECT_EQ(body["params"]["generate_audio"], false);
  EXPECT_EQ(body.dump().find("__studio_disable_native_audio"), std::string::npos) << body.dump();
  // No keyframes, gate or merge; the result is shown.
  EXPECT_EQ(imageJobCount(), 0);
  EXPECT_EQ(countOf("POST", test::kQuality), 0);
  EXPECT_EQ(countOf("POST", test::kMerge), 0);
  EXPECT_FALSE(page->activeGeneration().has_value());
  EXPECT_TRUE(page->result().has_value());
  EXPECT_NE(find<QWidget>("video-creation-result"), nullptr);
}

TEST_F(VideoTemplateTest, ABlankPromptAndNoLinesSendOnlyTheTemplate) {
  ready();
  pick(QStringLiteral("tpl-glow"));
  test::hands::retype(promptEdit(), QStringLiteral("   "));
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  const Json body = lastJobBody();
  EXPECT_EQ(body["templateId"], "tpl-glow");
  EXPECT_FALSE(body.contains("templatePrompt")) << body.dump();
  EXPECT_FALSE(body.contains("templateText")) << body.dump();
}

TEST_F(VideoTemplateTest, AModelWithoutAudioSendsNoAudioChoice) {
  // The product model without its audio switch.
  StandInJson& model = media().videoModels[0];
  StandInJson kept = StandInJson::array();
  for (const StandInJson& parameter : model["parameters"]) {
    if (parameter.value("name", std::string()) != "generate_audio") kept.push_back(parameter);
  }
  model["parameters"] = kept;
  ready();
  ASSERT_FALSE(page->selectedVideoModel()->supportsAudioGeneration);
  pick(QStringLiteral("tpl-spin"));
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  const Json body = lastJobBody();
  EXPECT_EQ(body["templateId"], "tpl-spin");
  EXPECT_FALSE(body["params"].contains("generate_audio")) << body.dump();
}

TEST_F(VideoTemplateTest, ATooWideLineIsMarkedAndBlocksGeneration) {
  ready();
  pick(QStringLiteral("tpl-glow"));
  type(lineEdit("tpl-glow", 1), QStringLiteral("光").repeated(13));
  auto* error = find<QLabel>("effect-text-tpl-glow-1-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Use up to 12 wide or 20 Latin characters per line.");
  EXPECT_FALSE(generateButton()->isEnabled());
  // 21 Latin letters: the input takes 20.
  type(lineEdit("tpl-glow", 0), QString(21, QLatin1Char('a')));
  EXPECT_EQ(lineEdit("tpl-glow", 0)->text().size(), 20);
  test::hands::retype(lineEdit("tpl-glow", 1), QStringLiteral("光").repeated(12));
  EXPECT_FALSE(error->isVisible());
  EXPECT_TRUE(generateButton()->isEnabled());
}

TEST_F(VideoTemplateTest, LineLimitsZeroAndSix) {
  video().templates[0].textLineLimit = 6;
  ready();
  pick(QStringLiteral("tpl-glow"));
  for (int i = 0; i < 6; ++i) EXPECT_NE(lineEdit("tpl-glow", i), nullptr) << i;
  EXPECT_EQ(lineEdit("tpl-glow", 6), nullptr);
  pick(QStringLiteral("tpl-spin"));
  EXPECT_EQ(lineEdit("tpl-spin", 0), nullptr);
  EXPECT_EQ(find<QLabel>("video-creation-template-lines-hint"), nullptr);
}

TEST_F(VideoTemplateTest, ChoosingTheSameTemplateAgainKeepsThePromptEditButEmptiesTheLines) {
  ready();
  pick(QStringLiteral("tpl-glow"));
  test::hands::retype(promptEdit(), QStringLiteral("My sweep"));
  type(lineEdit("tpl-glow", 0), QStringLiteral("Glow"));
  chooseTemplate(QStringLiteral("tpl-glow"));
  EXPECT_EQ(page->effectPrompt(), QStringLiteral("My sweep"));
  EXPECT_TRUE(page->effectTextLines().isEmpty());
  EXPECT_FALSE(page->generateAudio());
  ASSERT_NE(promptEdit(), nullptr);
  EXPECT_EQ(promptEdit()->toPlainText(), "My sweep");
  // Another template forgets the edit.
  pick(QStringLiteral("tpl-spin"));
  EXPECT_EQ(page->effectPrompt(), std::nullopt);
  EXPECT_EQ(promptEdit()->toPlainText(), "The product turns once on a turntable.");
  // Custom production leaves template mode.
  chooseTemplate(QString());
  EXPECT_FALSE(page->selectedEffectTemplate().has_value());
  EXPECT_EQ(promptEdit(), nullptr);
}

TEST_F(VideoTemplateTest, PlayEffectSampleOpensThePreviewOutside) {
  ready();
  pick(QStringLiteral("tpl-glow"));
  auto* play = find<QPushButton>("video-creation-template-sample");
  ASSERT_NE(play, nullptr);
  test::hands::press(play);
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_TRUE(launcher.opened.first().path().endsWith("/images/solid/480x270-f59e0b.png"));
  pick(QStringLiteral("tpl-spin"));
  EXPECT_EQ(find<QPushButton>("video-creation-template-sample"), nullptr);
}

TEST_F(VideoTemplateTest, AListFailureShowsRetryAndLeavesThePageError) {
  server().replySequence("GET", QString::fromLatin1(kTemplates),
                         {StandInReply::error(500, QStringLiteral("server_error")),
                          StandInReply::json({{"templates", StandInJson::array({{{"id", "tpl-new"}, {"name", "fresh"}}})}})});
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->effectTemplatesFailed() && !page->effectTemplatesLoading(); }));
  auto* failed = find<QLabel>("video-creation-templates-failed-text");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text(), "Could not load video templates.");
  EXPECT_EQ(page->error(), std::nullopt);
  EXPECT_EQ(errorText(), "(none)");
  auto* retry = find<QPushButton>("video-creation-templates-failed-retry");
  ASSERT_NE(retry, nullptr);
  test::hands::press(retry);
  ASSERT_TRUE(test::waitUntil([&] { return page->effectTemplates().size() == 1 && !page->effectTemplatesLoading(); }));
  EXPECT_FALSE(page->effectTemplatesFailed());
  EXPECT_EQ(find<QLabel>("video-creation-templates-failed-text"), nullptr);
  EXPECT_NE(find<QWidget>("video-creation-template-select"), nullptr);
}

TEST_F(VideoTemplateTest, AnEmptyListSaysSo) {
  video().templates.clear();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", kTemplates) == 1 && !page->effectTemplatesLoading(); }));
  auto* status = find<QLabel>("video-creation-templates-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "No templates available.");
}

TEST_F(VideoTemplateTest, CustomProductionAnalysesAPhotoChosenInTemplateMode) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return !page->effectTemplates().isEmpty(); }));
  chooseTemplate(QStringLiteral("tpl-spin"));
  const QString path = folder.filePath(QStringLiteral("Lamp.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(test::pngBytes());
  file.close();
  dialogs.pickNext(path);
  test::hands::press(find<QPushButton>("video-creation-choose-image"));
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage().has_value() && !page->isAnalyzing(); }));
  // Template mode: no analysis, and generation needs none.
  EXPECT_FALSE(page->briefResult().has_value());
  EXPECT_TRUE(generateButton()->isEnabled());
  chooseTemplate(QString());
  ASSERT_TRUE(test::waitUntil([&] { return page->briefResult().has_value() && !page->isAnalyzing(); }));
}

}  // namespace
}  // namespace vorlix
