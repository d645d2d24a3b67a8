#include <QFile>
#include <QTemporaryDir>

#include "app/core/cache/cached_network_image.h"
#include "tests/studioassets/assets_section_fixture.h"
#include "tests/support/standin/media_routes.h"

namespace vorlix::test {
namespace {

QCoro::Task<std::optional<DeviceImageFile>> give(std::optional<DeviceImageFile> file) { co_return file; }

// Import reference visual and Import from library on Mara (revision "asset-rev-1").
class AssetsImportTest : public AssetsSectionTest {
 protected:
  void SetUp() override {
    AssetsSectionTest::SetUp();
    if (HasFatalFailure()) return;
    seed();
  }
  void showPicking() {
    show();
    if (HasFatalFailure()) return;
    panel->setImageSelector([this](ImageSource) { return give(next); });
  }
  // A picture file of `size` bytes named `name`, picked next.
  void pickNext(const QString& name, qint64 size) {
    const QString path = folder.filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(size, 'x');
    bytes.replace(0, 4, "\x89PNG");
    file.write(bytes);
    file.close();
    next = DeviceImageFile{path, name, std::nullopt};
  }
  std::vector<StandInRequest> uploads() { return sentTo("POST", QStringLiteral("/api/media/uploads")); }
  std::vector<StandInRequest> imports() { return sent("POST", QStringLiteral("/assets/asset-mara/candidates/import")); }
  StandInMediaData& media() { return env.platform.state().feature<StandInMediaData>(); }

  QWidget* openLibrary() {
    click(QStringLiteral("studio-assets-library"), card("asset-mara"));
    return waitDialog("studio-library-dialog");
  }
  QList<QPushButton*> rows(QWidget* box) const { return box->findChildren<QPushButton*>(QStringLiteral("studio-library-row")); }
  void clickIn(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w->isVisible() && !w->rect().isEmpty(); })) << w->objectName().toStdString();
    click(w);
  }
  void failNextLibraryPage(int status = 500) {
    server().injectFault("GET", QStringLiteral("/api/media/artifacts"),
                         StandInFault::httpError(status, {{"message", "The library is resting."}}, 1));
  }
  void answerNextLibraryPage(Json page) {
    server().injectFault("GET", QStringLiteral("/api/media/artifacts"), StandInFault::httpError(200, std::move(page), 1));
  }

  QTemporaryDir folder;
  std::optional<DeviceImageFile> next;
};

