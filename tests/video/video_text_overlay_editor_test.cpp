// The text overlay editor as a person uses it, in the app modal.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_text_overlay_editor.h"
#include "app/platform/navigator.h"
#include "tests/support/test_helpers.h"
#include "tests/video/video_fixture.h"

namespace vorlix {
namespace {

struct Outcome {
  bool done = false;
  std::optional<VideoTextOverlayDraft> draft;
};

QCoro::Task<void> runEditor(QWidget* context, VideoTextOverlayDraft draft, QList<VideoTextOverlaySuggestion> suggestions,
                            QString language, std::shared_ptr<Outcome> outcome) {
  outcome->draft = co_await video::openVideoTextOverlayEditor(context, std::move(draft), std::move(suggestions),
                                                              std::move(language));
  outcome->done = true;
}

class VideoTextOverlayEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { theme.install(qApp); }
  void TearDown() override {
    window.reset();
    theme.uninstall();
  }

  VideoTextOverlayEditor* open(const VideoTextOverlayDraft& draft, QList<VideoTextOverlaySuggestion> suggestions = {},
                               const AppStrings& table = englishStrings, const QString& language = QStringLiteral("en")) {
    window = std::make_unique<QWidget>();
    window->resize(1000, 900);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    auto* home = new QWidget;
    navigator->pushRoute(home);
    layout->addWidget(navigator);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    outcome = std::make_shared<Outcome>();
    launch(runEditor(home, draft, std::move(suggestions), language, outcome), QStringLiteral("[test]"));
    VideoTextOverlayEditor* editor = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
      editor = window->findChild<VideoTextOverlayEditor*>();
      return editor && editor->isVisible();
    }));
    return editor;
  }
  template <typename T>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  void choose(const char* field, const QString& label) {
    auto* select = find<ModalSelectField>(field);
    ASSERT_NE(select, nullptr) << field;
    EXPECT_EQ(select->modalKey(), "video-creation-selection-modal");
    test::hands::choose(select, label, false);
  }
  void typeInto(const char* name, const QString& value) {
    auto* edit = find<QLineEdit>(name);
    ASSERT_NE(edit, nullptr) << name;
    test::hands::retype(edit, value);
  }
  VideoTextOverlayDraft saved() {
    test::hands::press(find<QPushButton>("video-creation-overlay-save"));
    EXPECT_TRUE(test::waitUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->draft.has_value());
    return outcome->draft.value_or(VideoTextOverlayDraft());
  }

  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  std::shared_ptr<Outcome> outcome;
};

VideoTextOverlayDraft endCard() {
  return {true, QStringLiteral("Desk Lamp\nWebsite / phone"), videoTextOverlayPreset(QStringLiteral("endcard"))};
}

TEST_F(VideoTextOverlayEditorTest, ColoursAreCheckedOnSave) {
  open(endCard());
  typeInto("video-creation-overlay-text-color", QStringLiteral(" #0f766e "));
  typeInto("video-creation-overlay-outline-color", QStringLiteral("#FFF"));
  const VideoTextOverlayDraft draft = saved();
  EXPECT_EQ(draft.style.color, "#0F766E");
  EXPECT_EQ(draft.style.outlineColor, "#111827");  // the previous one
  EXPECT_EQ(draft.text, "Desk Lamp\nWebsite / phone");
  EXPECT_TRUE(draft.enabled);
}

TEST_F(VideoTextOverlayEditorTest, BackgroundOffSavesNoBoxAndOnShowsTheDefault) {
  open(endCard());
  typeInto("video-creation-overlay-background-color", QStringLiteral("#222222"));
  test::hands::tick(find<QCheckBox>("video-creation-overlay-background-switch"));
  EXPECT_FALSE(find<QLineEdit>("video-creation-overlay-background-color")->isVisible());
  EXPECT_EQ(saved().style.backgroundColor, std::nullopt);

  VideoTextOverlayDraft clean{false, QString(), videoTextOverlayPreset(QStringLiteral("clean"))};
  open(clean);
  EXPECT_FALSE(find<QCheckBox>("video-creation-overlay-background-switch")->isChecked());
  EXPECT_FALSE(find<QLineEdit>("video-creation-overlay-background-color")->isVisible());
  test::hands::tick(find<QCheckBox>("video-creation-overlay-background-switch"));
  EXPECT_TRUE(find<QLineEdit>("video-creation-overlay-background-color")->isVisible());
  EXPECT_EQ(find<QLineEdit>("video-creation-overlay-background-color")->text(), "#111827");
}

