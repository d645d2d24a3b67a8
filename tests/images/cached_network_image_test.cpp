#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_work_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QThread>

#include "tests/images/image_test_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

using Status = CachedNetworkImage::Status;

// One call of the frame builder. An empty frame means that no picture was there yet, and 0 is its
// first frame.
struct FrameCall {
  std::optional<int> frame;
  bool loadedAtOnce = false;
};

class CachedNetworkImageTest : public ImageCacheFixture {
 protected:
  // An image view on a white window, as a screen places one.
  CachedNetworkImage* makeView(ImageFileCache* over, QSize size = QSize(100, 100)) {
    // The window is the parent and owns the view, so tests need not delete it. Views start in the
    // same corner, and a later one covers an earlier one until it is moved.
    auto* view = new CachedNetworkImage(&window, over);
    view->setGeometry(QRect(QPoint(0, 0), size));
    view->setErrorBuilder([](QWidget* parent) {
      auto* label = new QLabel(QStringLiteral("No picture"), parent);
      label->setObjectName(QStringLiteral("caller-error"));
      return label;
    });
    // Logs the call and supplies no widget, so the pixel checks look at what the view itself
    // paints.
    view->setFrameBuilder([this](QWidget*, std::optional<int> frame, bool atOnce) -> QWidget* {
      frames.push_back({frame, atOnce});
      return nullptr;
    });
    view->show();
    return view;
  }

  bool waitForStatus(CachedNetworkImage* view, Status status) {
    return waitUntil([&] { return view->status() == status; });
  }

  // What the window shows at a point of the view.
  QColor shownAt(CachedNetworkImage* view, QPoint point) {
    // Grabs the window rather than the view, so the white behind it shows wherever the view paints
    // nothing. The grab is cropped to geometry(), which is relative to the parent, so this works
    // for direct children of the window, and the point counts from the view's own corner.
    const QImage shot = window.grab(view->geometry()).toImage();
    return shot.pixelColor(point);
  }

  void SetUp() override {
    ImageCacheFixture::SetUp();
    window.resize(300, 300);
    // A known white background is what lets a test tell an uncovered part of a view from a painted
    // one.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.show();
  }

  QWidget window;
  // Calls from every view that makeView() made, in order. A test that counts the calls of a later
  // view has to clear this first.
  std::vector<FrameCall> frames;
};

TEST_F(CachedNetworkImageTest, FirstShowDownloadsOnceWithoutAuthorizationThenTheDiskThenMemory) {
  const QString picture = url(QStringLiteral("/images/solid/40x40-ff0000.png"));
  CachedNetworkImage* first = makeView(cache.get());
  first->setUrl(picture);
  EXPECT_EQ(first->status(), Status::loading);
  ASSERT_TRUE(waitForStatus(first, Status::shown)) << first->errorText().toStdString();
  EXPECT_FALSE(first->loadedAtOnce());
  EXPECT_EQ(shownAt(first, QPoint(50, 50)), QColor(Qt::red));
  ASSERT_EQ(server().countOf("GET", QStringLiteral("/images/solid/40x40-ff0000.png")), 1);
  EXPECT_FALSE(server().lastRequest("GET")->hasHeader("authorization"));
  // One call without a frame while loading, then one with frame 0 when the picture arrived.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[0].frame.has_value());
  EXPECT_EQ(frames[1].frame, 0);
  EXPECT_FALSE(frames[1].loadedAtOnce);

  // The app started again: nothing in memory, the picture comes from disk.
  auto restarted = makeCache();
  // A new cache object starts with empty memory but finds the file the first one stored, so the
  // view has to wait but the server is not asked again. The session parameter in the URL does not
  // change the picture's key.
  CachedNetworkImage* second = makeView(restarted.get());
  second->setUrl(url(QStringLiteral("/images/solid/40x40-ff0000.png?session=later")));
  ASSERT_TRUE(waitForStatus(second, Status::shown));
  EXPECT_FALSE(second->loadedAtOnce());
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/40x40-ff0000.png")), 1);
  EXPECT_EQ(shownAt(second, QPoint(50, 50)), QColor(Qt::red));

  // Decoded already: there at once, without waiting.
  frames.clear();
  CachedNetworkImage* third = makeView(restarted.get());
  third->setUrl(picture);
  // There is no wait between setUrl() and this check: a picture in memory has to be shown within
  // the call itself. That is also why the builder is called once, without the empty call that a
  // loading view makes first.
  EXPECT_EQ(third->status(), Status::shown);
  EXPECT_TRUE(third->loadedAtOnce());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, 0);
  EXPECT_TRUE(frames[0].loadedAtOnce);
  EXPECT_EQ(shownAt(third, QPoint(50, 50)), QColor(Qt::red));
}

