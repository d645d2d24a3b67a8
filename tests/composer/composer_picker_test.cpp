/*
 * Checks the model picker from its text rules up to its place in the chat page. The first tests
 * call the plain functions for shortening, provider styles and category names. The ModelPickerTest
 * cases put a single pill on a bare page, with callbacks that record the chosen ids and answer
 * refreshes from fixture fields, so a test sets those fields before it triggers a reload. The last
 * group uses the pill of a full page and follows a choice, a narrow window and a language switch
 * through it.
 */
#include <QLabel>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "app/core/widgets/history_controls.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/refresh_shortcut.h"
#include "tests/composer/composer_fixture.h"

namespace vorlix {
namespace {

namespace drive = test::drive;
using test::pumpEvents;
using test::waitUntil;

// The id serves as the label too, so a test that needs another label sets it afterwards.
ChatModelInfo model(const QString& id, const QString& provider, const QString& category = QStringLiteral("general")) {
  ChatModelInfo m;
  m.id = id;
  m.label = id;
  m.provider = provider;
  m.category = category;
  return m;
}

// ---- the text rules and the logo table ----------------------------------------------------

TEST(ModelPickerRules, MiddleEllipsisKeepsNoSeparatorBesideTheEllipsis) {
  const QString label = QStringLiteral("anthropic-claude-sonnet-4.5x");  // 28 characters
  const QString thirty = QStringLiteral("provider_model-name.v2 preview");
  ASSERT_EQ(thirty.size(), 30);
  // Each text has a separator at one of the cuts. Cut to 24 as 12 + 1 + 11, the second would end
  // in ".v2 preview"; cut to 12 as 6 + 1 + 5, the first would end in "-4.5x". The separator has to
  // go, which is why the result may be shorter than the maximum.
  for (const QString& text : {label, thirty}) {
    for (int max : {24, 12}) {
      const QString shortened = middleEllipsize(text, max);
      EXPECT_LE(shortened.size(), max) << text.toStdString();
      const qsizetype at = shortened.indexOf(QString::fromUtf16(u"…"));
      // The ellipsis needs a character on both sides, or the two index reads below would leave the
      // string. Hence ASSERT and not EXPECT.
      ASSERT_GT(at, 0) << shortened.toStdString();
      ASSERT_LT(at, shortened.size() - 1);
      for (QChar beside : {shortened[at - 1], shortened[at + 1]}) {
        EXPECT_FALSE(beside == QLatin1Char('-') || beside == QLatin1Char('_') || beside == QLatin1Char('.') ||
                     beside.isSpace())
            << shortened.toStdString();
      }
    }
  }
  // Without separators the full maximum is used: 12 characters, the ellipsis and 11 more make 24.
  // The odd character goes to the front part.
  EXPECT_EQ(middleEllipsize(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"), 24),
            QString::fromUtf16(u"abcdefghijkl…tuvwxyz0123"));
  // The same split for 12: 6 in front, the ellipsis, 5 behind.
  EXPECT_EQ(middleEllipsize(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"), 12), QString::fromUtf16(u"abcdef…z0123"));
  // Exactly the maximum, or a maximum under 4, stays as it is (trimmed).
  EXPECT_EQ(middleEllipsize(QStringLiteral(" abcdefghijkl "), 12), QStringLiteral("abcdefghijkl"));
  // The result can thus be longer than the maximum: twelve characters stay twelve for a maximum of
  // 3.
  EXPECT_EQ(middleEllipsize(QStringLiteral("abcdefghijkl"), 3), QStringLiteral("abcdefghijkl"));
}

TEST(ModelPickerRules, ProviderKeysAreTrimmedAndLowerCased) {
  // Blanks and capitals around the key must not matter, or this would get the style of an unknown
  // provider.
  const ProviderLogoStyle openai = providerLogo(QStringLiteral(" OpenAI "));
  EXPECT_EQ(openai.displayName, QStringLiteral("OpenAI"));
  EXPECT_EQ(openai.badgeText, QStringLiteral("AI"));
  EXPECT_EQ(openai.iconName, QStringLiteral("openai"));
  // The expected badge has two characters, an A and one backslash.
  EXPECT_EQ(providerLogo(QStringLiteral("anthropic")).badgeText, QStringLiteral("A\\"));
  const ProviderLogoStyle zai = providerLogo(QStringLiteral("zai"));
  EXPECT_EQ(zai.badgeText, QStringLiteral("ZAI"));
  // A style may lack an icon name. Such a provider is drawn with its badge text, as the logo test
  // further down shows.
  EXPECT_FALSE(zai.iconName);
  const ProviderLogoStyle stability = providerLogo(QStringLiteral("stability"));
  // The border is optional, so it is asserted before the next line reads through it.
  ASSERT_TRUE(stability.border);
  EXPECT_EQ(stability.border->name(), QStringLiteral("#dbeafe"));
  // A provider outside the table still gets a full style: a bullet, a neutral name and a grey
  // background.
  const ProviderLogoStyle unknown = providerLogo(QStringLiteral("acme"));
  EXPECT_EQ(unknown.badgeText, QString::fromUtf16(u"•"));
  EXPECT_EQ(unknown.displayName, QStringLiteral("Model"));
  EXPECT_EQ(unknown.background.name(), QStringLiteral("#e5e7eb"));
  // The address is base, icon name and ".svg" joined as they are, so the base brings its own
  // closing slash.
  EXPECT_EQ(providerIconUrl(QStringLiteral("openai"), QStringLiteral("http://h/icons/")),
            QStringLiteral("http://h/icons/openai.svg"));
  EXPECT_TRUE(providerIconUrl(QStringLiteral("openai")).startsWith(QLatin1String("https://")));
}

TEST(ModelPickerRules, CategoryLabels) {
  EXPECT_EQ(modelCategoryLabel(englishStrings, QStringLiteral("coding")), QStringLiteral("Coding"));
  EXPECT_EQ(modelCategoryLabel(englishStrings, QStringLiteral("embedding")), QStringLiteral("Embedding"));
  // A category without a label of its own reads as the general one, in either language.
  EXPECT_EQ(modelCategoryLabel(englishStrings, QStringLiteral("robotics")), QStringLiteral("General"));
  EXPECT_EQ(modelCategoryLabel(chineseStrings, QStringLiteral("robotics")), QString::fromUtf16(u"通用"));
  EXPECT_EQ(modelCategoryLabel(chineseStrings, QStringLiteral("video")), QString::fromUtf16(u"视频"));
}

// ---- the pill and its sheet ---------------------------------------------------------------

class ModelPickerTest : public test::ComposerTest {
 protected:
  // A pill in the window's navigator page, with the given inputs.
  ModelPicker* pill(ModelPickerInputs inputs) {
    // The pill gets a bare page, so that nothing but the given inputs decides what it shows.
    host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    auto* picker = new ModelPicker(
        ProviderLogoSource{iconBase(), cache.get()},
        [this]() -> QCoro::Task<QList<ChatModelInfo>> {
          ++refreshes;
          // The values come in as parameters because a coroutine keeps copies of those in its
          // frame, while the captures of this temporary lambda would be gone after the call. They
          // are read from the fixture at each refresh, so a test can change them between two
          // reloads.
          return [](QList<ChatModelInfo> next, bool fail) -> QCoro::Task<QList<ChatModelInfo>> {
            // Thrown inside the coroutine, so the error travels in the task and reaches whoever
            // awaits it, not the caller of the callback.
            if (fail) throw std::runtime_error("models_unavailable");
            co_return next;
          }(refreshed, failRefresh);
        },
        [this](const QString& id) { selected << id; }, host);
    picker->setInputs(std::move(inputs));
    // The alignment keeps the pill at its own size; without it the layout would stretch it over
    // the page's width.
    layout->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    navigator->pushRoute(host);
    pumpEvents(20);
    return picker;
  }
  ModelPickerSheet* openSheet(ModelPicker* picker) {
    click(picker);
    // Callers assert that the result isn't null before they use it.
    return shown<ModelPickerSheet>();
  }
  ProviderGlyph* glyphOf(QWidget* w) const { return w->findChild<ProviderGlyph*>(); }

  QWidget* host = nullptr;
  int refreshes = 0;
  bool failRefresh = false;
  // The list the next successful refresh returns. It is empty until a test fills it.
  QList<ChatModelInfo> refreshed;
  QStringList selected;
};

TEST_F(ModelPickerTest, AnIdNotInTheListReadsDefaultModelAndTheSheetShowsNoCheck) {
  ModelPickerInputs inputs;
  inputs.models = {model(QStringLiteral("gpt-4o"), QStringLiteral("openai")),
                   model(QStringLiteral("claude"), QStringLiteral("anthropic"), QStringLiteral("coding"))};
  // Matches neither model, like a stored choice that the list no longer offers.
  inputs.selectedId = QStringLiteral("gone");
  ModelPicker* picker = pill(inputs);
  EXPECT_EQ(picker->label()->text(), QStringLiteral("Default model"));
  EXPECT_EQ(picker->accessibleName(), QStringLiteral("Model"));
  ModelPickerSheet* sheet = openSheet(picker);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->rows().size(), 2);
  for (ModelSheetRow* row : sheet->rows()) {
    EXPECT_FALSE(row->isSelected());
    EXPECT_TRUE(row->check()->text().isEmpty());
    EXPECT_GE(row->height(), 48);
  }
  // Grouped: "general" first, then "coding", under their headings.
  EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("chat-page-model-category-general")), nullptr);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("chat-page-model-category-coding"))->text(), QStringLiteral("Coding"));
  // An upper bound only: the panel may be narrower than 320, but not wider.
  EXPECT_LE(sheet->window()->findChild<DesktopModalPanel*>()->width(), 320);
}

