// How-to videos: the captions reader, the time labels, and the video page as a person uses it,
// with the fake player (and once with the real Qt Multimedia player).
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/support/help_center_page.h"
#include "app/features/support/help_video_page.h"
#include "app/features/support/support_shared.h"
#include "app/features/support/web_vtt_parser.h"
#include "app/media/multimedia_video_player.h"
#include "app/platform/system/app_lifecycle.h"
#include "tests/helpdesk/helpdesk_fixture.h"
#include "tests/support/fake_video_player.h"

namespace vorlix {
namespace {

using test::FakeVideoPlayer;
using test::HelpdeskSession;
using test::HelpdeskWindow;

TEST(WebVtt, CuesAndTheTextAtAPosition) {
  const QList<WebVttCue> cues = WebVttParser::parse(QString::fromUtf8(test::demoHelpCaptions()));
  ASSERT_EQ(cues.size(), 3);
  EXPECT_EQ(cues[0].startMs, 500);
  EXPECT_EQ(cues[0].text, "Welcome");  // the identifier and the cue settings are not text
  EXPECT_EQ(cues[1].startMs, 5000);
  EXPECT_EQ(cues[2].text, "Choose a pack\nthen pay");
  struct Case {
    qint64 at;
    const char* text;
  } cases[] = {{0, ""}, {500, "Welcome"}, {1999, "Welcome"}, {2000, ""}, {5500, "Open Billing"}, {9000, "Choose a pack\nthen pay"}};
  for (const Case& c : cases) EXPECT_EQ(WebVttParser::textAt(cues, c.at), QString::fromUtf8(c.text)) << c.at;
}

TEST(WebVtt, MalformedCuesAndFilesAreSkipped) {
  const QString text = QStringLiteral(
      "WEBVTT - captions\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:a\n\n"
      "00:01.000 --> 00:00.500\nbackwards\n\n"
      "00:01 --> 00:02.000\nno millis\n\n"
      "01:61.000 --> 01:62.000\nbad seconds\n\n"
      "just text\n\n"
      "01:00:00.000 --> 01:00:01.250\nan hour in\n");
  const QList<WebVttCue> cues = WebVttParser::parse(text);
  ASSERT_EQ(cues.size(), 1);
  EXPECT_EQ(cues[0].startMs, 3600000);
  EXPECT_EQ(cues[0].endMs, 3601250);
  EXPECT_TRUE(WebVttParser::parse(QStringLiteral("00:01.000 --> 00:02.000\nno header\n")).isEmpty());
  EXPECT_TRUE(WebVttParser::parse(QStringLiteral("WEBVTTX\n\n00:01.000 --> 00:02.000\nx\n")).isEmpty());
}

TEST(HelpVideoTime, Labels) {
  struct Case {
    qint64 ms;
    const char* text;
  } cases[] = {{0, "0:00"}, {75000, "1:15"}, {130400, "2:10"}, {3599000, "59:59"}, {3600000, "60:00"}, {999, "0:00"}};
  for (const Case& c : cases) EXPECT_EQ(help_detail::videoTime(c.ms), c.text);
}

struct VideoFixture {
  explicit VideoFixture(QString language = QStringLiteral("en")) : language(std::move(language)) {
    test::seedDemoHelpGuides(h.s.platform.state());
    h.s.signIn();
    guides = test::await(h.service.loadGuides(this->language));
    h.s.platform.server().clearRequests();
  }
  HelpVideoPage* open(int guide = 0) {
    return open(guides[guide]);
  }
  HelpVideoPage* open(const HelpGuide& guide) {
    SupportService* s = &h.service;
    const QString lang = language;
    auto factory = [this] {
      auto* p = new FakeVideoPlayer;
      players.append(p);
      return p;
    };
    AppLifecycle* l = &lifecycle;
    ui.push(new SupportScope(*h.s.session, [=] { return new HelpVideoPage(*s, guide, lang, factory, l); }));
    return page();
  }
  HelpVideoPage* page() const { return ui.navigator->currentRoute()->entry()->findChild<HelpVideoPage*>(); }
  FakeVideoPlayer* current() const { return dynamic_cast<FakeVideoPlayer*>(page()->player()); }
  // Waits until the current player opened its file, then lets it finish loading.
  FakeVideoPlayer* ready(qint64 durationMs = 180000) {
    EXPECT_TRUE(test::waitUntil([&] { return current() && !current()->opened.isEmpty(); }));
    FakeVideoPlayer* p = current();
    p->finishLoading(durationMs, 16.0 / 9.0);
    ui.settle();
    return p;
  }
  int clipRequests() {
    int n = 0;
    for (const auto& r : h.s.platform.server().requests()) n += r.path.startsWith("/help/videos/") ? 1 : 0;
    return n;
  }