TEST_F(CachedNetworkImageTest, ABrokenImageShowsTheCallersErrorViewAndIsFetchedAgainNextTime) {
  const QByteArray good = encodeStandInImage(solidStandInImage(QSize(10, 10), Qt::green), "png");
  // The first request gets bytes that do not decode and the second gets a good picture, so a retry
  // can succeed only by asking the server again.
  server().replySequence("GET", QStringLiteral("/flaky/pic.png"),
                         {StandInReply::bytes(brokenStandInImage(), "image/png"), StandInReply::bytes(good, "image/png")});
  const QString picture = url(QStringLiteral("/flaky/pic.png"));

  CachedNetworkImage* view = makeView(cache.get());
  view->setUrl(picture);
  ASSERT_TRUE(waitForStatus(view, Status::failed));
  ASSERT_NE(view->overlay(), nullptr);
  auto* label = qobject_cast<QLabel*>(view->overlay());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->objectName(), QStringLiteral("caller-error"));
  EXPECT_EQ(label->text(), QStringLiteral("No picture"));
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->geometry(), view->rect());
  // The undecodable file must not stay on disk, or the retry would read the same bytes back.
  EXPECT_FALSE(QFileInfo::exists(await(cache->fileForUrl(picture))));
  EXPECT_EQ(cache->memoryCache().count(), 0);

  // Asking again (a retry button) loads it anew.
  CachedNetworkImage* retry = view;
  // The URL is the one the view already has. After a failure that must start a new load, not be
  // ignored as unchanged.
  retry->setUrl(picture);
  ASSERT_TRUE(waitForStatus(retry, Status::shown));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/flaky/pic.png")), 2);
  EXPECT_EQ(retry->overlay(), nullptr);
  EXPECT_EQ(shownAt(retry, QPoint(50, 50)), QColor(Qt::green));
}

TEST_F(CachedNetworkImageTest, WithoutAnErrorViewAFailureShowsNothingOrTheCallersPainting) {
  // With no error builder a failure creates no overlay, and the window's white shows through.
  auto* bare = new CachedNetworkImage(&window, cache.get());
  bare->setGeometry(0, 0, 50, 50);
  bare->show();
  bare->setUrl(url(QStringLiteral("/images/empty/a.png")));
  ASSERT_TRUE(waitForStatus(bare, Status::failed));
  EXPECT_EQ(bare->overlay(), nullptr);
  EXPECT_EQ(window.grab(bare->geometry()).toImage().pixelColor(25, 25), QColor(Qt::white));

  auto* painted = new CachedNetworkImage(&window, cache.get());
  painted->setGeometry(100, 0, 50, 50);
  painted->show();
  // An error painter draws in the view itself, so there is no child widget to look for and the
  // colour is checked instead.
  painted->setErrorPainter([](QPainter& painter, const QRect& rect) { painter.fillRect(rect, Qt::darkGray); });
  painted->setUrl(url(QStringLiteral("/images/broken/b.png")));
  ASSERT_TRUE(waitForStatus(painted, Status::failed));
  EXPECT_EQ(window.grab(painted->geometry()).toImage().pixelColor(25, 25), QColor(Qt::darkGray));
}

// A point in the view's own coordinates and the exact colour expected there.
struct Sample {
  QPoint at;
  QColor color;
};
// One row of the placement table. The name becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct PlacementCase {
  const char* name;
  ImageFit fit;
  Qt::Alignment alignment;
  std::vector<Sample> samples;
};

class CachedNetworkImagePlacementTest : public CachedNetworkImageTest,
                                        public ::testing::WithParamInterface<PlacementCase> {};

