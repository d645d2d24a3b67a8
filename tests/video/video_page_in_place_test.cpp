// The video page follows its state in place: while a person types, presses and scrolls, the
// page's refreshes (the reported-content list changing, F5, a keyframe run finishing) leave the
// cards, the field with the caret and the scroll position where they were; a large photo shows
// its frame at once and its picture later in that same frame, decoded off the UI thread.
#include <QCheckBox>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/core/reports/content_report_scope.h"
#include "app/features/video/video_creation_page.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

struct Layout {
  const char* name;
  int width;
  const char* scroll;
};
const Layout kLayouts[] = {
    {"desktop", 1100, "video-creation-settings-scroll"},
    {"compact", 700, "video-creation-compact-scroll"},
};

// The cards a refresh must leave as they are.
const char* const kCards[] = {"video-creation-template-card", "video-creation-image-card",
                              "video-creation-image-preview", "video-creation-brief-card",
                              "video-creation-keyframe-card", "video-creation-creative-card",
                              "video-creation-settings-card", "video-creation-generate"};

class VideoPageInPlaceTest : public test::VideoPageFixture {
 protected:
  void SetUp() override {
    VideoPageFixture::SetUp();
    reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &test::hiddenKeys);
  }

  void makeKeyframes() {
    auto* action = find<QPushButton>("video-creation-keyframe-action");
    ASSERT_NE(action, nullptr);
    test::hands::press(action);
    ASSERT_TRUE(test::waitUntil([&] {
      return page->keyframeStatus() == QLatin1String("ready") && page->firstKeyframe() && page->lastKeyframe();
    }, 15000));
  }

  QList<QPointer<QWidget>> cards() const {
    QList<QPointer<QWidget>> out;
    for (const char* name : kCards) out.append(find<QWidget>(name));
    return out;
  }

  void expectSameCards(const QList<QPointer<QWidget>>& before) const {
    for (int i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(before[i] && before[i] == find<QWidget>(kCards[i])) << kCards[i] << " was made anew";
    }
  }

  // A refresh as the page gets them: the reported-content list announcing a change, and F5.
  std::function<void()> refresh() {
    return [this] {
      if (ContentReportScope* scope = ContentReportScope::nearest(page)) emit scope->changed();
      test::drive::key(Qt::Key_F5);
    };
  }
};

TEST_F(VideoPageInPlaceTest, TheStormLeavesTheFieldTheCardsAndTheScrollAlone) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    window->resize(layout.width, 700);
    chooseAnalysedPhoto();
    makeKeyframes();
    const QList<QPointer<QWidget>> before = cards();
    for (int i = 0; i < before.size(); ++i) ASSERT_NE(before[i], nullptr) << kCards[i];
    auto* name = find<QLineEdit>("video-creation-product-name");
    ASSERT_NE(name, nullptr);
    const int lines = page->subtitleLineCount();
    ASSERT_LT(lines, 4);

    test::RefreshStorm storm;
    storm.field = name;
    storm.mainArea = find<QScrollArea>(layout.scroll);
    storm.refresh = refresh();
    storm.button = [this] {
      QWidget* add = find<QWidget>("video-creation-subtitle-add");
      if (add) test::drive::scrollIntoView(add);
      return add;
    };
    storm.buttonLanded = [this, lines] { return page->subtitleLineCount() == lines + 1; };
    EXPECT_EQ(test::runRefreshStorm(storm), QStringList());
    // The new line is a change of the creative card alone.
    for (int i = 0; i < before.size(); ++i) {
      if (QLatin1String(kCards[i]) == QLatin1String("video-creation-creative-card")) continue;
      EXPECT_TRUE(before[i] && before[i] == find<QWidget>(kCards[i])) << kCards[i] << " was made anew";
    }
    window.reset();
  }
}

TEST_F(VideoPageInPlaceTest, AKeyframeRunAndItsEndLeaveTheOtherCardsAndTheCaret) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    QList<QPointer<QWidget>> before = cards();
    auto* name = find<QLineEdit>("video-creation-product-name");
    ASSERT_NE(name, nullptr);
    makeKeyframes();
    test::hands::typeInto(name, QStringLiteral(" Pro"));
    const int caret = name->cursorPosition();
    // A second run, with the caret in the field the whole time.
    auto* action = find<QPushButton>("video-creation-keyframe-action");
    ASSERT_NE(action, nullptr);
    before = cards();
    test::hands::press(action);
    ASSERT_EQ(page->keyframeStatus(), QStringLiteral("generating"));
    test::hands::typeInto(name, QStringLiteral(" Max"));
    ASSERT_TRUE(test::waitUntil([&] { return page->keyframeStatus() == QLatin1String("ready"); }, 15000));
    EXPECT_EQ(test::drive::focused(), name);
    EXPECT_EQ(name->cursorPosition(), caret + 4);
    EXPECT_TRUE(name->text().endsWith(QStringLiteral(" Pro Max")));
    for (int i = 0; i < before.size(); ++i) {
      // The keyframe card shows other pictures now; the generate button another state.
      const QLatin1String card(kCards[i]);
      if (card == QLatin1String("video-creation-keyframe-card") || card == QLatin1String("video-creation-generate")) continue;
      EXPECT_TRUE(before[i] && before[i] == find<QWidget>(kCards[i])) << kCards[i] << " was made anew";
    }
    window.reset();
  }
}