TEST_F(AssetsImportTest, ALocalPictureIsCheckedTypedUploadedAndImported) {
  showPicking();
  struct Case {
    const char* name;
    qint64 size;
    const char* type;  // "" refused
  };
  const Case cases[] = {
      {"exact.png", 10485760, "image/png"},
      {"over.png", 10485761, ""},
      {"A.PNG", 100, "image/png"},
      {"b.webp", 100, "image/webp"},
      {"a.gif", 100, "image/jpeg"},
      {"a.jpeg", 100, "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pickNext(QString::fromLatin1(c.name), c.size);
    const std::size_t uploaded = uploads().size();
    const std::size_t imported = imports().size();
    runClick(QStringLiteral("studio-assets-import"), card("asset-mara"));
    if (!*c.type) {
      EXPECT_EQ(errorText(), QStringLiteral("studio_image_too_large"));
      EXPECT_EQ(uploads().size(), uploaded);
      EXPECT_EQ(imports().size(), imported);
      continue;
    }
    EXPECT_EQ(errorText(), QStringLiteral("<none>"));
    const std::vector<StandInRequest> sentUploads = uploads();
    ASSERT_EQ(sentUploads.size(), uploaded + 1);
    const StandInPart* file = sentUploads.back().part(QStringLiteral("file"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->contentType, QByteArray(c.type));
    EXPECT_EQ(file->filename, QString::fromLatin1(c.name));
    EXPECT_EQ(file->data.size(), c.size);
    const std::vector<StandInRequest> sentImports = imports();
    ASSERT_EQ(sentImports.size(), imported + 1);
    EXPECT_EQ(sentImports.back().json["assetRevisionId"], "asset-rev-1");
    EXPECT_EQ(sentImports.back().json["storageKey"], media().gallery(org).front().storageKey.toStdString());
  }
}

TEST_F(AssetsImportTest, AnUploadReplyWithOnlyKeyImportsAndOneWithNeitherFails) {
  showPicking();
  media().uploadsAnswerKeyOnly = true;
  pickNext(QStringLiteral("mara.png"), 64);
  runClick(QStringLiteral("studio-assets-import"), card("asset-mara"));
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  ASSERT_EQ(imports().size(), 1u);
  EXPECT_EQ(imports()[0].json["storageKey"], media().gallery(org).front().storageKey.toStdString());
  // The imported picture shows as a finished candidate.
  EXPECT_EQ(labels(QStringLiteral("studio-assets-candidate-line"), card("asset-mara")).last(), QStringLiteral("Candidate 3 · Completed"));

  server().injectFault("POST", QStringLiteral("/api/media/uploads"), StandInFault::httpError(200, {{"name", "mara.png"}}, 1));
  runClick(QStringLiteral("studio-assets-import"), card("asset-mara"));
  EXPECT_EQ(errorText(), QStringLiteral("studio_visual_import_failed"));
  EXPECT_EQ(imports().size(), 1u);
}

TEST_F(AssetsImportTest, NoPickedFileSendsNothing) {
  showPicking();
  next.reset();
  runClick(QStringLiteral("studio-assets-import"), card("asset-mara"));
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(imports().empty());
}

TEST_F(AssetsImportTest, LoadMoreGrowsTheRowsUntilTheLastPageAndARowImportsItsKey) {
  seedDemoImageGallery(env.platform.state(), org, clock.now());
  show();
  QWidget* box = openLibrary();
  ASSERT_NE(box, nullptr);
  const std::vector<StandInMediaArtifact>& gallery = media().gallery(org);
  EXPECT_EQ(rows(box).size(), 24);
  EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("studio-library-empty"))->isHidden());
  const std::vector<StandInRequest> firstPage = sentTo("GET", QStringLiteral("/api/media/artifacts"));
  ASSERT_EQ(firstPage.size(), 1u);
  EXPECT_EQ(firstPage[0].queryValue(QStringLiteral("kind")), QStringLiteral("image"));
  EXPECT_EQ(firstPage[0].queryValue(QStringLiteral("source")), QStringLiteral("all"));
  EXPECT_EQ(firstPage[0].queryValue(QStringLiteral("limit")), QStringLiteral("24"));
  EXPECT_EQ(rows(box)[0]->findChild<QLabel*>(QStringLiteral("studio-library-name"))->text(), gallery[0].name);
  auto* more = box->findChild<QPushButton*>(QStringLiteral("studio-library-more"));
  ASSERT_FALSE(more->isHidden());
  clickIn(more);
  ASSERT_TRUE(waitUntil([&] { return rows(box).size() == 30; }));
  EXPECT_TRUE(more->isHidden());
  EXPECT_FALSE(sentTo("GET", QStringLiteral("/api/media/artifacts")).back().queryValue(QStringLiteral("cursor")).isEmpty());
  clickIn(rows(box)[26]);
  waitIdle();
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  ASSERT_EQ(imports().size(), 1u);
  EXPECT_EQ(imports()[0].json, Json({{"assetRevisionId", "asset-rev-1"}, {"storageKey", gallery[26].storageKey.toStdString()}}));
}