// A 200x100 picture, red on the left half and blue on the right, in a 100x100 view.
TEST_P(CachedNetworkImagePlacementTest, PlacesThePictureByFitAndAlignment) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The temporary painter ends with this statement, so the drawing is finished before the picture
  // is encoded. PNG loses nothing, which allows exact colour checks.
  QPainter(&picture).fillRect(100, 0, 100, 100, Qt::blue);
  server().reply("GET", QStringLiteral("/halves.png"), StandInReply::bytes(encodeStandInImage(picture, "png"), "image/png"));

  CachedNetworkImage* view = makeView(cache.get());
  view->setFit(GetParam().fit);
  view->setAlignment(GetParam().alignment);
  view->setUrl(url(QStringLiteral("/halves.png")));
  ASSERT_TRUE(waitForStatus(view, Status::shown));
  // The hint is the picture's own size, whatever the size of the view.
  EXPECT_EQ(view->sizeHint(), QSize(200, 100));
  // The samples are checked twice: as soon as the picture is shown, when the scaled copy may still
  // be in the making, and again once it is ready. Both ways of painting must put the picture in
  // the same place, or it would jump when the copy arrives.
  for (const bool scaledCopyReady : {false, true}) {
    if (scaledCopyReady) {
      ASSERT_TRUE(waitUntil([&] { return view->isDisplayReady(); }));  // scaled off the UI thread
    }
    for (const Sample& s : GetParam().samples) {
      EXPECT_EQ(shownAt(view, s.at), s.color) << "at " << s.at.x() << "," << s.at.y() << " scaled copy " << scaledCopyReady;
    }
  }
}

const QColor kRed(Qt::red);
const QColor kBlue(Qt::blue);
const QColor kWhite(Qt::white);