TEST_F(ModelPickerTest, LongLabelsShortenToTwentyFourOrTwelveWhenCompact) {
  ChatModelInfo m = model(QStringLiteral("long"), QStringLiteral("openai"));
  // Thirty characters, so it is too long for both limits, and the two modes give different texts.
  m.label = QStringLiteral("provider_model-name.v2 preview");
  ModelPickerInputs inputs;
  inputs.models = {m};
  inputs.selectedId = m.id;
  ModelPicker* picker = pill(inputs);
  EXPECT_EQ(picker->label()->text(), middleEllipsize(m.label, 24));
  EXPECT_LE(picker->label()->text().size(), 24);
  // pill() took its own copy of the inputs, so this one can be changed and handed over again. Only
  // the compact flag differs between the two checks.
  inputs.compact = true;
  picker->setInputs(inputs);
  EXPECT_EQ(picker->label()->text(), middleEllipsize(m.label, 12));
  EXPECT_LE(picker->label()->width(), ModelPicker::kCompactLabelWidth);
}

TEST_F(ModelPickerTest, WhileLoadingThePillSpinsAndDoesNotOpen) {
  ModelPickerInputs inputs;
  inputs.loading = true;
  ModelPicker* picker = pill(inputs);
  EXPECT_EQ(picker->label()->text(), QStringLiteral("Loading models..."));
  EXPECT_TRUE(picker->findChild<ProgressSpinner*>()->isVisible());
  click(picker);
  // Gives a sheet time to appear. Without the pause the check for none could pass just because it
  // came too early.
  pumpEvents(30);
  EXPECT_TRUE(window->findChildren<ModelPickerSheet*>().isEmpty());
}

