// What the video page draws and keeps while a person works on it, against the stand-in: the
// product photo and the keyframes as wide pictures, typing that leaves the page's widgets,
// focus and caret alone, and scroll positions that stay through a press.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/core/cache/cached_network_image.h"
#include "app/core/theme/app_icon.h"
#include "app/features/video/video_creation_page.h"
#include "tests/support/screen_lint.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

// Drives the video page with simulated presses and keys, then measures what it shows: widget
// geometry, drawn pixels, focus, widget identity and scroll offsets. Except for the download glyph
// test, every test loops over kLayouts. A pass opens the page at the row's width, chooses the
// photo, makes keyframes or a video where needed, checks, and drops the window before the next
// pass. The order matters, since keyframes are made from an analysed photo and the geometry is
// read after the page has settled. The last two tests walk the page and its sheets through
// languages and themes and expect an empty list of lint findings.
struct Layout {
  const char* name;
  int width;
  const char* scroll;  // the scroll area holding the cards
};
// The widths stand on either side of the 860 that the generation test branches on: 1100 takes the
// desktop path, 700 the compact one. Each width must go with the scroll area that the page really
// uses at that width, or scroll() finds the wrong widget.
const Layout kLayouts[] = {
    {"desktop", 1100, "video-creation-settings-scroll"},
    {"compact", 700, "video-creation-compact-scroll"},
};

// The colour a stand-in picture "/images/solid/<w>x<h>-<rrggbb>.png" is filled with.
QColor solidColourOf(const QString& url) {
  // The last dash is taken because the colour comes after it: "/images/solid/1024x1536-3366cc.png"
  // gives "3366cc", and the six-character limit drops ".png". Without a dash the index is -1, so
  // the first six characters of the URL would be read instead.
  const int dash = url.lastIndexOf(QLatin1Char('-'));
  return QColor(QLatin1Char('#') + url.mid(dash + 1, 6));
}

// Compares channel by channel with a tolerance of 6, so a picture that was scaled or encoded may
// differ slightly: 0x33 is 51 and matches 45 to 57. Alpha is not compared.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

// Widgets are looked up by object name when they are needed, because each open() in a loop brings
// a new page and pointers from the pass before are of no use.
class VideoPageLayoutTest : public test::VideoPageFixture {
 protected:
  // Looks the area up at each call, so an offset read after the page has changed comes from the
  // widget that is there now.
  QScrollArea* scroll(const Layout& layout) const { return find<QScrollArea>(layout.scroll); }

  // Presses "Generate keyframes" and waits for both frames.
  void makeKeyframes() {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. Call it after chooseAnalysedPhoto().
    auto* action = find<QPushButton>("video-creation-keyframe-action");
    ASSERT_NE(action, nullptr);
    test::hands::press(action);
    // The status alone is not enough: callers go on to dereference firstKeyframe() and
    // lastKeyframe(), so both must be set as well. On a timeout the page's own status and error go
    // into the failure message.
    ASSERT_TRUE(test::waitUntil([&] {
      return page->keyframeStatus() == QLatin1String("ready") && page->firstKeyframe() && page->lastKeyframe();
    }, 15000)) << page->keyframeStatus().toStdString() << " " << page->keyframeError().value_or(QString()).toStdString();
  }

  // The picture is 16:9 of the width it is given, that width is its card's (or its half of the
  // keyframe row), and its centre shows `colour`.
  void expectWidePicture(const char* name, int expectedWidth, const QColor& colour) {
    SCOPED_TRACE(name);
    QWidget* picture = find<QWidget>(name);
    ASSERT_NE(picture, nullptr);
    // settle() hands back the widget to go on with, so the measurements below use its result and
    // not the pointer found before.
    picture = test::hands::settle(picture, test::drive::Where::current());
    EXPECT_NEAR(picture->width(), expectedWidth, 12);
    EXPECT_GT(picture->height(), 0);
    // The height is checked against the measured width, not the expected one, so the ratio is
    // tested apart from the 12 px allowance above. A width of 668 gives 375.75, and heights of 375
    // to 377 pass.
    EXPECT_NEAR(picture->height(), picture->width() * 9.0 / 16.0, 1.5) << picture->width() << "x" << picture->height();
    const QImage drawn = picture->grab().toImage();
    ASSERT_FALSE(drawn.isNull());
    // The centre is worked out from the image's own size, as a grab on a high-density screen has
    // more pixels than the widget has units.
    const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_TRUE(near(centre, colour)) << centre.name().toStdString() << " where " << colour.name().toStdString()
                                      << " was chosen";
  }
};