TEST_F(AssetsImportTest, AnEmptyLibrarySaysSoWithoutLoadMore) {
  show();
  QWidget* box = openLibrary();
  ASSERT_NE(box, nullptr);
  auto* empty = box->findChild<QLabel*>(QStringLiteral("studio-library-empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->isHidden());
  EXPECT_EQ(empty->text(), QStringLiteral("No images in the library"));
  EXPECT_TRUE(box->findChild<QPushButton*>(QStringLiteral("studio-library-more"))->isHidden());
  clickIn(box->findChild<QPushButton*>(QStringLiteral("studio-library-cancel")));
  waitIdle();
  EXPECT_TRUE(imports().empty());
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(AssetsImportTest, MorePagesNeedBothHasMoreAndACursor) {
  struct Case {
    const char* name;
    Json hasMore;
    Json cursor;
    bool more;
  };
  const Case cases[] = {{"more with a cursor", true, "c2", true},
                        {"more without a cursor", true, nullptr, false},
                        {"no more", false, "c2", false}};
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerNextLibraryPage({{"data", {{{"storage_key", "k1"}, {"name", "One"}, {"url", "/images/solid/64x64-3b82f6.png"}}}},
                           {"hasMore", c.hasMore},
                           {"nextCursor", c.cursor}});
    QWidget* box = openLibrary();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(rows(box).size(), 1);
    EXPECT_EQ(!box->findChild<QPushButton*>(QStringLiteral("studio-library-more"))->isHidden(), c.more);
    clickIn(box->findChild<QPushButton*>(QStringLiteral("studio-library-cancel")));
    waitIdle();
  }
}

TEST_F(AssetsImportTest, ThumbnailsPreferTheThumbnailAndAnEmptyKeyImportsNothing) {
  show();
  answerNextLibraryPage({{"data",
                          {{{"storage_key", "k1"}, {"name", "Thumbed"}, {"url", "/images/solid/640x360-3b82f6.png"},
                            {"thumbnail_url", "/images/solid/64x64-3b82f6.png"}},
                           {{"storage_key", ""}, {"name", "Plain"}, {"url", "/images/solid/640x360-10b981.png"}, {"thumbnail_url", ""}}}},
                         {"hasMore", false},
                         {"nextCursor", nullptr}});
  QWidget* box = openLibrary();
  ASSERT_NE(box, nullptr);
  const QList<QPushButton*> shown = rows(box);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0]->findChild<CachedNetworkImage*>(QStringLiteral("studio-library-thumbnail"))->url(),
            QStringLiteral("/images/solid/64x64-3b82f6.png"));
  EXPECT_EQ(shown[1]->findChild<CachedNetworkImage*>(QStringLiteral("studio-library-thumbnail"))->url(),
            QStringLiteral("/images/solid/640x360-10b981.png"));
  clickIn(shown[1]);
  waitIdle();
  EXPECT_TRUE(imports().empty());
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(AssetsImportTest, AFailingFirstPageFailsTheActionWithoutADialog) {
  show();
  failNextLibraryPage();
  runClick(QStringLiteral("studio-assets-library"), card("asset-mara"));
  EXPECT_NE(errorText(), QStringLiteral("<none>"));
  EXPECT_EQ(dialog("studio-library-dialog"), nullptr);
  EXPECT_TRUE(imports().empty());
}

TEST_F(AssetsImportTest, AFailingLoadMoreStaysInTheDialogAndTheRowsStaySelectable) {
  seedDemoImageGallery(env.platform.state(), org, clock.now());
  show();
  QWidget* box = openLibrary();
  ASSERT_NE(box, nullptr);
  auto* more = box->findChild<QPushButton*>(QStringLiteral("studio-library-more"));
  auto* error = box->findChild<QLabel*>(QStringLiteral("studio-library-error"));
  EXPECT_TRUE(error->isHidden());
  // While the page loads, the rows and Load more are off.
  failNextLibraryPage();
  clickIn(more);
  EXPECT_FALSE(more->isEnabled());
  EXPECT_FALSE(rows(box)[0]->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !error->isHidden(); }));
  EXPECT_FALSE(error->text().isEmpty());
  EXPECT_EQ(rows(box).size(), 24);
  EXPECT_TRUE(more->isEnabled());
  EXPECT_FALSE(more->isHidden());
  EXPECT_EQ(errorText(), QStringLiteral("<none>")) << "the panel's error card stays empty";
  clickIn(rows(box)[3]);
  waitIdle();
  ASSERT_EQ(imports().size(), 1u);
  EXPECT_EQ(imports()[0].json["storageKey"], media().gallery(org)[3].storageKey.toStdString());
}

}  // namespace
}  // namespace vorlix::test