TEST_F(ModelPickerTest, ARowClosesTheSheetAndSelectsAnUnavailableRowCannotBeChosen) {
  ChatModelInfo retired = model(QStringLiteral("retired"), QStringLiteral("openai"));
  retired.unavailable = true;
  ModelPickerInputs inputs;
  inputs.models = {model(QStringLiteral("a"), QStringLiteral("openai")), retired};
  inputs.selectedId = QStringLiteral("a");
  ModelPicker* picker = pill(inputs);
  ModelPickerSheet* sheet = openSheet(picker);
  ASSERT_NE(sheet, nullptr);
  // The rows follow the order of the models here, so index 1 is the retired one.
  ModelSheetRow* unavailable = sheet->rows()[1];
  EXPECT_EQ(unavailable->label()->text(), QStringLiteral("retired · Unavailable"));
  EXPECT_FALSE(unavailable->isEnabled());
  // A click on the disabled row must do nothing at all: no id is recorded and the sheet stays
  // open.
  click(unavailable);
  EXPECT_TRUE(selected.isEmpty());
  EXPECT_TRUE(sheet->isVisible());
  ModelSheetRow* first = sheet->rows()[0];
  EXPECT_TRUE(first->isSelected());
  EXPECT_FALSE(first->check()->text().isEmpty());
  // This row is the current choice already. Pressing it still reports its id and closes the sheet.
  click(first);
  EXPECT_EQ(selected, QStringList{QStringLiteral("a")});
  ASSERT_TRUE(waitUntil([&] { return window->findChildren<ModelPickerSheet*>().isEmpty(); }));
}