  QString language;
  HelpdeskSession h;
  HelpdeskWindow ui;
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  QList<HelpGuide> guides;
  QList<QPointer<FakeVideoPlayer>> players;
};

TEST(HelpVideoPage, TheClipComesWithTheSessionHeadersAndOnceOnly) {
  VideoFixture f;
  HelpVideoPage* page = f.open();
  EXPECT_TRUE(page->isLoading());
  EXPECT_NE(page->findChild<QWidget*>("help-video-loading"), nullptr);
  FakeVideoPlayer* player = f.ready();
  EXPECT_FALSE(page->isLoading());
  const test::StandInRequest* clip = f.h.s.platform.server().lastRequest("GET", "/help/videos/top-up-org.webm");
  ASSERT_NE(clip, nullptr);
  EXPECT_FALSE(clip->header("authorization").isEmpty());
  EXPECT_EQ(clip->header("x-org-id"), f.h.s.personal.toUtf8());
  QFile local(player->opened.first());
  ASSERT_TRUE(local.open(QIODevice::ReadOnly));
  EXPECT_EQ(local.readAll(), test::demoHelpClip());
  EXPECT_EQ(page->findChild<QLabel*>("help-video-time")->text(), "0:00 / 3:00");
  EXPECT_EQ(page->findChild<QToolButton*>("help-video-play")->toolTip(), "Play");
  EXPECT_TRUE(test::visibleTexts(page).contains(
      "Recorded in the Web test environment. Mobile store purchases follow the instructions shown in the app."));

  // The same recording again: straight from the cache.
  const int before = f.clipRequests();
  f.ui.navigator->pop();
  f.ui.settle();
  f.open();
  f.ready();
  EXPECT_EQ(f.clipRequests(), before);
}

TEST(HelpVideoPage, SourcesOutsideTheHelpAssetsAreRefusedWithoutARequest) {
  VideoFixture f;
  HelpGuide guide = f.guides[2];  // "https://cdn.example/x.webm"
  HelpVideoPage* page = f.open(guide);
  ASSERT_TRUE(test::waitUntil([&] { return page->hasError(); }));
  f.ui.settle();
  EXPECT_NE(page->findChild<SupportError*>(), nullptr);
  guide.recordings[0].source = QStringLiteral("/api/x");
  f.ui.navigator->pop();
  page = f.open(guide);
  ASSERT_TRUE(test::waitUntil([&] { return page->hasError(); }));
  EXPECT_EQ(f.h.s.platform.server().requests().size(), 0u);
  EXPECT_TRUE(f.players.isEmpty() || !f.players.last());
}

TEST(HelpVideoPage, RegistrationTypesSwitchTheRecordingAndReleaseThePlayer) {
  VideoFixture f;
  // The organisation clip arrives late; the personal one is chosen meanwhile.
  f.h.s.platform.server().injectFault("GET", "/help/videos/top-up-org.webm", test::StandInFault::delay(400));
  HelpVideoPage* page = f.open();
  auto* select = page->findChild<ModalSelectField*>("help-video-registration");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->selectedLabel(), "Organization account");
  EXPECT_EQ(page->recording()->id, "org");
  ASSERT_TRUE(test::waitUntil([&] { return f.players.size() == 1; }));
  QPointer<FakeVideoPlayer> first = f.players[0];
  select->openMenu();
  f.ui.settle();
  ASSERT_EQ(select->menuItems().size(), 2);
  EXPECT_EQ(select->menuItems()[1]->text(), "Personal account");
  f.ui.click(select->menuItems()[1]);
  EXPECT_EQ(page->recording()->id, "personal");
  EXPECT_EQ(select->selectedLabel(), "Personal account");
  EXPECT_TRUE(first.isNull());
  FakeVideoPlayer* second = f.ready();
  // The late organisation download never reaches the new player.
  ASSERT_TRUE(f.h.s.platform.server().waitForRequests("GET", "/help/videos/top-up-org.webm", 1));
  f.ui.settle();
  test::pumpEvents(500);
  EXPECT_EQ(second->opened.size(), 1);
  EXPECT_EQ(f.players.size(), 2);
  EXPECT_NE(f.h.s.platform.server().lastRequest("GET", "/help/videos/top-up-personal.webm"), nullptr);
  // One recording: no select.
  f.ui.navigator->pop();
  page = f.open(1);
  EXPECT_EQ(page->findChild<ModalSelectField*>("help-video-registration"), nullptr);
}

TEST(HelpVideoPage, EnglishCaptionsShowUnderTheVideo) {
  VideoFixture f;
  HelpVideoPage* page = f.open();
  FakeVideoPlayer* player = f.ready();
  ASSERT_TRUE(test::waitUntil([&] { return page->hasCaptions(); }));
  EXPECT_NE(f.h.s.platform.server().lastRequest("GET", "/help/captions/top-up.en.vtt"), nullptr);
  player->advanceTo(5500);
  f.ui.settle();
  auto* caption = page->findChild<QLabel*>("help-video-caption");
  EXPECT_EQ(caption->text(), "Open Billing");
  EXPECT_TRUE(caption->isVisible());
  player->advanceTo(7500);
  EXPECT_FALSE(caption->isVisible());
}

TEST(HelpVideoPage, NoCaptionsInChineseOrWhenTheFileIsMissing) {
  {
    VideoFixture f(QStringLiteral("zh"));
    HelpVideoPage* page = f.open();
    f.ready();
    test::pumpEvents(100);
    EXPECT_EQ(f.h.s.platform.server().countOf("GET", "/help/captions/top-up.en.vtt"), 0);
    EXPECT_FALSE(page->hasCaptions());
    EXPECT_EQ(page->findChild<QToolButton*>("help-video-play")->toolTip(), "播放");
  }
  VideoFixture f;
  f.h.s.platform.server().injectFault("GET", "/help/captions/{name}", test::StandInFault::httpError(404));
  HelpVideoPage* page = f.open();
  FakeVideoPlayer* player = f.ready();
  ASSERT_TRUE(f.h.s.platform.server().waitForRequests("GET", "/help/captions/top-up.en.vtt", 1));
  f.ui.settle();
  f.ui.click(page->findChild<QToolButton*>("help-video-play"));
  EXPECT_EQ(player->state(), VideoPlayer::State::playing);
  EXPECT_FALSE(page->hasError());
  EXPECT_FALSE(page->hasCaptions());
}

TEST(HelpVideoPage, ChaptersSeekAndPlay) {
  VideoFixture f;
  HelpVideoPage* page = f.open();
  auto* chapter = page->findChild<QPushButton*>("help-chapter-1");
  ASSERT_NE(chapter, nullptr);
  EXPECT_FALSE(chapter->isEnabled());  // still loading
  FakeVideoPlayer* player = f.ready();
  chapter = page->findChild<QPushButton*>("help-chapter-1");
  EXPECT_EQ(chapter->text(), "2:10  Choose a pack");
  EXPECT_TRUE(chapter->isEnabled());
  f.ui.click(chapter);
  EXPECT_EQ(player->seeks, QList<qint64>({130400}));
  EXPECT_EQ(player->state(), VideoPlayer::State::playing);
  EXPECT_EQ(page->findChild<QToolButton*>("help-video-play")->toolTip(), "Pause");
  f.ui.click(page->findChild<QPushButton*>("help-video-replay"));
  EXPECT_EQ(player->seeks.last(), 0);
}

TEST(HelpVideoPage, PausesWhenTheAppOrAnotherPageTakesOver) {
  VideoFixture f;
  HelpVideoPage* page = f.open();
  FakeVideoPlayer* player = f.ready();
  player->play();
  f.lifecycle.applyState(Qt::ApplicationInactive);
  EXPECT_EQ(player->state(), VideoPlayer::State::paused);
  f.lifecycle.applyState(Qt::ApplicationActive);
  player->play();
  auto* other = new QWidget;
  f.ui.navigator->pushRoute(other);
  f.ui.settle();
  EXPECT_EQ(player->state(), VideoPlayer::State::paused);
  f.ui.navigator->pop();
  f.ui.settle();
  EXPECT_EQ(player->state(), VideoPlayer::State::paused);
  // Leaving the page releases the player.
  QPointer<FakeVideoPlayer> watched(player);
  f.ui.navigator->pop();
  ASSERT_TRUE(test::waitUntil([&] { return watched.isNull(); }));
  Q_UNUSED(page);
}

TEST(HelpVideoPage, AGuideWithoutRecordingsShowsRetryThatFailsAgain) {
  VideoFixture f;
  HelpGuide guide = f.guides[0];
  guide.recordings.clear();
  HelpVideoPage* page = f.open(guide);
  f.ui.settle();
  EXPECT_TRUE(page->hasError());
  auto* retry = page->findChild<QPushButton*>("support-retry");
  ASSERT_NE(retry, nullptr);
  f.ui.click(retry);
  ASSERT_TRUE(test::waitUntil([&] { return page->hasError() && page->findChild<QPushButton*>("support-retry"); }));
  // A player failure shows the same card, whose Retry loads again.
  f.ui.navigator->pop();
  page = f.open();
  FakeVideoPlayer* player = f.ready();
  player->failWith(QStringLiteral("decoder gone"));
  f.ui.settle();
  retry = page->findChild<QPushButton*>("support-retry");
  ASSERT_NE(retry, nullptr);
  f.ui.click(retry);
  EXPECT_TRUE(page->isLoading());
  f.ready();
  EXPECT_FALSE(page->hasError());
}

TEST(HelpVideoPage, SideBySideFromEightHundredPixels) {
  VideoFixture f;
  HelpVideoPage* page = f.open();
  f.ready();
  QWidget* player = page->findChild<QWidget*>("help-video-player");
  QWidget* chapters = page->findChild<QWidget*>("help-video-chapters");
  struct Case {
    int width;
    bool sideBySide;
  } cases[] = {{1000, true}, {700, false}};
  for (const Case& c : cases) {
    f.ui.window->resize(c.width, 760);
    f.ui.settle();
    EXPECT_EQ(chapters->y() == player->y(), c.sideBySide) << c.width;
    if (c.sideBySide) EXPECT_NEAR(double(player->width()) / chapters->width(), 2.0, 0.15);
  }
}

// The clip keeps its own shape (96 x 64 for "Top up credits") on black, as wide as its pane.
TEST(HelpVideoPage, PlayShowsTheClipAtItsShape) {
  VideoFixture f;
  ASSERT_EQ(f.guides[0].title, "Top up credits");
  HelpVideoPage* page = f.open();
  ASSERT_TRUE(test::waitUntil([&] { return f.current() && !f.current()->opened.isEmpty(); }));
  f.current()->finishLoading(180000, 96.0 / 64.0);
  f.ui.settle();
  for (const QSize size : {QSize(1280, 720), QSize(1440, 900), QSize(700, 760)}) {
    f.ui.window->resize(size);
    f.ui.settle();
    auto* play = page->findChild<QToolButton*>("help-video-play");
    ASSERT_NE(play, nullptr);
    f.ui.click(play);
    QWidget* pane = page->findChild<QWidget*>("help-video-player");
    QWidget* box = page->findChild<QWidget*>("help-video-box");
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_EQ(box->width(), pane->width()) << size.width();
    EXPECT_NEAR(box->height(), box->width() * 64.0 / 96.0, 1.0) << size.width();
    // The picture is drawn in the box, and the controls below it.
    EXPECT_EQ(box->grab().toImage().pixelColor(2, 2), QColor(Qt::black)) << size.width();
    EXPECT_GE(play->mapTo(pane, QPoint(0, 0)).y(), box->geometry().bottom()) << size.width();
  }
}

TEST(HelpCentreVideos, TheGuideListOpensAVideo) {
  HelpdeskSession h;
  test::seedDemoHelpGuides(h.s.platform.state());
  h.s.signIn();
  HelpdeskWindow ui;
  auto* centre = new HelpCenterPage({}, {}, h.service, *h.s.session);
  QList<QPointer<FakeVideoPlayer>> players;
  SupportService* s = &h.service;
  AuthSessionController* session = h.s.session.get();
  centre->setGuideOpener([&, s, session](QWidget* context, const HelpGuide& guide, const QString& language) {
    Navigator::maybeOf(context)->pushRoute(new SupportScope(*session, [&, s, guide, language] {
      return new HelpVideoPage(*s, guide, language, [&] {
        auto* p = new FakeVideoPlayer;
        players.append(p);
        return p;
      });
    }));
  });
  h.s.platform.server().injectFault("GET", "/api/public/help/guides", test::StandInFault::httpError(503, nullptr, 1));
  ui.push(centre);
  QWidget* area = centre->findChild<QWidget*>("help-guides");
  ASSERT_TRUE(test::waitUntil([&] { return area->findChild<QPushButton*>("support-retry") != nullptr; }));
  const int articleLoads = h.s.platform.server().countOf("GET", "/api/public/help/articles");
  ui.click(area->findChild<QPushButton*>("support-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return area->findChildren<support_ui::TapCard*>().size() == 3; }));
  EXPECT_EQ(h.s.platform.server().countOf("GET", "/api/public/help/articles"), articleLoads);
  EXPECT_EQ(centre->findChild<QLabel*>("help-guides-heading")->text(), "How-to videos");
  auto* card = area->findChild<QWidget*>("help-guide-top-up");
  EXPECT_EQ(card->findChild<QLabel*>("title")->text(), "Top up credits");
  ui.click(card);
  HelpVideoPage* page = ui.navigator->currentRoute()->entry()->findChild<HelpVideoPage*>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->recording()->id, "org");
  ASSERT_TRUE(test::waitUntil([&] { return !players.isEmpty() && players[0] && !players[0]->opened.isEmpty(); }));
}

TEST(HelpVideoRealPlayer, TheDemoClipPlaysOffscreen) {
  MultimediaVideoPlayer player;
  if (!player.isAvailable()) GTEST_SKIP() << "This machine has no Qt Multimedia backend to play videos.";
  QTemporaryDir dir;
  const QString path = dir.filePath("clip.webm");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(test::demoHelpClip());
  file.close();
  QWidget window;
  window.resize(320, 240);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(player.videoView(&window));
  window.show();
  player.open(path);
  if (!test::waitUntil([&] { return player.isLoaded() || player.state() == VideoPlayer::State::failed; }, 10000) ||
      player.state() == VideoPlayer::State::failed) {
    GTEST_SKIP() << "The media backend cannot decode WebM here: " << player.errorText().toStdString();
  }
  player.play();
  EXPECT_TRUE(test::waitUntil([&] { return player.position() > 0; }, 10000));
}

}  // namespace
}  // namespace vorlix