// Counts the widgets put into other widgets while it lives, shown or not: a card made only to be
// compared with the one on screen, then dropped, is counted too.
class WidgetsMade : public QObject {
 public:
  WidgetsMade() { qApp->installEventFilter(this); }
  ~WidgetsMade() override { qApp->removeEventFilter(this); }
  QStringList made;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) {
        made.append(child->objectName().isEmpty() ? QLatin1String(child->metaObject()->className()) : child->objectName());
      }
    }
    return false;
  }
};

TEST_F(VideoPageInPlaceTest, ARefreshThatChangesNothingShownMakesNoWidgets) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    makeKeyframes();
    auto* name = find<QLineEdit>("video-creation-product-name");
    ASSERT_NE(name, nullptr);
    test::hands::typeInto(name, QStringLiteral(" Pro"));
    const QList<QPointer<QWidget>> before = cards();
    WidgetsMade widgets;
    // The reported-content list announcing a change that hides nothing here, three times over,
    // and a few more keys.
    for (int i = 0; i < 3; ++i) {
      if (ContentReportScope* scope = ContentReportScope::nearest(page)) emit scope->changed();
    }
    test::drive::type(QStringLiteral(" Max"));
    EXPECT_EQ(widgets.made, QStringList());
    EXPECT_TRUE(name->text().endsWith(QStringLiteral(" Pro Max")));
    expectSameCards(before);
    window.reset();
  }
}

// The overlay editor through the refresh storm: typing its advertising text while the page
// behind it refreshes again and again; the text arrives whole and the field keeps the caret.
TEST_F(VideoPageInPlaceTest, TheOverlayEditorComesThroughTheRefreshStorm) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    auto* edit = find<QPushButton>(VideoCreationPageKeys::overlayEdit(0));
    ASSERT_NE(edit, nullptr);
    test::drive::scrollIntoView(edit);
    test::hands::press(edit);
    QWidget* text = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      text = test::drive::find(QStringLiteral("video-creation-overlay-text"));
      return text && text->isVisible();
    }));
    test::RefreshStorm storm;
    storm.field = text;
    storm.refresh = [this] {
      if (ContentReportScope* scope = ContentReportScope::nearest(page)) emit scope->changed();
    };
    storm.text = QStringLiteral("Warm light all night");
    EXPECT_EQ(test::runRefreshStorm(storm), QStringList());
    test::drive::key(Qt::Key_Escape);
    window.reset();
  }
}

