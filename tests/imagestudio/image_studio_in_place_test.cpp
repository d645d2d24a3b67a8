// The studio as a person uses it while things finish around them: typing survives uploads,
// analyses and batch progress; and the faults a person meets, one row each, through the window.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/features/image/image_batch.h"
#include "app/features/image/image_tiles.h"
#include "app/features/image/image_tool_controls.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/features/image/upload_media_type.h"
#include "tests/imagestudio/image_page_fixture.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

namespace drive = test::drive;
using test::StandInFault;
using test::StandInJson;
using test::StandInMediaJobCourse;

class ImageStudioInPlaceTest : public test::ImageStudioPageTest {
 protected:
  QPlainTextEdit* prompt() const { return find<QPlainTextEdit>(QStringLiteral("image-creation-prompt")); }

  // Clicks into the prompt at its end, as a person does before typing on.
  void clickIntoPrompt() {
    QPlainTextEdit* edit = prompt();
    ASSERT_NE(edit, nullptr);
    drive::scrollIntoView(edit);
    drive::click(edit->viewport(), QPoint(edit->viewport()->width() - 8, edit->viewport()->height() - 8));
    drive::key(Qt::Key_End, Qt::ControlModifier);
  }

  bool promptHasFocus() const { return drive::focused() == prompt(); }
};

TEST_F(ImageStudioInPlaceTest, TypingSurvivesAnUploadAnAnalysisAndABatchThenSpaceStaysInTheField) {
  open();
  tool("virtual_styling");
  Route* route = navigator->currentRoute();
  QPlainTextEdit* const field = prompt();
  ASSERT_NE(field, nullptr);

  // A slow upload of the first product photo; its verdict comes after a poll.
  server().injectFault("POST", QStringLiteral("/api/media/uploads"), StandInFault::delay(800, 1));
  nextPick = PickedReferenceImage{test::pngBytes(), QStringLiteral("bag.png"), QStringLiteral("image/png")};
  press(shown<QPushButton>(QStringLiteral("image-creation-choose-reference")));
  drive::waitUntil([&] { return page->state().uploadingReference; }, QStringLiteral("the upload to start"));
  clickIntoPrompt();
  drive::type(QStringLiteral("abc"), 15);
  drive::waitUntil([&] { return page->state().references.size() == 1; }, QStringLiteral("the upload to end"));
  drive::type(QStringLiteral("xyz"), 15);
  drive::waitUntil([&] { return !media().analyses.empty() && media().analyses.back().polls >= 2; },
                   QStringLiteral("the analysis verdict"));
  drive::type(QStringLiteral("123"), 15);
  EXPECT_EQ(field->toPlainText(), "abcxyz123");
  EXPECT_TRUE(promptHasFocus());

  // A batch: each look's progress redraws its card. The prompt is inert while it runs, as the
  // whole form is, and comes through it the same field with its text; typing goes on after.
  StandInMediaJobCourse slow;
  slow.runningPolls = 6;
  media().nextJobCourses = {slow, slow, slow, slow};
  const void* gallery = page->state().galleryArtifacts.constData();
  press(shown<QPushButton>(QStringLiteral("image-creation-generate")));
  drive::waitUntil([&] { return page->state().generating; }, QStringLiteral("the batch to start"));
  EXPECT_FALSE(field->isEnabled()) << "the prompt takes typing while the batch runs";
  settleRun(gallery);
  EXPECT_EQ(prompt(), field) << "the batch's progress made the field anew";
  EXPECT_EQ(field->toPlainText(), "abcxyz123");
  clickIntoPrompt();
  drive::type(QStringLiteral(" more"), 15);
  drive::type(QStringLiteral("!"));
  drive::key(Qt::Key_Space);
  test::pumpEvents(10);

  EXPECT_EQ(prompt(), field) << "the field was made anew";
  EXPECT_EQ(field->toPlainText(), "abcxyz123 more! ");
  EXPECT_EQ(page->state().prompt, "abcxyz123 more! ");
  EXPECT_TRUE(promptHasFocus());
  EXPECT_EQ(field->textCursor().position(), field->toPlainText().size());
  EXPECT_EQ(navigator->currentRoute(), route) << "Space pressed something else";
}

