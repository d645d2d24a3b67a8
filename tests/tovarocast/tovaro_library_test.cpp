// The asset's uploaded image library: addresses, upload limits, cover and removal, and an upload
// the workspace overtook by reloading.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/shared/tovaro/tovaro_library_images.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/tovaro/tovaro_library.h"
#include "app/platform/system/url_launcher.h"
#include "tests/tovarocast/tovaro_cast_fixture.h"

namespace vorlix::test {
namespace {

// Tests the image library through the state object that building an asset's card leaves in the
// stage memory. Building the card starts the fetch of the image addresses, so tests wait for it
// before they act. Removals and uploads end up in the asset's details within the draft, which
// details() reads back. File choices come from queued dialog answers, opened addresses go to a
// recording launcher, and a wrapped image service can change the workspace in the middle of an
// upload.
const char kUploads[] = "/api/media/uploads";
const char kUrls[] = "/api/media/storage-urls";

class RecordingLauncher final : public UrlLauncher {
 public:
  bool openExternal(const QUrl& url) override {
    opened << url;
    return true;
  }
  QList<QUrl> opened;
};

// Uploads as the real service does, after running `before` (the workspace acting meanwhile).
class InterruptedImages final : public TovaroLibraryImages {
 public:
  using TovaroLibraryImages::TovaroLibraryImages;
  // The hook runs once the upload has been asked for but before it is sent, so the result arrives
  // in a workspace that has already changed. With no hook set this is a plain upload.
  QCoro::Task<Json> uploadImage(QString org, QString name, QByteArray bytes) override {
    if (before) before();
    return TovaroLibraryImages::uploadImage(std::move(org), std::move(name), std::move(bytes));
  }
  std::function<void()> before;
};

class TovaroLibraryTest : public TovaroCastTest {
 protected:
  void SetUp() override {
    TovaroCastTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(files.isValid());
    state = openCast();
    TovaroAssetStageMemory::of(*state).urlLauncher = &launcher;
  }

  // The entry is keyed by organisation, project and asset and exists only after that asset's card
  // was built. For an unknown key the lookup yields null, which is dereferenced here, so build the
  // card first.
  TovaroLibraryState& library(const QString& assetId) {
    auto& states = TovaroAssetStageMemory::of(*state).panelStates;
    return *static_cast<TovaroLibraryState*>(
        states.value(QStringLiteral("library:") + org + u':' + cast.projectId + u':' + assetId).get());
  }

  // Mei's card once its addresses arrived.
  QWidget* meiCard() {
    QWidget* view = card(*state, QStringLiteral("characters"), 0);
    TovaroLibraryState& lib = library(QStringLiteral("asset-mei"));
    // The first card starts the load of Mei's two addresses, and the card built after this wait
    // can show the pictures.
    EXPECT_TRUE(waitUntil([&] { return lib.urls().size() == 2; }));
    (void)view;
    return card(*state, QStringLiteral("characters"), 0);
  }

  QString file(const QString& name, qint64 size) {
    const QString path = files.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing any contents, which is enough for size
    // checks.
    EXPECT_TRUE(out.resize(size));
    return path;
  }

  Json details() const { return tovaroAssetDetails(state->draft, state->draft["characters"][0]); }

  std::unique_ptr<TovaroWorkspacePageState> state;
  RecordingLauncher launcher;
  QTemporaryDir files;
};

TEST_F(TovaroLibraryTest, AnAssetWithoutImagesAsksNothing) {
  server().clearRequests();
  card(*state, QStringLiteral("characters"), 1);
  TovaroLibraryState& lib = library(QStringLiteral("asset-seal"));
  // Waiting for the load to be counted keeps the next check from passing merely because it ran too
  // early.
  ASSERT_TRUE(waitUntil([&] { return lib.loadGeneration() == 1; }));
  EXPECT_TRUE(sent("POST", QString::fromLatin1(kUrls)).empty());
}

TEST_F(TovaroLibraryTest, PicturesShowButOnlyHttpsAddressesOpen) {
  server().clearRequests();
  QWidget* view = meiCard();
  const std::vector<StandInRequest> asked = sent("POST", QString::fromLatin1(kUrls));
  ASSERT_EQ(asked.size(), 1u);
  // Both keys go out in one request, in the order of the asset's images.
  EXPECT_EQ(asked[0].json["keys"], StandInJson::array({"tovaro-library/mei-1.png", "tovaro-library/mei-2.png"}));
  EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("tovaro-library-picture")).size(), 2);
  EXPECT_EQ(named<QAbstractButton>(named(view, QStringLiteral("tovaro-library-image-0")),
                                   QStringLiteral("tovaro-library-cover"))
                ->text(),
            QStringLiteral("Current cover"));
  // The stand-in serves plain http: shown, never opened.
  TovaroLibraryState& lib = library(QStringLiteral("asset-mei"));
  lib.open(QStringLiteral("tovaro-library/mei-1.png"));
  EXPECT_TRUE(launcher.opened.isEmpty());
}