TEST_F(ModelPickerTest, F5ReloadsTheSheetsModelsAndAFailureLeavesThemAsTheyWere) {
  ModelPickerInputs inputs;
  inputs.models = {model(QStringLiteral("a"), QStringLiteral("openai"))};
  ModelPicker* picker = pill(inputs);
  ModelPickerSheet* sheet = openSheet(picker);
  ASSERT_NE(sheet, nullptr);
  // Has to be set before the key press, as the refresh callback reads it when it is called.
  refreshed = {model(QStringLiteral("a"), QStringLiteral("openai")), model(QStringLiteral("b"), QStringLiteral("qwen"))};
  test::drive::key(Qt::Key_F5);
  // Waits for the end of the refresh as well as for the rows, so that the second F5 doesn't fall
  // into a running one.
  ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 2 && !sheet->refreshShortcut()->isRefreshing(); }));
  EXPECT_EQ(refreshes, 1);
  failRefresh = true;
  test::drive::key(Qt::Key_F5);
  // The counter is part of the condition because the flag alone may still be false right after the
  // key press, and the wait would end before the second refresh began.
  ASSERT_TRUE(waitUntil([&] { return refreshes == 2 && !sheet->refreshShortcut()->isRefreshing(); }));
  EXPECT_EQ(sheet->rows().size(), 2);
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(ModelPickerTest, LogosLoadFromTheIconSourceAndFallBackToTheBadge) {
  ModelPickerInputs inputs;
  inputs.models = {model(QStringLiteral("o"), QStringLiteral(" OpenAI ")), model(QStringLiteral("z"), QStringLiteral("zai")),
                   model(QStringLiteral("b"), QStringLiteral("bedrock"))};
  inputs.selectedId = QStringLiteral("o");
  ModelPicker* picker = pill(inputs);
  ProviderGlyph* pillGlyph = glyphOf(picker);
  ASSERT_NE(pillGlyph, nullptr);
  EXPECT_EQ(pillGlyph->accessibleName(), QStringLiteral("OpenAI logo"));
  ASSERT_TRUE(waitUntil([&] { return pillGlyph->state() == ProviderGlyph::State::logo; }));

  ModelPickerSheet* sheet = openSheet(picker);
  ASSERT_NE(sheet, nullptr);
  const QList<ModelSheetRow*> rows = sheet->rows();
  ASSERT_EQ(rows.size(), 3);
  ProviderGlyph* zai = glyphOf(rows[1]);
  ProviderGlyph* bedrock = glyphOf(rows[2]);
  // No icon name: the badge at once, without asking the icon source.
  EXPECT_EQ(zai->state(), ProviderGlyph::State::badge);
  EXPECT_EQ(zai->style().badgeText, QStringLiteral("ZAI"));
  // This one may get to its badge later, so it is waited for, while the state of the row before
  // had to be right at once.
  ASSERT_TRUE(waitUntil([&] { return bedrock->state() == ProviderGlyph::State::badge; }));
  // The badge alone doesn't prove that no icon was asked for, so the server's log is searched for
  // the path.
  int zaiRequests = 0;
  for (const test::StandInRequest& r : env.platform.server().requests()) {
    if (r.path.startsWith(QLatin1String("/icons/zai"))) ++zaiRequests;
  }
  EXPECT_EQ(zaiRequests, 0);
}

TEST_F(ModelPickerTest, InADarkThemeALoadedLogoIsWhite) {
  // Declared before the host, so it is destroyed after the host and the glyph in it, which draw
  // with this theme.
  ThemeController dark{Brightness::dark, 0};
  QWidget darkHost;
  // Provided before the glyph is created, so that the glyph finds the dark theme from the start.
  dark.provide(&darkHost);
  darkHost.resize(60, 60);
  auto* glyph = new ProviderGlyph(model(QStringLiteral("o"), QStringLiteral("openai")), 26,
                                  ProviderLogoSource{iconBase(), cache.get()}, &darkHost);
  darkHost.show();
  ASSERT_TRUE(waitUntil([&] { return glyph->state() == ProviderGlyph::State::logo; }));
  const QImage image = glyph->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Skips the background and the soft edges of the drawing, where partly transparent pixels
      // say little about the logo's colour.
      if (c.alpha() < 250) continue;
      ++opaque;
      EXPECT_GE(c.red(), 250);
      EXPECT_GE(c.green(), 250);
      EXPECT_GE(c.blue(), 250);
    }
  }
  // If nothing had been drawn, the loop would have skipped each pixel and passed. This makes sure
  // that there was something to check.
  EXPECT_GT(opaque, 50);
}