// Contain halves the picture to 100x50: centred it spans y 25 to 75, so y 10 and 90 are white, and
// at the top it spans 0 to 50, so 70 is white. Cover keeps scale 1 and shows 100 of 200 columns:
// 50 to 150 when centred, with the colours meeting at x 50, 0 to 100 at the left, all red, and 100
// to 200 at the right, all blue. Fill squeezes the width to half, so the colours meet at x 50
// again. Colour samples stay clear of that edge, where scaling may blend them.
INSTANTIATE_TEST_SUITE_P(
    Fits, CachedNetworkImagePlacementTest,
    ::testing::Values(
        PlacementCase{"ContainCentred", ImageFit::contain, Qt::AlignCenter,
                      {{{50, 10}, kWhite}, {{25, 50}, kRed}, {{75, 50}, kBlue}, {{50, 90}, kWhite}}},
        PlacementCase{"ContainTop", ImageFit::contain, Qt::AlignTop | Qt::AlignHCenter,
                      {{{25, 10}, kRed}, {{75, 40}, kBlue}, {{50, 70}, kWhite}}},
        PlacementCase{"CoverCentred", ImageFit::cover, Qt::AlignCenter,
                      {{{10, 10}, kRed}, {{40, 90}, kRed}, {{60, 10}, kBlue}, {{90, 90}, kBlue}}},
        PlacementCase{"CoverLeft", ImageFit::cover, Qt::AlignLeft | Qt::AlignVCenter,
                      {{{10, 10}, kRed}, {{90, 90}, kRed}}},
        PlacementCase{"CoverRight", ImageFit::cover, Qt::AlignRight | Qt::AlignVCenter,
                      {{{10, 10}, kBlue}, {{90, 90}, kBlue}}},
        PlacementCase{"Fill", ImageFit::fill, Qt::AlignCenter,
                      {{{10, 5}, kRed}, {{40, 95}, kRed}, {{60, 5}, kBlue}, {{90, 95}, kBlue}}},
        PlacementCase{"NoneCentred", ImageFit::none, Qt::AlignCenter,
                      {{{10, 50}, kRed}, {{90, 50}, kBlue}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CachedNetworkImageTest, ShowsWebpSvgAndAnimatedGif) {
  // The three views stand at x 0, 100 and 200, so none covers another when the window is grabbed.
  CachedNetworkImage* webp = makeView(cache.get(), QSize(60, 60));
  webp->setUrl(url(QStringLiteral("/images/solid/30x30-00ff00.webp")));
  CachedNetworkImage* svg = makeView(cache.get(), QSize(60, 60));
  svg->move(100, 0);
  svg->setUrl(url(QStringLiteral("/images/solid/12x12-0000ff.svg")));
  CachedNetworkImage* gif = makeView(cache.get(), QSize(60, 60));
  gif->move(200, 0);
  gif->setUrl(url(QStringLiteral("/images/solid/6x6-ff0000.gif")));
  ASSERT_TRUE(waitForStatus(webp, Status::shown)) << webp->errorText().toStdString();
  ASSERT_TRUE(waitForStatus(svg, Status::shown)) << svg->errorText().toStdString();
  ASSERT_TRUE(waitForStatus(gif, Status::shown)) << gif->errorText().toStdString();

  EXPECT_EQ(shownAt(webp, QPoint(30, 30)), QColor(Qt::green));
  EXPECT_TRUE(svg->image()->isVector());
  EXPECT_EQ(svg->image()->size(), QSize(12, 12));
  EXPECT_EQ(shownAt(svg, QPoint(5, 5)), QColor(Qt::blue));  // drawn from the source, edge to edge
  EXPECT_EQ(shownAt(svg, QPoint(55, 55)), QColor(Qt::blue));

  ASSERT_EQ(gif->image()->frames.size(), 2);
  EXPECT_EQ(gif->image()->frameDelaysMs, (QList<int>{50, 50}));
  // This is whatever frame is on screen now. The frame number moving to 1 is not enough, the
  // painted pixels have to change as well.
  const QColor firstColor = shownAt(gif, QPoint(30, 30));
  EXPECT_TRUE(waitUntil([&] { return gif->currentFrame() == 1; }, 2000));
  EXPECT_TRUE(waitUntil([&] { return shownAt(gif, QPoint(30, 30)) != firstColor; }, 2000));
}

TEST_F(CachedNetworkImageTest, AViewDestroyedWhileLoadingDropsTheResult) {
  server().route("GET", QStringLiteral("/late.png"), [](const StandInRequest&) {
    return StandInReply::bytes(encodeStandInImage(solidStandInImage(QSize(5, 5), Qt::red), "png"), "image/png")
        .withDelay(100);
  });
  // The delayed reply is still out when the view is deleted, so the load has to finish without the
  // view that asked for it. The picture reaching memory shows that it does, unlike a picture whose
  // view still exists but is out of sight, which is not decoded.
  CachedNetworkImage* view = makeView(cache.get());
  view->setUrl(url(QStringLiteral("/late.png")));
  delete view;
  // The load still completes for the next viewer.
  ASSERT_TRUE(waitUntil([&] { return cache->memoryCache().count() == 1; }));
  EXPECT_EQ(cache->downloadsInFlight(), 0u);

  // A view that turned to another picture ignores the first one's result.
  CachedNetworkImage* turned = makeView(cache.get());
  turned->setUrl(url(QStringLiteral("/images/solid/5x5-0000ff.png?late")));
  // Called before the first load can report back, so two results are on their way to one view.
  turned->setUrl(url(QStringLiteral("/images/solid/5x5-00ff00.png")));
  ASSERT_TRUE(waitForStatus(turned, Status::shown));
  // Gives a late first result time to arrive. If the view accepted it, the green would turn blue.
  pumpEvents(50);
  EXPECT_EQ(shownAt(turned, QPoint(50, 50)), QColor(Qt::green));
}

TEST_F(CachedNetworkImageTest, ClearingTheCacheMakesTheNextViewDownloadAgain) {
  const QString picture = url(QStringLiteral("/images/solid/20x20-ff00ff.png"));
  CachedNetworkImage* view = makeView(cache.get());
  view->setUrl(picture);
  ASSERT_TRUE(waitForStatus(view, Status::shown));
  await(cache->clear());
  EXPECT_EQ(cache->memoryCache().count(), 0);

  CachedNetworkImage* next = makeView(cache.get());
  next->setUrl(picture);
  // Loading, rather than shown at once, means the picture was not in memory. The second GET below
  // means that its file was gone from disk too.
  EXPECT_EQ(next->status(), Status::loading);
  ASSERT_TRUE(waitForStatus(next, Status::shown));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/20x20-ff00ff.png")), 2);
}

TEST_F(CachedNetworkImageTest, TheLoadingViewIsTheCallersAndGoesWhenThePictureArrives) {
  server().route("GET", QStringLiteral("/wait.png"), [](const StandInRequest&) {
    return StandInReply::bytes(encodeStandInImage(solidStandInImage(QSize(5, 5), Qt::red), "png"), "image/png")
        .withDelay(80);
  });
  auto* view = new CachedNetworkImage(&window, cache.get());
  view->setGeometry(0, 0, 40, 40);
  view->show();
  // Set before the URL, because the overlay is checked right after setUrl(), with no wait in
  // between.
  view->setLoadingBuilder([](QWidget* parent) { return new QLabel(QStringLiteral("Loading"), parent); });
  view->setSemanticLabel(QStringLiteral("Avatar"));
  view->setUrl(url(QStringLiteral("/wait.png")));
  ASSERT_NE(qobject_cast<QLabel*>(view->overlay()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(view->overlay())->text(), QStringLiteral("Loading"));
  EXPECT_EQ(view->accessibleName(), QStringLiteral("Avatar"));
  ASSERT_TRUE(waitForStatus(view, Status::shown));
  EXPECT_EQ(view->overlay(), nullptr);
  // Excluding the view empties the accessible name even though a label was set.
  view->setExcludeFromSemantics(true);
  EXPECT_TRUE(view->accessibleName().isEmpty());
}

// Threads of this process by the name the system shows for them.
int threadsNamed(const QString& name) {
  int count = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name) ++count;
  }
  return count;
}

// A screenful of pictures is decoded and scaled by the few image threads in turn, not by a
// thread per core that would keep its working memory once the screen has closed.
TEST_F(CachedNetworkImageTest, AScreenfulOfPicturesIsScaledByTheFewImageThreads) {
  std::vector<CachedNetworkImage*> views;
  for (int i = 0; i < 12; ++i) {
    // Each picture is larger than its 60x40 view, so there is scaling work for all twelve, and
    // each path is a picture of its own, so no view can share another's result.
    QImage picture(240 + i, 160, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(i * 30, 200, 200));
    const QString path = QStringLiteral("/many-%1.png").arg(i);
    server().reply("GET", path, StandInReply::bytes(encodeStandInImage(picture, "png"), "image/png"));
    CachedNetworkImage* view = makeView(cache.get(), QSize(60, 40));
    view->setUrl(url(path));
    views.push_back(view);
  }
  // The views lie on top of one another in the same corner. Being covered by a sibling must not
  // keep a view from becoming ready.
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(views.begin(), views.end(), [](CachedNetworkImage* v) { return v->isDisplayReady(); });
  }));
  EXPECT_EQ(imageWorkPool().maxThreadCount(), imageWorkThreads());
  // With a single core the bound is 2, otherwise it is the number of cores.
  EXPECT_LE(imageWorkThreads(), std::max(2, QThread::idealThreadCount()));
  // Counted right after the work, while idle threads have not yet expired. A long wait before this
  // line could leave none to count.
  const int imageThreads = threadsNamed(imageWorkPool().objectName());
  EXPECT_GE(imageThreads, 1);
  EXPECT_LE(imageThreads, imageWorkThreads());
  // With nothing left to do the threads go, and their working memory with them.
  EXPECT_TRUE(waitUntil([&] { return threadsNamed(imageWorkPool().objectName()) == 0; },
                        kImageThreadExpiryMs + 5000));
}