// Subtitle lines are kept by their line: adding one makes only its box, removing one drops only
// its box, and the boxes after it take their new numbers in place, their text kept.
TEST_F(VideoPageInPlaceTest, AddingAndRemovingASubtitleLineLeavesTheOtherBoxes) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    chooseAnalysedPhoto();
    const int lines = page->subtitleLineCount();
    ASSERT_GE(lines, 2);
    ASSERT_LT(lines, 4);
    QList<QPointer<QWidget>> boxes;
    for (int i = 0; i < lines; ++i) boxes.append(find<QWidget>(QStringLiteral("video-creation-subtitle-box-%1").arg(i)));
    for (int i = 0; i < lines; ++i) ASSERT_NE(boxes[i], nullptr) << i;
    const QString secondText = page->subtitleLineTexts().at(1);

    auto* add = find<QPushButton>("video-creation-subtitle-add");
    ASSERT_NE(add, nullptr);
    test::drive::scrollIntoView(add);
    test::hands::press(add);
    ASSERT_TRUE(test::waitUntil([&] { return page->subtitleLineCount() == lines + 1; }));
    QPointer<QWidget> added;
    ASSERT_TRUE(test::waitUntil([&] {
      added = find<QWidget>(QStringLiteral("video-creation-subtitle-box-%1").arg(lines));
      return added && added->isVisible();
    }));
    for (int i = 0; i < lines; ++i) {
      EXPECT_EQ(boxes[i], find<QWidget>(QStringLiteral("video-creation-subtitle-box-%1").arg(i))) << "box " << i << " was made anew";
    }

    // The first line goes: the second's box is now the first, numbered and named so.
    auto* remove = find<QToolButton>("video-creation-subtitle-remove-0");
    ASSERT_NE(remove, nullptr);
    test::drive::scrollIntoView(remove);
    test::hands::press(remove);
    ASSERT_TRUE(test::waitUntil([&] { return page->subtitleLineCount() == lines; }));
    EXPECT_EQ(boxes[1], find<QWidget>("video-creation-subtitle-box-0"));
    ASSERT_NE(find<QLabel>("video-creation-subtitle-label-0"), nullptr);
    EXPECT_EQ(find<QLabel>("video-creation-subtitle-label-0")->text(), englishStrings.subtitleLine(1));
    EXPECT_TRUE(boxes[1] && boxes[1]->isAncestorOf(find<QWidget>(VideoCreationPageKeys::subtitleLine(0))));
    EXPECT_EQ(page->subtitleLineTexts().at(0), secondText);
    EXPECT_EQ(added, find<QWidget>(QStringLiteral("video-creation-subtitle-box-%1").arg(lines - 1)));
    EXPECT_EQ(find<QWidget>(QStringLiteral("video-creation-subtitle-box-%1").arg(lines)), nullptr);
    // Its remove button removes its own line now.
    auto* removeLast = find<QToolButton>(QStringLiteral("video-creation-subtitle-remove-%1").arg(lines - 1));
    ASSERT_NE(removeLast, nullptr);
    test::drive::scrollIntoView(removeLast);
    test::hands::press(removeLast);
    ASSERT_TRUE(test::waitUntil([&] { return page->subtitleLineCount() == lines - 1; }));
    EXPECT_EQ(page->subtitleLineTexts().at(0), secondText);
    EXPECT_EQ(boxes[1], find<QWidget>("video-creation-subtitle-box-0"));
    window.reset();
  }
}

// A photo of a few megapixels: its decode takes longer than a frame.
QByteArray largeJpeg() {
  QImage image(4000, 2250, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QPainter painter(&image);
  // Detail along the top, so the file is of a photo's size; the centre keeps the fill.
  for (int i = 0; i < 200; ++i) {
    painter.fillRect(QRect((i * 7919) % 4000, (i * 104729) % 600, 40, 40), QColor::fromHsv((i * 47) % 360, 90, 160));
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

TEST_F(VideoPageInPlaceTest, ALargePhotoShowsItsFrameAtOnceAndItsPictureInIt) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    const QString path = folder.filePath(QStringLiteral("large-%1.jpg").arg(QLatin1String(layout.name)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(largeJpeg());
    file.close();
    dialogs.pickNext(path);
    test::hands::press(find<QPushButton>("video-creation-choose-image"));
    // The 16:9 frame is there as soon as the photo is taken, before it is uploaded or decoded.
    QPointer<QWidget> frame;
    ASSERT_TRUE(test::waitUntil([&] { return (frame = find<QWidget>("video-creation-image-preview")) != nullptr; }));
    QPointer<QWidget> card = find<QWidget>("video-creation-image-card");
    EXPECT_EQ(frame->property("source").toString(), QStringLiteral("bytes"));
    ASSERT_TRUE(test::waitUntil([&] { return page->briefResult().has_value() && !page->isAnalyzing(); }, 30000));
    auto* spinner = find<QWidget>("video-creation-image-decoding");
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return spinner->isHidden(); }, 15000)) << "the photo was never decoded";
    EXPECT_EQ(frame, find<QWidget>("video-creation-image-preview")) << "the frame was made anew for the picture";
    EXPECT_EQ(card, find<QWidget>("video-creation-image-card"));
    QWidget* shown = test::hands::settle(frame.data(), test::drive::Where::current());
    const QImage drawn = shown->grab().toImage();
    const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_LE(std::abs(centre.blue() - 0x99), 12) << centre.name().toStdString();
    EXPECT_LE(std::abs(centre.red() - 0x33), 12) << centre.name().toStdString();
    window.reset();
  }
}

// The darkest and lightest pixels of a widget's grab inside rect.
std::pair<QColor, QColor> extremes(const QImage& image, const QRect& rect) {
  QColor darkest(Qt::white), lightest(Qt::black);
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.lightnessF() < darkest.lightnessF()) darkest = c;
      if (c.lightnessF() > lightest.lightnessF()) lightest = c;
    }
  }
  return {darkest, lightest};
}