// ---- on the page --------------------------------------------------------------------------

using ComposerPageTest = test::ComposerTest;

TEST_F(ComposerPageTest, ThePagesPillShowsItsModelAndPicksFromTheSheet) {
  ChatPage* page = readyPage();
  ModelPicker* picker = page->composer()->modelPicker();
  ASSERT_TRUE(picker->isVisible());
  // The id is optional. Without one, the lookup on the next line would have no model to read a
  // label from.
  ASSERT_TRUE(page->selectedModelId());
  EXPECT_EQ(picker->label()->text(), middleEllipsize(page->modelForId(page->selectedModelId())->label, 24));
  // The row order: image, translate, (models and tasks), the pill, the send shortcut.
  QWidget* row = page->composer()->quickActions();
  QList<QWidget*> order;
  for (int i = 0; i < row->layout()->count(); ++i) {
    // Spacers and nested layouts give a null widget and are left out, so the indexes below count
    // widgets. A hidden widget still counts, as it keeps its place in the layout.
    if (QWidget* w = row->layout()->itemAt(i)->widget()) order << w;
  }
  ASSERT_GE(order.size(), 5);
  EXPECT_EQ(order[0], page->composer()->quickImageButton());
  EXPECT_EQ(order[1], page->composer()->quickTranslateButton());
  EXPECT_EQ(order[2], page->composer()->modelsAndTasksButton());
  EXPECT_EQ(order[3], picker);
  EXPECT_EQ(order[4], static_cast<QWidget*>(page->composer()->sendPreference()));

  click(picker);
  ModelPickerSheet* sheet = shown<ModelPickerSheet>();
  ASSERT_NE(sheet, nullptr);
  ModelSheetRow* other = nullptr;
  for (ModelSheetRow* r : sheet->rows()) {
    // The loop goes on after a match, so the last suitable row wins. Image models are passed over
    // to keep this a plain change of chat model.
    if (!r->isSelected() && r->isEnabled() && !r->model().isImageGenerationModel()) other = r;
  }
  ASSERT_NE(other, nullptr);
  // Copied before the click, because the choice closes the sheet and the row may go with it.
  const QString id = other->model().id;
  const QString label = other->model().label;
  click(other);
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == id; }));
  EXPECT_EQ(picker->label()->text(), middleEllipsize(label, 24));
}

TEST_F(ComposerPageTest, ANarrowRowMakesThePillCompact) {
  ChatPage* page = readyPage();
  // Shows that the starting width isn't compact yet, so the change below comes from the resize.
  EXPECT_FALSE(page->composer()->modelPicker()->inputs().compact);
  window->resize(420, 640);
  ASSERT_TRUE(waitUntil([&] { return page->composer()->modelPicker()->inputs().compact; }));
}

// The sheet opens beside the pill and stays beside it when a live language switch relabels the
// row and moves the pill, as it would be placed when opened in that language.
TEST_F(ComposerPageTest, TheModelSheetStaysBesideThePillOverALanguageSwitch) {
  ChatPage* page = readyPage();
  ModelPicker* picker = page->composer()->modelPicker();
  click(picker);
  ModelPickerSheet* sheet = shown<ModelPickerSheet>();
  ASSERT_NE(sheet, nullptr);
  drive::comeToRest(window.get());
  // Global positions, since the pill and the sheet have different parents.
  auto left = [](QWidget* w) { return w->mapToGlobal(QPoint(0, 0)).x(); };
  // The sheet is only the content. The climb ends at the outermost box below the barrier, which is
  // the part that gets placed beside the pill.
  QWidget* box = sheet;
  while (box->parentWidget() && box->parentWidget()->objectName() != QStringLiteral("dialog-barrier")) box = box->parentWidget();
  const int pillBefore = left(picker);
  // The distance has to survive, not the position. If the pill moves 30 pixels to the left, the
  // box must move 30 to the left as well.
  const int offset = left(box) - pillBefore;
  stringsScope->setStrings(chineseStrings);
  // If the pill stayed where it was, an unmoved box would pass too and the test would prove
  // nothing, so a real move is required first.
  ASSERT_TRUE(waitUntil([&] { return left(picker) != pillBefore; })) << "the row kept its width in Chinese";
  drive::comeToRest(window.get());
  EXPECT_EQ(left(box) - left(picker), offset);
}

}  // namespace
}  // namespace vorlix