// A picture shown smaller than it is is decoded at the size shown (placed as the whole one
// would be); a larger view of the same picture gets a sharper copy, which memory then keeps.
TEST_F(CachedNetworkImageTest, APictureIsDecodedAtTheSizeItIsShown) {
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QPainter(&picture).fillRect(200, 0, 200, 200, Qt::blue);
  const QString path = QStringLiteral("/wide-halves.png");
  server().reply("GET", path, StandInReply::bytes(encodeStandInImage(picture, "png"), "image/png"));

  // Cover scales the picture by 50/200, so the whole of it is 100x50. It is decoded at that size
  // times the screen's pixel ratio, not at the 50x50 that remains visible.
  CachedNetworkImage* small = makeView(cache.get(), QSize(50, 50));
  small->setFit(ImageFit::cover);
  small->setUrl(url(path));
  ASSERT_TRUE(waitUntil([&] { return small->isDisplayReady(); }));
  const qreal ratio = small->devicePixelRatioF();
  ASSERT_NE(small->image(), nullptr);
  // The image still reports its full size although its frame is smaller, so placement works as if
  // it were whole.
  EXPECT_EQ(small->image()->size(), QSize(400, 200));
  EXPECT_EQ(small->image()->frames.first().size(), QSize(100, 50) * ratio);
  // The view shows columns 25 to 75 of 100, so the colours meet at x 25, between the two samples.
  EXPECT_EQ(shownAt(small, QPoint(10, 25)), kRed);
  EXPECT_EQ(shownAt(small, QPoint(40, 25)), kBlue);

  CachedNetworkImage* large = makeView(cache.get(), QSize(200, 200));
  large->move(60, 0);
  large->setFit(ImageFit::cover);
  large->setUrl(url(path));
  // This view needs scale 1, a frame of 400x200. The bound keeps a dense screen from asking for
  // more pixels than the picture has. The size is part of the wait because being ready does not by
  // itself tell the sharper copy from the small one.
  ASSERT_TRUE(waitUntil([&] {
    return large->isDisplayReady() && large->image()->frames.first().size() == QSize(400, 200).boundedTo(QSize(400, 200) * ratio);
  }));
  EXPECT_EQ(shownAt(large, QPoint(20, 100)), kRed);
  EXPECT_EQ(shownAt(large, QPoint(180, 100)), kBlue);
  CachedNetworkImageProvider provider(url(path), {}, cache.get());
  // Memory must now hold the very image the large view shows, in place of the small copy, and the
  // single GET shows that the sharper one needed no new download.
  EXPECT_EQ(provider.cachedCopy(), large->image());
  EXPECT_EQ(server().countOf("GET", path), 1);
}