// A field of n lines holding n typed lines of text shows them all: no scroll range, no cut line.
void expectLinesShown(QPlainTextEdit* field, int lines) {
  // Works through the keyboard, so the field has to hold the focus from retype() to the last key.
  ASSERT_NE(field, nullptr);
  SCOPED_TRACE(field->objectName().toStdString());
  test::hands::retype(field, QStringLiteral("Line 1 gjpqy"));
  for (int i = 1; i < lines; ++i) {
    test::drive::key(Qt::Key_Return);
    test::drive::type(QStringLiteral("Line %1 gjpqy").arg(i + 1));
  }
  // Lines are counted as they are laid out, so a typed line that wrapped would raise the count and
  // stop the check here, before the scroll range is judged.
  ASSERT_EQ(field->document()->lineCount(), lines);
  // The result of the wait is left unused on purpose of the next line, which reports the height if
  // the range is still not 0. A plain text edit scrolls by lines, so a maximum of 0 means that no
  // line is out of reach.
  test::waitUntil([&] { return field->verticalScrollBar()->maximum() == 0; }, 1000);
  EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << field->height() << " high, viewport " << field->viewport()->height();
  EXPECT_GE(field->viewport()->height(), field->fontMetrics().lineSpacing() * lines);
}

TEST_F(VideoPageLayoutTest, MultiLineFieldsShowTheirLinesWhole) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    struct Case {
      const char* name;
      int lines;
    } cases[] = {
        {"video-creation-subtitle-line-0", 2}, {"video-creation-subtitle-line-1", 2},
        {"video-creation-selling-points", 3},  {"video-creation-direction", 3},
        {"video-creation-motion", 2},
    };
    // The second value is both the number of lines typed and the number the field must show
    // without scrolling.
    for (const Case& c : cases) expectLinesShown(find<QPlainTextEdit>(c.name), c.lines);
    // The overlay editor's "Advertising text".
    test::hands::press(find<QPushButton>(VideoCreationPageKeys::overlayEdit(0)));
    QPlainTextEdit* overlay = nullptr;
    // The editor need not exist right after the press, so the lookup is repeated. A widget of
    // another type casts to null and the wait goes on.
    ASSERT_TRUE(test::waitUntil([&] {
      overlay = qobject_cast<QPlainTextEdit*>(test::drive::find(QStringLiteral("video-creation-overlay-text")));
      return overlay != nullptr;
    }));
    expectLinesShown(overlay, 2);
    // Escape dismisses the editor before the window beneath it is dropped.
    test::drive::key(Qt::Key_Escape);
    window.reset();
  }
}

// The expected colour 0x336699 has to be the one that the photo chosen by the fixture is filled
// with; change both together.
TEST_F(VideoPageLayoutTest, TheChosenPhotoShowsAsAWidePictureOfTheCardsWidth) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    QWidget* card = find<QWidget>("video-creation-image-card");
    ASSERT_NE(card, nullptr);
    // The card's column has 16 px on either side.
    expectWidePicture("video-creation-image-preview", card->width() - 32, QColor(0x33, 0x66, 0x99));
    // Nothing between the title and the button but the picture.
    auto* title = find<QLabel>("video-creation-image-title");
    auto* change = find<QPushButton>("video-creation-choose-image");
    QWidget* preview = find<QWidget>("video-creation-image-preview");
    // y() and geometry() are relative to the parent, so these two checks hold their meaning while
    // title, picture and button share one parent. bottom() is y + height - 1: a title at 16 that
    // is 20 high ends at 35.
    EXPECT_GE(preview->y(), title->geometry().bottom());
    EXPECT_LE(preview->geometry().bottom(), change->y());
    window.reset();
  }
}