TEST_F(TovaroLibraryTest, RemovingTheCoverClearsIt) {
  // The card has to be built before the library is looked up; the lambda keeps the two in that
  // order.
  TovaroLibraryState& lib = [&]() -> TovaroLibraryState& {
    meiCard();
    return library(QStringLiteral("asset-mei"));
  }();
  // Removing an image that is not the cover leaves the cover as it is.
  lib.remove(QStringLiteral("tovaro-library/mei-2.png"));
  EXPECT_EQ(details()["coverKey"], "tovaro-library/mei-1.png");
  EXPECT_EQ(details()["images"].size(), 1u);
  lib.remove(QStringLiteral("tovaro-library/mei-1.png"));
  EXPECT_EQ(details()["coverKey"], "");
  EXPECT_EQ(details()["images"], Json::array());
}

TEST_F(TovaroLibraryTest, TheSizeLimitIsCheckedBeforeReading) {
  meiCard();
  TovaroLibraryState& lib = library(QStringLiteral("asset-mei"));
  server().clearRequests();
  // One byte over the limit. The refusal must come before any upload request, with the draft left
  // untouched.
  dialogs.pickNext(file(QStringLiteral("big.png"), tovaro::kLibraryImageMaxBytes + 1));
  await(lib.upload(nullptr));
  EXPECT_EQ(lib.error(), QStringLiteral("Maximum 20 MB."));
  EXPECT_TRUE(sent("POST", QString::fromLatin1(kUploads)).empty());
  EXPECT_EQ(details()["images"].size(), 2u);
  ASSERT_EQ(dialogs.asked.size(), 1);

  // Exactly 20 MB with an upper-case extension goes through and is recorded.
  dialogs.pickNext(file(QStringLiteral("EXACT.PNG"), tovaro::kLibraryImageMaxBytes));
  await(lib.upload(nullptr));
  // The earlier refusal's message is gone after a successful upload.
  EXPECT_FALSE(lib.error());
  ASSERT_EQ(sent("POST", QString::fromLatin1(kUploads)).size(), 1u);
  ASSERT_EQ(details()["images"].size(), 3u);
  EXPECT_EQ(details()["images"][2]["name"], "EXACT.PNG");
  // The new image's address is there without building the card again.
  EXPECT_EQ(lib.urls().size(), 3);
}

TEST_F(TovaroLibraryTest, AnUploadOvertakenByAReloadIsNotRecordedAndSaysSo) {
  meiCard();
  TovaroLibraryState& lib = library(QStringLiteral("asset-mei"));
  auto images = std::make_shared<InterruptedImages>(*env.api);
  TovaroWorkspacePageState* page = state.get();
  images->before = [page] {
    // What a reload does to the draft.
    page->draft = tovaroRestoreShotDrafts(page->project.draft());
    // The draft is replaced and the revision raised, so the upload finishes under another revision
    // than it began with and must not write into the new draft.
    ++page->revision;
  };
  TovaroAssetStageMemory::of(*state).setImages(images);
  dialogs.pickNext(file(QStringLiteral("small.webp"), 64));
  await(lib.upload(nullptr));
  EXPECT_EQ(lib.error(), QStringLiteral("The project was reloaded; upload the image again."));
  EXPECT_EQ(details()["images"].size(), 2u);
  // The uploading flag has to fall on this path too.
  EXPECT_FALSE(lib.uploading());
  ASSERT_NE(dialogs.last<OpenFilesRequest>(), nullptr);
  EXPECT_EQ(dialogs.last<OpenFilesRequest>()->filters,
            QList<FileFilter>({FileFilter{QStringLiteral("Image"), {"*.png", "*.jpg", "*.jpeg", "*.webp"}}}));
}

TEST_F(TovaroLibraryTest, ThirtyImagesDisableTheUpload) {
  Json list = Json::array();
  for (int i = 0; i < 29; ++i) list.push_back({{"key", "k" + std::to_string(i)}, {"name", "n"}});
  // The list is captured by reference, so the second call sees the 30th row added in between. The
  // patch replaces the images rather than adding to them, which makes the counts 29 and then 30.
  const auto uploadEnabled = [&] {
    tovaroSetAssetDetails(state->draft, state->draft["characters"][0], {{"images", list}});
    return named<QAbstractButton>(card(*state, QStringLiteral("characters"), 0), QStringLiteral("tovaro-library-upload"))
        ->isEnabled();
  };
  EXPECT_TRUE(uploadEnabled());
  list.push_back({{"key", "k29"}, {"name", "n"}});
  EXPECT_FALSE(uploadEnabled());
}

}  // namespace
}  // namespace vorlix::test