// Pictures whose bytes arrive only after the person has scrolled past them are not decoded;
// scrolled back into view they are.
TEST_F(CachedNetworkImageTest, PicturesScrolledPastBeforeTheirTurnAreNotDecoded) {
  // Held replies: each picture arrives when the test lets it (as many as one host serves at once).
  constexpr int kPictures = 5;
  // Shared with the route's handler, which adds a channel per request and may outlive this
  // function's own variables. The order of the channels does not matter, as they all send the same
  // bytes.
  auto held = std::make_shared<std::vector<std::shared_ptr<StandInStreamChannel>>>();
  server().route("GET", QStringLiteral("/held/{name}"), [held](const StandInRequest&) {
    held->push_back(std::make_shared<StandInStreamChannel>());
    return StandInReply::chunked({}, 200, "image/png").withChannel(held->back());
  });
  auto* area = new QScrollArea(&window);
  area->setGeometry(0, 0, 300, 300);
  auto* column = new QWidget;
  // The column is 600 high in an area of 300, so scrolling to the last view leaves at least the
  // first two out of sight.
  column->resize(260, kPictures * 120);
  std::vector<CachedNetworkImage*> views;
  for (int i = 0; i < kPictures; ++i) {
    auto* view = new CachedNetworkImage(column, cache.get());
    view->setGeometry(0, i * 120, 100, 100);
    views.push_back(view);
  }
  area->setWidget(column);
  area->show();
  for (int i = 0; i < kPictures; ++i) views[i]->setUrl(url(QStringLiteral("/held/%1.png").arg(i)));
  // Views below the visible part ask for their bytes as well, as all five requests must arrive.
  // Being in sight matters for decoding, not for downloading.
  ASSERT_TRUE(waitUntil([&] {
    return held->size() == kPictures &&
           std::all_of(held->begin(), held->end(), [](const auto& channel) { return channel->isAttached(); });
  }));

  drive::scrollIntoView(views.back());
  auto inSight = [&](CachedNetworkImage* view) {
    return QRect(view->mapTo(area->viewport(), QPoint(0, 0)), view->size()).intersects(area->viewport()->rect());
  };
  std::vector<CachedNetworkImage*> seen, passed;
  // Sorted by where the views really are after the scroll, so the test does not depend on the
  // exact scroll position.
  for (CachedNetworkImage* view : views) (inSight(view) ? seen : passed).push_back(view);
  ASSERT_GE(passed.size(), 2u);
  ASSERT_FALSE(seen.empty());
  const QByteArray bytes = encodeStandInImage(solidStandInImage(QSize(300, 300), Qt::green), "png");
  for (const auto& channel : *held) {
    channel->sendChunk(bytes);
    channel->finish();
  }
  // Waits until nothing is downloading and no decode is running or queued. Before that, a picture
  // missing from memory might just not have had its turn yet.
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(seen.begin(), seen.end(), [](CachedNetworkImage* v) { return v->status() == Status::shown; }) &&
           cache->downloadsInFlight() == 0 && ImageDecodeTurns::instance().held() == 0 &&
           ImageDecodeTurns::instance().waiting() == 0;
  }));
  for (CachedNetworkImage* view : passed) {
    EXPECT_EQ(view->status(), Status::loading) << view->url().toStdString();
    EXPECT_FALSE(cache->memoryCache().contains(ImageDiskCacheKey::fromUrl(view->url()).identity()))
        << "decoded " << view->url().toStdString();
  }
  EXPECT_EQ(cache->memoryCache().count(), int(seen.size()));

  // Coming back into sight must be enough to start the decode, since the URL is not set again.
  drive::scrollIntoView(views.front());
  ASSERT_TRUE(waitUntil([&] { return views.front()->isDisplayReady(); }));
  // Grabs the view itself because it sits in the scrolled column, where its geometry is not
  // relative to the window.
  EXPECT_EQ(views.front()->grab().toImage().pixelColor(50, 50), QColor(Qt::green));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/held/0.png")), 1);  // read from disk, not again
}