TEST_F(VideoPageLayoutTest, BothKeyframesShowAsWidePicturesSideBySide) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    makeKeyframes();
    for (const char* role : {"first", "last"}) {
      auto* image = find<CachedNetworkImage>(QStringLiteral("video-creation-keyframe-%1-image").arg(QLatin1String(role)));
      ASSERT_NE(image, nullptr) << role;
      // The keyframes being ready says that the page has their URLs, not that the pictures are
      // drawn. The pixel check further down needs the drawn picture, so each image is waited for
      // by its own status.
      ASSERT_TRUE(test::waitUntil([&] { return image->status() == CachedNetworkImage::Status::shown; }))
          << role << " " << image->errorText().toStdString();
    }
    QWidget* card = find<QWidget>("video-creation-keyframe-card");
    ASSERT_NE(card, nullptr);
    // Two equal halves of the card's inner width, 10 px apart.
    const int half = (card->width() - 32 - 10) / 2;
    expectWidePicture("video-creation-keyframe-first", half, solidColourOf(page->firstKeyframe()->url));
    expectWidePicture("video-creation-keyframe-last", half, solidColourOf(page->lastKeyframe()->url));
    EXPECT_EQ(find<QWidget>("video-creation-keyframe-first")->y(), find<QWidget>("video-creation-keyframe-last")->y());
    window.reset();
  }
}

TEST_F(VideoPageLayoutTest, TypingWithKeyframesLeavesThePageAndShowsTheStaleLine) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    makeKeyframes();
    auto* stale = find<QLabel>("video-creation-keyframe-stale");
    // Before anything is edited the line may be missing or merely hidden; both count as not shown.
    EXPECT_TRUE(stale == nullptr || !stale->isVisibleTo(window.get()));
    // What a rebuild would replace.
    const char* names[] = {"video-creation-keyframe-card", "video-creation-image-card", "video-creation-creative-card",
                           "video-creation-brief-card", "video-creation-keyframe-action", "video-creation-generate",
                           layout.scroll};
    // A QPointer turns null when its widget is destroyed, so a new widget that happens to get the
    // old address cannot pass for the old one.
    QList<QPointer<QWidget>> before;
    for (const char* name : names) {
      before.append(find<QWidget>(name));
      ASSERT_NE(before.last(), nullptr) << name;
    }
    auto* name = find<QLineEdit>("video-creation-product-name");
    ASSERT_NE(name, nullptr);
    // Worked out before typing starts, because text() changes with the first key.
    const QString typed = name->text() + QStringLiteral(" Pro Max");
    test::hands::typeInto(name, QStringLiteral(" Pro"));
    // This part goes to whatever has the focus, without choosing the field again. Had the first
    // part made the page lose focus or caret, these letters would land elsewhere and the checks
    // below would fail.
    test::drive::type(QStringLiteral(" Max"));
    EXPECT_EQ(name->text(), typed);
    EXPECT_EQ(test::drive::focused(), name);
    EXPECT_EQ(name->cursorPosition(), typed.size());
    for (int i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(before[i] && before[i] == find<QWidget>(names[i])) << names[i] << " was made anew";
    }
    // Looked up again because the first lookup may have returned null, when the line did not exist
    // yet.
    stale = find<QLabel>("video-creation-keyframe-stale");
    ASSERT_NE(stale, nullptr);
    EXPECT_TRUE(stale->isVisibleTo(window.get()));
    EXPECT_EQ(stale->text(), "The creative direction or parameters changed. Update the keyframes.");
    // Typed back, the keyframes match again and the line goes, still in place.
    for (int i = 0; i < 8; ++i) test::drive::key(Qt::Key_Backspace);
    EXPECT_TRUE(test::waitUntil([&] { return !stale->isVisibleTo(window.get()); }));
    EXPECT_EQ(stale, find<QLabel>("video-creation-keyframe-stale"));
    EXPECT_EQ(test::drive::focused(), name);
    window.reset();
  }
}