// The tool form is made once: while polls answer, the gallery is read again and choices are
// made in it, the field being typed into, the card being pressed and an open menu stay.
TEST_F(ImageStudioInPlaceTest, TheToolFormKeepsAFocusedFieldAPressedCardAndAnOpenMenuThroughPolls) {
  open();
  tool("brand_merch");
  QPointer<QLineEdit> name = shown<QLineEdit>(QStringLiteral("image-creation-merch-brand-name"));
  ASSERT_NE(name, nullptr);
  QPointer<ImageVisualOptionCard> mug = shown<ImageVisualOptionCard>(
      ImageCreationPageKeys::visualOption(QStringLiteral("brand-product"), QStringLiteral("ceramic_mug")));
  ASSERT_NE(mug, nullptr);
  // What a poll's answer does to the page: the gallery read again and the state announcing it.
  auto poll = [this] {
    launch(page->refreshGallery(), QStringLiteral("[test]"));
    page->state().notify();
  };
  test::RefreshStorm storm;
  storm.field = name;
  storm.refresh = poll;
  storm.mainArea = find<QScrollArea>(QStringLiteral("image-creation-scroll"));
  storm.button = [&]() -> QWidget* {
    if (mug) drive::scrollIntoView(mug);
    return mug.data();
  };
  storm.buttonLanded = [&] { return page->state().merchProductKeys.contains(QStringLiteral("ceramic_mug")); };
  const QStringList findings = test::runRefreshStorm(storm);
  EXPECT_TRUE(findings.isEmpty()) << findings.join(QStringLiteral("; ")).toStdString();
  test::pumpEvents(10);
  ASSERT_FALSE(mug.isNull()) << "the pressed card was made anew by its own choice";
  EXPECT_TRUE(mug->isVisible() && mug->isSelected());
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("image-creation-merch-brand-name")), name.data());
  EXPECT_EQ(page->state().merchBrandName, storm.text);
  EXPECT_NE(shown(QStringLiteral("image-creation-product-color-ceramic_mug")), nullptr) << "no colour for the mug";

  // An open menu of the styling form outlives the answers of an analysis poll.
  tool("virtual_styling");
  ModalSelectField* type = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (type = select(QStringLiteral("Product type"))) != nullptr; }));
  QPointer<ModalSelectField> guard(type);
  press(type->anchor());
  drive::waitUntil([&] { return guard && guard->isMenuOpen() && !guard->menuItems().isEmpty(); },
                   QStringLiteral("the product type menu"));
  QPointer<QWidget> menu = type->menu();
  const char* answers[] = {"checking", "unable_to_verify"};
  for (int i = 0; i < 20; ++i) {
    page->state().stylingModelAssessment = QString::fromLatin1(answers[i % 2]);
    poll();
    test::pumpEvents(3);
  }
  test::pumpEvents(10);
  ASSERT_FALSE(guard.isNull()) << "the select was made anew";
  EXPECT_TRUE(guard->isMenuOpen()) << "the open menu closed";
  EXPECT_EQ(guard->menu(), menu.data());
  QPointer<QAbstractButton> apparel;
  for (int i = 0; i < guard->options().size() && i < guard->menuItems().size(); ++i) {
    if (guard->options()[i].value.toString() == QLatin1String("apparel")) apparel = guard->menuItems()[i];
  }
  ASSERT_FALSE(apparel.isNull());
  press(apparel);
  drive::waitUntil([&] { return page->state().stylingProductCategory == QLatin1String("apparel"); },
                   QStringLiteral("the choice to land"));
  test::pumpEvents(10);
  EXPECT_EQ(select(QStringLiteral("Product type")), guard.data()) << "the choice made its own select anew";
  EXPECT_NE(select(QStringLiteral("Apparel type")), nullptr);
}