TEST_F(VideoTextOverlayEditorTest, ABadgePresetKeepsATypedOutline) {
  open(endCard());
  typeInto("video-creation-overlay-outline-color", QStringLiteral("#abcdef"));
  choose("video-creation-overlay-font", QStringLiteral("Serif"));
  choose("video-creation-overlay-preset", QStringLiteral("Badge"));
  const VideoTextOverlayDraft draft = saved();
  EXPECT_EQ(draft.style.preset, "badge");
  EXPECT_EQ(draft.style.fontSize, 48);
  EXPECT_EQ(draft.style.align, "left");
  EXPECT_EQ(draft.style.animation, "pop");
  EXPECT_EQ(draft.style.backgroundColor, "#0F766E");
  EXPECT_EQ(draft.style.outlineColor, "#ABCDEF");
  EXPECT_EQ(draft.style.fontFamily, "serif");
}

TEST_F(VideoTextOverlayEditorTest, TheCleanPresetHidesTheBackground) {
  open(endCard());
  choose("video-creation-overlay-preset", QStringLiteral("Clean"));
  EXPECT_FALSE(find<QCheckBox>("video-creation-overlay-background-switch")->isChecked());
  EXPECT_FALSE(find<QLineEdit>("video-creation-overlay-background-color")->isVisible());
  choose("video-creation-overlay-size", QStringLiteral("84 px"));
  choose("video-creation-overlay-position", QStringLiteral("Bottom (subtitle conflict)"));
  const VideoTextOverlayDraft draft = saved();
  EXPECT_EQ(draft.style.backgroundColor, std::nullopt);
  EXPECT_EQ(draft.style.fontSize, 84);
  EXPECT_EQ(draft.style.position, "bottom");
}

TEST_F(VideoTextOverlayEditorTest, CloseReturnsNothing) {
  for (const char* button : {"video-creation-overlay-close", "video-creation-overlay-header-close"}) {
    SCOPED_TRACE(button);
    open(endCard());
    typeInto("video-creation-overlay-text-color", QStringLiteral("#000000"));
    test::hands::press(window->findChild<QAbstractButton*>(QString::fromLatin1(button)));
    ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->draft.has_value());
  }
}

TEST_F(VideoTextOverlayEditorTest, ASuggestionChipFillsEverything) {
  const QList<VideoTextOverlaySuggestion> suggestions = recommendedVideoTextOverlaySuggestions(
      QStringLiteral("zh"), QStringLiteral("A very long product name for the chip width test"), QString(),
      {QStringLiteral("Line")})[0];
  ASSERT_EQ(suggestions.size(), 2);
  VideoTextOverlayDraft off{false, QString(), videoTextOverlayPreset(QStringLiteral("clean"))};
  open(off, suggestions, chineseStrings, QStringLiteral("zh-CN"));
  auto* chip = find<QToolButton>("video-creation-overlay-suggestion-0");
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->toolTip().startsWith(QStringLiteral("转化卡片 · ")));
  EXPECT_TRUE(chip->toolTip().contains(QStringLiteral(" / 官网 / 电话咨询")));
  EXPECT_LE(chip->fontMetrics().horizontalAdvance(chip->text()), 190);
  test::hands::press(chip);
  EXPECT_TRUE(find<QCheckBox>("video-creation-overlay-enabled-switch")->isChecked());
  EXPECT_TRUE(find<QCheckBox>("video-creation-overlay-background-switch")->isChecked());
  EXPECT_EQ(find<QLineEdit>("video-creation-overlay-background-color")->text(), "#111827");
  EXPECT_EQ(find<QLineEdit>("video-creation-overlay-outline-color")->text(), "#111827");
  const VideoTextOverlayDraft draft = saved();
  EXPECT_TRUE(draft.enabled);
  EXPECT_EQ(draft.text, suggestions[0].text);
  EXPECT_EQ(draft.style, suggestions[0].style);
}

TEST_F(VideoTextOverlayEditorTest, TextIsCutAt80AndBlankSavesEmpty) {
  open(endCard());
  auto* text = find<QPlainTextEdit>("video-creation-overlay-text");
  test::hands::retype(text, QString(90, u'x'));
  EXPECT_EQ(text->toPlainText().size(), 80);
  EXPECT_EQ(find<QLabel>("video-creation-overlay-counter")->text(), "80/80");
  test::hands::retype(text, QStringLiteral("   "));
  EXPECT_EQ(saved().text, "");
}

TEST(VideoValidHexTest, Table) {
  EXPECT_EQ(video::validHex(QStringLiteral(" #0f766e "), QStringLiteral("#000000")), "#0F766E");
  EXPECT_EQ(video::validHex(QStringLiteral("#FFF"), QStringLiteral("#000000")), "#000000");
  EXPECT_EQ(video::validHex(QStringLiteral("red"), QStringLiteral("#123456")), "#123456");
  EXPECT_EQ(video::validHex(QStringLiteral("#12345G"), QStringLiteral("#123456")), "#123456");
}

}  // namespace
}  // namespace vorlix