TEST_F(VideoPageLayoutTest, TheCardsStayWhereTheyWereScrolledWhenKeyframesAreMade) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    // The low window makes the cards taller than their view, without which there would be no
    // offset to keep.
    window->resize(layout.width, 700);
    chooseAnalysedPhoto();
    auto* action = find<QPushButton>("video-creation-keyframe-action");
    ASSERT_NE(action, nullptr);
    action = test::hands::settle(action, test::drive::Where::current());
    test::drive::scrollIntoView(action);
    // The offset is read after the button has settled and been scrolled into view, so a later
    // difference comes from the press or from what the page does afterwards.
    const int offset = scroll(layout)->verticalScrollBar()->value();
    ASSERT_GT(offset, 0) << "the card needs no scrolling: the test shows nothing";
    test::drive::click(action);
    // The running state is waited for by itself, so the offset is checked once after the change to
    // "generating" and once after the change to "ready".
    ASSERT_TRUE(test::waitUntil([&] { return page->keyframeStatus() == QLatin1String("generating"); }));
    // The layout has to come to rest before the offset is read; a value taken halfway through a
    // change would prove nothing.
    test::hands::settle(find<QWidget>("video-creation-keyframe-action"), test::drive::Where::current());
    EXPECT_EQ(scroll(layout)->verticalScrollBar()->value(), offset) << "when the press started the keyframes";
    ASSERT_TRUE(test::waitUntil([&] { return page->keyframeStatus() == QLatin1String("ready"); }, 15000));
    test::hands::settle(find<QWidget>("video-creation-keyframe-first"), test::drive::Where::current());
    EXPECT_EQ(scroll(layout)->verticalScrollBar()->value(), offset) << "when the keyframes arrived";
    window.reset();
  }
}

// As above for "Generate video": the panel scrolled down to the keyframe card stays there
// while the run starts, makes its keyframes and ends with the video.
TEST_F(VideoPageLayoutTest, TheCardsStayWhereTheyWereScrolledThroughAGeneration) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    window->resize(layout.width, 700);
    chooseAnalysedPhoto();
    auto* generate = find<QPushButton>("video-creation-generate");
    ASSERT_NE(generate, nullptr);
    generate = test::hands::settle(generate, test::drive::Where::current());
    // Compact: the button ends the column; desktop: it stands below the panel's cards.
    test::drive::scrollIntoView(generate);
    // On desktop, bringing the generate button into view need not move the panel, so the keyframe
    // action is used to get an offset above 0.
    if (layout.width >= 860) test::drive::scrollIntoView(find<QWidget>("video-creation-keyframe-action"));
    const int offset = scroll(layout)->verticalScrollBar()->value();
    ASSERT_GT(offset, 0) << "the panel needs no scrolling: the test shows nothing";
    test::drive::click(find<QPushButton>("video-creation-generate"));
    ASSERT_TRUE(test::waitUntil([&] { return page->isGenerating(); }));
    test::hands::settle(find<QWidget>("video-creation-generate"), test::drive::Where::current());
    EXPECT_EQ(scroll(layout)->verticalScrollBar()->value(), offset) << "when the run started";
    // Both conditions are needed: a run that failed is idle too, but leaves no results.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isGenerating() && !page->results().isEmpty(); }, 30000));
    test::hands::settle(find<QWidget>("video-creation-generate"), test::drive::Where::current());
    // The content may be shorter once the run has ended, and a scroll bar cannot stay beyond its
    // maximum. With an offset of 500 and a new maximum of 420, 420 is expected.
    EXPECT_EQ(scroll(layout)->verticalScrollBar()->value(), std::min(offset, scroll(layout)->verticalScrollBar()->maximum()))
        << "when the run ended";
    window.reset();
  }
}

TEST_F(VideoPageLayoutTest, TheResultCardsDownloadDrawsTheDownloadGlyph) {
  open();
  chooseAnalysedPhoto();
  setScript(test::words(6));
  clickGenerate();
  ASSERT_TRUE(waitIdle(30000));
  ASSERT_FALSE(page->results().isEmpty()) << errorText().toStdString();
  auto* download = find<QPushButton>("video-creation-result-download");
  ASSERT_NE(download, nullptr);
  // Icons have no comparison of their own, so both are drawn at the same size and compared pixel
  // by pixel.
  auto drawn = [](const QIcon& icon) { return icon.pixmap(QSize(24, 24)).toImage(); };
  // "download" of the bundled Lucide font, not "image-down": the card saves a video.
  EXPECT_EQ(drawn(download->icon()), drawn(AppIcon::icon(0xE0B2)));
}