// One row per fault a person met; each drives the window and checks what it shows and sends.
class ImageStudioFaultTest : public ImageStudioInPlaceTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Brand merch with six products; every job's first poll answers 503, or its polls stall.
  void merchBatch(bool stall) {
    open();
    tool("brand_merch");
    service->setPollReceiveTimeoutMs(300);
    for (const char* product : {"baseball_cap", "mouse_pad", "ceramic_mug", "poster", "phone_case"}) {
      tap(ImageCreationPageKeys::visualOption(QStringLiteral("brand-product"), QString::fromLatin1(product)));
    }
    ASSERT_EQ(page->state().merchProductKeys.size(), 6);
    nextPick = PickedReferenceImage{test::pngBytes(), QStringLiteral("logo.png"), QStringLiteral("image/png")};
    upload();
    ASSERT_EQ(page->state().references.size(), 1);
    StandInMediaJobCourse course;
    course.runningPolls = 1;
    course.unavailablePolls = stall ? 0 : 1;
    for (int i = 0; i < 6; ++i) media().nextJobCourses.push_back(course);
    if (stall) server().injectFault("GET", QStringLiteral("/api/media/generations/{id}"), StandInFault::stall(6));
    bool sawReconnecting = false;
    const void* gallery = page->state().galleryArtifacts.constData();
    press(shown<QPushButton>(QStringLiteral("image-creation-generate")));
    const bool ended = test::waitUntil(
        [&] {
          for (const ImageBatchItem& item : page->state().batchItems) {
            if (find(QStringLiteral("image-creation-batch-reconnecting-") + item.id)) sawReconnecting = true;
          }
          return !page->state().generating && !page->state().batchItems.isEmpty();
        },
        20000);
    QStringList seen;
    for (const ImageBatchItem& item : page->state().batchItems) {
      seen << item.id + QLatin1Char('=') + item.status + QLatin1Char(' ') + item.error.value_or(QString());
    }
    ASSERT_TRUE(ended) << "the batch did not end: " << seen.join(QStringLiteral(", ")).toStdString() << " jobs "
                       << media().generations.size();
    settleRun(gallery);
    EXPECT_TRUE(sawReconnecting) << "no card said it was reconnecting";
    EXPECT_EQ(media().generations.size(), 6u) << "a job was paid for twice";
    for (const ImageBatchItem& item : page->state().batchItems) {
      EXPECT_EQ(item.status, "succeeded") << item.id.toStdString();
      auto* status = shown<QLabel>(QStringLiteral("image-creation-batch-status-") + item.id);
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->text(), "Completed");
    }
  }

  void refusedPick(QByteArray bytes, const char* name) {
    open();
    nextPick = PickedReferenceImage{bytes, QString::fromLatin1(name), QStringLiteral("image/png")};
    upload();
    EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);
    auto* card = shown(QStringLiteral("image-creation-error"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>()->text(), "Choose an image file.");
    EXPECT_TRUE(page->state().references.isEmpty());
  }

  void guidanceTakesDecimals() {
    open();
    tool("virtual_styling");
    ASSERT_TRUE(page->state().selectedModel.has_value());
    tap(QStringLiteral("image-creation-advanced-toggle"));
    QLineEdit* edit = nullptr;
    for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
      if (e->isVisible() && e->property("parameterName").toString() == QLatin1String("guidance")) edit = e;
    }
    ASSERT_NE(edit, nullptr);
    press(edit);
    drive::key(Qt::Key_A, Qt::ControlModifier);
    drive::type(QStringLiteral("7.5"));
    EXPECT_EQ(edit->text(), "7.5");
    EXPECT_EQ(page->state().parameters.value("guidance", 0.0), 7.5);
    drive::key(Qt::Key_A, Qt::ControlModifier);
    drive::type(QStringLiteral("7"));
    EXPECT_EQ(edit->text(), "7") << "the typed text was rewritten while typing";
    drive::key(Qt::Key_Tab);
    EXPECT_EQ(edit->text(), "7.0") << "the stored value shows once editing ends";
  }

  void inlineResultName() {
    const QString data = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(test::pngBytes().toBase64()) +
                         QString(1100, QLatin1Char('A'));
    EXPECT_EQ(studioImageFilename(data, std::nullopt), "vorlix-image.png");
    const QString long_ = QStringLiteral("/x/") + QString(400, QLatin1Char('n')) + QStringLiteral(".jpg");
    const QString cut = studioImageFilename(long_, std::nullopt);
    EXPECT_LE(cut.size(), 120);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".jpg")));
  }

  void hiddenListNote() {
    server().injectFault("GET", QStringLiteral("/api/content-reports"), StandInFault::httpError(503));
    loadHiddenFromServer = true;
    open();
    press(prompt());
    drive::type(QStringLiteral("a lamp"));
    pressGenerate();
    ASSERT_FALSE(page->state().results.isEmpty());
    ASSERT_NE(shown(QStringLiteral("image-creation-hidden-pending")), nullptr) << "the held-back results said nothing";
    server().clearFaults();
    press(shown<QPushButton>(QStringLiteral("image-creation-hidden-retry")));
    drive::waitUntil([&] { return find(QStringLiteral("image-creation-hidden-pending")) == nullptr; },
                     QStringLiteral("the note to go once the list loads"));
    EXPECT_NE(shown(QStringLiteral("image-creation-result-grid")), nullptr);
  }

  void chipsDrawnChecked() {
    open();
    tool("icon_maker");
    auto* chosen = shown<QPushButton>(QStringLiteral("image-creation-Asset type-app_icon"));
    auto* other = shown<QPushButton>(QStringLiteral("image-creation-Asset type-ui_icon"));
    ASSERT_NE(chosen, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(chosen->isChecked());
    const QColor primary = themeOf(page).colors.primary;
    auto fillOf = [](QPushButton* b) { return b->grab().toImage().pixelColor(8, b->height() / 2); };
    EXPECT_EQ(fillOf(chosen).name(), primary.name()) << "the default chip is not drawn chosen";
    EXPECT_NE(fillOf(other).name(), primary.name());
  }

  void recentImagesFilters() {
    open();
    viewAll();
    auto* all = shown<QPushButton>(QStringLiteral("image-creation-gallery-source-all"));
    auto* generated = shown<QPushButton>(QStringLiteral("image-creation-gallery-source-generated"));
    ASSERT_NE(all, nullptr);
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(all->text(), "All");
    EXPECT_EQ(generated->text(), "Generated");
    EXPECT_TRUE(all->isChecked());
    press(generated);
    drive::waitUntil([&] { return page->state().gallerySource == QLatin1String("generated"); },
                     QStringLiteral("the source to change"));
    test::pumpEvents(5);
    EXPECT_TRUE(generated->isChecked());
    EXPECT_FALSE(all->isChecked());
    auto* list = shown<QPushButton>(QStringLiteral("image-creation-gallery-layout-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), "List");
    press(list);
    drive::waitUntil([&] { return page->state().galleryLayout == QLatin1String("list"); },
                     QStringLiteral("the layout to change"));
    test::pumpEvents(5);
    EXPECT_TRUE(list->isChecked());
  }

  // At 1440 px every tool's name shows whole: a cut one would carry its tooltip.
  void toolTabsWhole() {
    open();
    window->resize(1440, 900);
    test::pumpEvents(20);
    int tabs = 0;
    for (DesktopSectionTab* tab : window->findChildren<DesktopSectionTab*>()) {
      if (!tab->isVisible()) continue;
      ++tabs;
      (void)tab->grab();
      EXPECT_TRUE(tab->toolTip().isEmpty()) << tab->label().toStdString() << " is cut at " << tab->width() << " px";
    }
    EXPECT_EQ(tabs, 7);
  }

  // In dark, the near-black product colour keeps a visible edge against the card.
  void darkSwatch() {
    theme.setBrightness(Brightness::dark);
    open();
    tool("brand_merch");
    auto* control = shown(QStringLiteral("image-creation-product-color-t_shirt"));
    ASSERT_NE(control, nullptr);
    ImageColorChoice* dark = nullptr;
    for (ImageColorChoice* c : control->findChildren<ImageColorChoice*>()) {
      if (c->hex() == QLatin1String("#111827")) dark = c;
    }
    ASSERT_NE(dark, nullptr);
    drive::scrollIntoView(dark);
    const QImage shot = window->grab().toImage();
    const QPoint at = dark->mapTo(window.get(), QPoint());
    const qreal dpr = shot.devicePixelRatio();
    const QColor surface = shot.pixelColor(QPointF(at.x() * dpr, at.y() * dpr).toPoint());
    double edge = 0;
    for (int x = 0; x < 4; ++x) {
      const QColor c = shot.pixelColor(QPointF((at.x() + x) * dpr, (at.y() + 17) * dpr).toPoint());
      edge = std::max(edge, test::contrastRatio(c, surface));
    }
    EXPECT_GE(edge, 3.0) << "the #111827 circle has no edge on " << surface.name().toStdString();
  }

  // Recent images says why it shows nothing while the hidden list cannot be read.
  void recentImagesHiddenNote() {
    server().injectFault("GET", QStringLiteral("/api/content-reports"), StandInFault::httpError(503));
    loadHiddenFromServer = true;
    open();
    ASSERT_FALSE(page->state().galleryArtifacts.isEmpty());
    tap(QStringLiteral("image-creation-history-button"));
    auto* note = shown(QStringLiteral("image-creation-gallery-hidden-pending"));
    ASSERT_NE(note, nullptr) << "the held-back images said nothing";
    EXPECT_EQ(find(QStringLiteral("image-creation-gallery-empty")), nullptr) << "\"No images yet.\" while images wait";
    server().clearFaults();
    press(shown<QPushButton>(QStringLiteral("image-creation-gallery-hidden-retry")));
    drive::waitUntil([&] { return find(QStringLiteral("image-creation-gallery-hidden-pending")) == nullptr; },
                     QStringLiteral("the note to go once the list loads"));
    drive::waitUntil([&] { return find(QStringLiteral("image-creation-gallery-items")) != nullptr; },
                     QStringLiteral("the tiles"));
  }

  // The gallery's tiles stay the same widgets over a resize and take the new width's size.
  void galleryTilesFollowResize() {
    open();
    viewAll();
    auto* items = shown<ImageTileGrid>(QStringLiteral("image-creation-gallery-items"));
    ASSERT_NE(items, nullptr);
    ASSERT_FALSE(items->tiles().isEmpty());
    QPointer<QWidget> first = items->tiles().first();
    const int before = first->height();
    window->resize(760, 900);
    test::pumpEvents(30);
    ASSERT_FALSE(first.isNull()) << "a resize made the tiles anew";
    EXPECT_EQ(items->tiles().first(), first.data());
    EXPECT_LT(first->height(), before) << "the tile kept its height in a narrower window";
    EXPECT_NEAR(double(first->width()) / first->height(), 0.76, 0.02);
  }

  // A next page or a delete that fails on Recent images says so there and offers it again; the
  // Retry runs the same action (no second question for the delete) and the note goes.
  void recentImagesFailuresRetry() {
    open();
    viewAll();
    const auto errorShown = [&] { return find(QStringLiteral("image-creation-gallery-error-box")) != nullptr; };
    const auto retry = [&] { return shown<QPushButton>(QStringLiteral("image-creation-gallery-error-retry")); };

    server().injectFault("GET", QStringLiteral("/api/media/artifacts"), StandInFault::httpError(503, nullptr, 1));
    const int reads = countOf("GET", "/api/media/artifacts");
    // The loaded images make some pages; the one after them is read from the platform and fails.
    for (int i = 0; i < 10 && countOf("GET", "/api/media/artifacts") == reads; ++i) {
      auto* next = shown<QPushButton>(QStringLiteral("image-creation-history-next"));
      ASSERT_NE(next, nullptr);
      drive::waitUntil([&] { return next->isEnabled(); }, QStringLiteral("the next page button"));
      press(next);
      test::pumpEvents(10);
    }
    drive::waitUntil(errorShown, QStringLiteral("the next page's failure"));
    const int stayed = page->state().galleryPage;
    ASSERT_NE(retry(), nullptr) << "the failed page offers no Retry";
    EXPECT_EQ(retry()->text(), "Retry");
    press(retry());
    drive::waitUntil([&] { return page->state().galleryPage == stayed + 1; }, QStringLiteral("the page retried"));
    drive::waitUntil([&] { return !errorShown(); }, QStringLiteral("the error to go"));

    server().injectFault("DELETE", QStringLiteral("/api/media/artifacts"), StandInFault::httpError(503, nullptr, 1));
    auto* items = shown(QStringLiteral("image-creation-gallery-items"));
    ASSERT_NE(items, nullptr);
    QToolButton* remove = nullptr;
    for (QToolButton* b : items->findChildren<QToolButton*>(QStringLiteral("image-artifact-delete"))) {
      if (!remove && b->isVisible()) remove = b;
    }
    ASSERT_NE(remove, nullptr) << "no image on the page can be deleted";
    const int before = int(page->state().galleryArtifacts.size());
    press(remove);
    press(shown<QPushButton>(QStringLiteral("image-creation-delete-confirm")));
    drive::waitUntil(errorShown, QStringLiteral("the delete's failure"));
    EXPECT_EQ(page->state().galleryArtifacts.size(), before);
    const int deletes = countOf("DELETE", "/api/media/artifacts");
    press(retry());
    drive::waitUntil([&] { return int(page->state().galleryArtifacts.size()) == before - 1; },
                     QStringLiteral("the delete retried"));
    EXPECT_EQ(countOf("DELETE", "/api/media/artifacts"), deletes + 1);
    EXPECT_EQ(find(QStringLiteral("image-creation-delete-dialog")), nullptr) << "Retry asked again";
    drive::waitUntil([&] { return !errorShown(); }, QStringLiteral("the error to go"));
  }

  void chineseTexts() {
    open(chineseStrings);
    tool("virtual_styling");
    auto* advanced = shown<QAbstractButton>(QStringLiteral("image-creation-advanced-toggle"));
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->text(), "高级参数");
    viewAll();
    auto* search = shown<QLineEdit>(QStringLiteral("image-creation-gallery-search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "搜索名称、提示词或场景");
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("image-creation-gallery-source-all"))->text(), "全部");
    EXPECT_EQ(shown(QStringLiteral("image-creation-gallery-source"))->accessibleName(), "来源");
    EXPECT_EQ(shown(QStringLiteral("image-creation-gallery-layout"))->accessibleName(), "布局");
    bool titled = false;
    for (QLabel* l : window->findChildren<QLabel*>()) titled = titled || (l->isVisible() && l->text() == "最近图片");
    EXPECT_TRUE(titled);
  }
};

TEST_P(ImageStudioFaultTest, Case) {
  const std::map<std::string, std::function<void()>> cases{
      {"poll_503_keeps_polling", [this] { merchBatch(false); }},
      {"stalled_poll_reconnects", [this] { merchBatch(true); }},
      {"text_file_named_png", [this] { refusedPick("hello, not an image\n", "fake.png"); }},
      {"empty_file", [this] { refusedPick({}, "empty.png"); }},
      {"guidance_takes_decimals", [this] { guidanceTakesDecimals(); }},
      {"inline_result_saves_as_vorlix_image", [this] { inlineResultName(); }},
      {"hidden_list_failure_says_so", [this] { hiddenListNote(); }},
      {"chips_drawn_checked", [this] { chipsDrawnChecked(); }},
      {"recent_images_filters_read_and_follow", [this] { recentImagesFilters(); }},
      {"chinese_texts", [this] { chineseTexts(); }},
      {"tool_tabs_whole_at_1440", [this] { toolTabsWhole(); }},
      {"dark_product_colour_has_an_edge", [this] { darkSwatch(); }},
      {"recent_images_hidden_list_note", [this] { recentImagesHiddenNote(); }},
      {"gallery_tiles_follow_a_resize", [this] { galleryTilesFollowResize(); }},
      {"recent_images_failures_retry", [this] { recentImagesFailuresRetry(); }},
  };
  cases.at(GetParam())();
}

INSTANTIATE_TEST_SUITE_P(Faults, ImageStudioFaultTest,
                         ::testing::Values("poll_503_keeps_polling", "stalled_poll_reconnects", "text_file_named_png",
                                           "empty_file", "guidance_takes_decimals",
                                           "inline_result_saves_as_vorlix_image", "hidden_list_failure_says_so",
                                           "chips_drawn_checked", "recent_images_filters_read_and_follow",
                                           "chinese_texts", "tool_tabs_whole_at_1440",
                                           "dark_product_colour_has_an_edge", "recent_images_hidden_list_note",
                                           "gallery_tiles_follow_a_resize", "recent_images_failures_retry"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(ImageUploadSniffTest, OnlyImageBytesPass) {
  EXPECT_TRUE(looksLikeImage(test::pngBytes()));
  EXPECT_TRUE(looksLikeImage(QByteArray("\xff\xd8\xff\xe0rest", 8)));
  EXPECT_TRUE(looksLikeImage(QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0", 16)));
  EXPECT_FALSE(looksLikeImage({}));
  EXPECT_FALSE(looksLikeImage("hello, not an image"));
  EXPECT_FALSE(looksLikeImage("GIF"));
}

}  // namespace
}  // namespace vorlix