// One picture in two views, one of them on a page that is hidden when the decode's turn comes:
// the hidden one declines the shared load, and the shown one still gets its picture (it used to
// join that declined load again and again, without end).
TEST_F(CachedNetworkImageTest, APictureDeclinedByAHiddenViewStillShowsInTheShownOne) {
  // The handler fills in the inner pointer when the request comes, so it stays null until then and
  // the wait below tests it first.
  auto held = std::make_shared<std::shared_ptr<StandInStreamChannel>>();
  server().route("GET", QStringLiteral("/shared.png"), [held](const StandInRequest&) {
    *held = std::make_shared<StandInStreamChannel>();
    return StandInReply::chunked({}, 200, "image/png").withChannel(*held);
  });
  auto* hiddenPage = new QWidget(&window);
  hiddenPage->setGeometry(0, 0, 120, 120);
  auto* hidden = new CachedNetworkImage(hiddenPage, cache.get());
  hidden->setGeometry(0, 0, 100, 100);
  auto* shown = new CachedNetworkImage(&window, cache.get());
  shown->setGeometry(150, 0, 100, 100);
  hiddenPage->show();
  hidden->setUrl(url(QStringLiteral("/shared.png")));
  // The hidden view's request has to be open before the other view asks, so that the second joins
  // a load the first one began.
  ASSERT_TRUE(waitUntil([&] { return *held && (*held)->isAttached(); }));
  shown->setUrl(url(QStringLiteral("/shared.png")));
  // Hidden before any bytes are sent, so the decode's turn can only come while this page is out of
  // sight.
  hiddenPage->hide();
  (*held)->sendChunk(encodeStandInImage(solidStandInImage(QSize(200, 200), Qt::green), "png"));
  (*held)->finish();
  ASSERT_TRUE(waitUntil([&] { return shown->isDisplayReady(); }));
  EXPECT_EQ(shown->grab().toImage().pixelColor(50, 50), QColor(Qt::green));
  // The declined load had already fetched the bytes, so the shown view gets its picture without a
  // second request.
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/shared.png")), 1);
}

}  // namespace
}  // namespace vorlix::test