// The page as a new user sees it once the photo is analysed and both keyframes are made, in
// both themes and both languages, desktop and compact: nothing cut, too faint, too wide or in
// the wrong language.
TEST_F(VideoPageLayoutTest, ThePageWithItsPhotoAndKeyframesPassesTheScreenLint) {
  for (const Layout& layout : kLayouts) {
    for (const bool chinese : {false, true}) {
      open(layout.width, chinese ? chineseStrings : englishStrings);
      chooseAnalysedPhoto();
      makeKeyframes();
      // The theme is switched on the open page, so the dark pass also covers widgets that were
      // built in light and had to be recoloured.
      for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const QString way = QStringLiteral("%1 %2 %3").arg(QLatin1String(layout.name),
                                                           brightness == Brightness::dark ? "dark" : "light",
                                                           chinese ? "zh" : "en");
        SCOPED_TRACE(way.toStdString());
        theme.setBrightness(brightness);
        test::drive::comeToRest(window.get());
        test::LintContext context;
        context.screen = QStringLiteral("video-creation");
        context.way = way;
        context.area = QStringLiteral("video");
        context.content = page;
        context.contentOnly = true;
        context.chinese = chinese;
        // Findings are gathered as "widget [rule] detail" and compared with an empty list, so one
        // failure prints them all together.
        QStringList problems;
        for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
          problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
        }
        EXPECT_EQ(problems, QStringList{});
      }
      // The theme outlives the window; without this the next page would open in dark.
      theme.setBrightness(Brightness::light);
      window.reset();
    }
  }
}

// The sheets the page opens over itself, as a person opens them, in both themes and both
// languages, desktop and compact: the overlay editor ("Edit style") and the media gallery
// ("Choose from gallery").
TEST_F(VideoPageLayoutTest, TheOverlayEditorAndTheGalleryPassTheScreenLint) {
  // The opener is the button to press and the root is the widget that must then be visible, which
  // also bounds the lint.
  struct Sheet {
    const char* name;
    const char* opener;
    const char* root;
  } const sheets[] = {
      {"overlay editor", "video-creation-overlay-edit-0", "video-creation-overlay-editor"},
      {"gallery", "video-creation-choose-gallery-image", "video-image-gallery"},
  };
  for (const Layout& layout : kLayouts) {
    for (const bool chinese : {false, true}) {
      open(layout.width, chinese ? chineseStrings : englishStrings);
      chooseAnalysedPhoto();
      for (const Sheet& sheet : sheets) {
        auto* opener = find<QPushButton>(sheet.opener);
        ASSERT_NE(opener, nullptr) << sheet.name;
        test::drive::scrollIntoView(opener);
        test::hands::press(opener);
        QWidget* root = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
          root = test::drive::find(QString::fromLatin1(sheet.root));
          return root && root->isVisible();
        })) << sheet.name;
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
          const QString way = QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(sheet.name), QLatin1String(layout.name),
                                                                brightness == Brightness::dark ? "dark" : "light",
                                                                chinese ? "zh" : "en");
          SCOPED_TRACE(way.toStdString());
          theme.setBrightness(brightness);
          test::drive::comeToRest(root);
          test::LintContext context;
          context.screen = QStringLiteral("video-sheet");
          context.way = way;
          context.area = QStringLiteral("video");
          context.content = root;
          context.contentOnly = true;
          context.chinese = chinese;
          QStringList problems;
          // The lint gets the window that holds the sheet, while the context's content narrows it
          // to the sheet itself.
          for (const test::LintFinding& f : test::lintScreen(root->window(), context)) {
            problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
          }
          EXPECT_EQ(problems, QStringList{});
        }
        theme.setBrightness(Brightness::light);
        test::drive::key(Qt::Key_Escape);
        // A closed sheet may be gone or just hidden, and either will do. The next opener is
        // pressed only after that, as an open sheet could be in its way.
        ASSERT_TRUE(test::waitUntil([&] {
          QWidget* still = test::drive::find(QString::fromLatin1(sheet.root));
          return !still || !still->isVisible();
        })) << sheet.name << " did not close";
      }
      window.reset();
    }
  }
}

}  // namespace
}  // namespace vorlix