TEST_F(VideoPageInPlaceTest, AnUncheckedBoxReadsInBothThemes) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    theme.setBrightness(brightness);
    open();
    chooseAnalysedPhoto();
    auto* box = find<QCheckBox>(VideoCreationPageKeys::overlayEnabled(0));
    ASSERT_NE(box, nullptr);
    if (box->isChecked()) test::hands::tick(box);
    ASSERT_FALSE(box->isChecked());
    box = static_cast<QCheckBox*>(test::hands::settle(box, test::drive::Where::current()));
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage drawn = box->grab().toImage();
    ASSERT_FALSE(indicator.isEmpty());
    // The box's outline against what lies around it: a control needs 3:1.
    const QColor around = drawn.pixelColor(indicator.right() + 2, indicator.center().y());
    const auto [darkest, lightest] = extremes(drawn, indicator.intersected(drawn.rect()));
    const QColor outline = brightness == Brightness::dark ? lightest : darkest;
    EXPECT_GE(test::contrastRatio(outline, around), 3.0)
        << outline.name().toStdString() << " on " << around.name().toStdString();
    window.reset();
  }
}

TEST_F(VideoPageInPlaceTest, RecentMediaTitlesKeepTheDarkThemeAcrossALanguageSwitch) {
  open(1440);
  auto titleColour = [&](const char* name) {
    auto* title = find<QLabel>(name);
    return title ? title->palette().color(QPalette::WindowText).name().toStdString() : std::string("none");
  };
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>("video-history-artifact-title") != nullptr; }));
  theme.setBrightness(Brightness::dark);
  test::pumpEvents(400);
  const std::string expected = themeOf(page).colors.onSurface.name().toStdString();
  EXPECT_EQ(titleColour("video-creation-media-title"), expected);
  EXPECT_EQ(titleColour("video-history-artifact-title"), expected);
  window->findChild<AppStringsScope*>()->setStrings(chineseStrings);
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>("video-creation-media-title") && find<QLabel>("video-creation-media-title")->text() == QStringLiteral("素材库"); }));
  test::pumpEvents(400);
  EXPECT_EQ(titleColour("video-creation-media-title"), expected);
  EXPECT_EQ(titleColour("video-history-artifact-title"), expected);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// The two cards the page shows instead of its workspace: signed out, and the plan request down.
struct Card {
  const char* name;
  bool signedOut;
  const char* button;
};
const Card kAccessCards[] = {{"sign-in card", true, "video-creation-login"}, {"access card", false, "video-creation-access-retry"}};

class VideoPageCardsTest : public VideoPageInPlaceTest {
 protected:
  void openCard(const Card& card, int width, const AppStrings& table = englishStrings) {
    if (card.signedOut) {
      test::await(auth->signOut());
    } else {
      if (!auth->userId()) {
        test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                             QString::fromLatin1(test::kDemoPassword)));
        test::await(auth->loadProfile());
      }
      server().injectFault("GET", QStringLiteral("/api/plans/current"), test::StandInFault::httpError(503));
    }
    open(width, table, false);
    ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>(card.button) && find<QWidget>(card.button)->isVisible(); }));
  }
};

// Each card in both themes and both languages, desktop and compact: nothing cut or too faint.
TEST_F(VideoPageCardsTest, EachCardPassesTheScreenLint) {
  for (const Card& card : kAccessCards) {
    for (const Layout& layout : kLayouts) {
      for (const bool chinese : {false, true}) {
        openCard(card, layout.width, chinese ? chineseStrings : englishStrings);
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
          const QString way = QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(card.name), QLatin1String(layout.name),
                                                                brightness == Brightness::dark ? "dark" : "light",
                                                                chinese ? "zh" : "en");
          SCOPED_TRACE(way.toStdString());
          theme.setBrightness(brightness);
          test::drive::comeToRest(window.get());
          test::LintContext context;
          context.screen = QStringLiteral("video-cards");
          context.way = way;
          context.area = QStringLiteral("video");
          context.content = page;
          context.contentOnly = true;
          context.chinese = chinese;
          QStringList problems;
          for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
            problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
          }
          EXPECT_EQ(problems, QStringList{});
        }
        theme.setBrightness(Brightness::light);
        window.reset();
        server().clearFaults();
      }
    }
  }
}

// Each card holds its button's focus while the page refreshes again and again (the reported-
// content list announcing a change, F5); Retry pressed during it asks for the plan again.
TEST_F(VideoPageCardsTest, EachCardComesThroughTheRefreshStorm) {
  for (const Card& card : kAccessCards) {
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::string(card.name) + " " + layout.name);
      openCard(card, layout.width);
      test::RefreshStorm storm;
      storm.field = find<QWidget>(card.button);
      storm.focusByTab = true;
      storm.refresh = refresh();
      if (!card.signedOut) {
        const int asked = countOf("GET", "/api/plans/current");
        storm.button = [this, &card] { return find<QWidget>(card.button); };
        storm.buttonLanded = [this, asked] { return countOf("GET", "/api/plans/current") > asked; };
      }
      EXPECT_EQ(test::runRefreshStorm(storm), QStringList());
      window.reset();
      server().clearFaults();
    }
  }
}

}  // namespace
}  // namespace vorlix
