// The storage page's labels, formats, menu entries and masonry placement.
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_page_views.h"

namespace vorlix {
namespace {

using namespace storage_page;

TEST(StorageLabels, MasonryColumnsFollowTheWidth) {
  const QList<std::pair<double, int>> table{{359, 1}, {360, 2}, {767, 2}, {768, 3}, {1279, 3},
                                            {1280, 4}, {1535, 4}, {1536, 5}};
  for (const auto& [width, columns] : table) EXPECT_EQ(masonryColumnCount(width), columns) << width;
}

TEST(StorageLabels, MasonryPutsEachCardIntoTheShortestColumn) {
  // Equal estimates fill left to right; a tall card pushes the next ones into other columns.
  MasonryPlacement equal = placeMasonry({1, 1, 1, 1}, 768);
  EXPECT_EQ(equal.columnOf, (QList<int>{0, 1, 2, 0}));
  const double c = (768 - 24) / 3.0;
  EXPECT_DOUBLE_EQ(equal.rects[0].width(), c);
  EXPECT_DOUBLE_EQ(equal.rects[0].height(), c + 94);
  EXPECT_DOUBLE_EQ(equal.rects[3].top(), c + 94 + 12);
  MasonryPlacement tall = placeMasonry({0.45, 1, 1, 1, 1}, 360);
  EXPECT_EQ(tall.columnOf, (QList<int>{0, 1, 1, 0, 1}));
}

TEST(StorageLabels, UsagePercentageAndBar) {
  auto usage = [](std::optional<double> p, bool unlimited = false) {
    StorageUsage u;
    u.percentage = p;
    u.unlimited = unlimited;
    return std::optional<StorageUsage>(u);
  };
  EXPECT_EQ(usagePercentageLabel(englishStrings, usage(std::nullopt)), QStringLiteral("Unlimited"));
  EXPECT_EQ(usagePercentageLabel(chineseStrings, usage(std::nullopt)), QStringLiteral("不限"));
  const QList<std::pair<double, QString>> table{{0, "0%"}, {0.4, "<1%"}, {0.99, "<1%"}, {1, "1%"},
                                                {2.5, "3%"}, {99.5, "100%"}, {130, "130%"}, {150, "150%"}};
  for (const auto& [p, label] : table) EXPECT_EQ(usagePercentageLabel(englishStrings, usage(p)), label) << p;
  EXPECT_DOUBLE_EQ(usageBarValue(usage(150)), 1.0);
  EXPECT_DOUBLE_EQ(usageBarValue(usage(34)), 0.34);
  EXPECT_DOUBLE_EQ(usageBarValue(usage(50, true)), 0.0);
  EXPECT_DOUBLE_EQ(usageBarValue(std::nullopt), 0.0);
  EXPECT_EQ(usageLine(englishStrings, std::nullopt), QStringLiteral("0 B used of Unlimited"));
}

TEST(StorageLabels, ReadableBytes) {
  const QList<std::pair<qint64, QString>> table{
      {0, "0 B"},          {1023, "1023 B"},     {1024, "1.0 KB"},      {1280, "1.3 KB"},
      {1536, "1.5 KB"},    {10239, "10.0 KB"},   {10240, "10 KB"},      {1048575, "1024 KB"},
      {1048576, "1.0 MB"}, {2621440, "2.5 MB"},  {10485760, "10 MB"},   {qint64(1) << 30, "1.0 GB"},
      {qint64(5) * 1024 * 1024 * 1024 * 1024, "5120 GB"}};
  for (const auto& [bytes, label] : table) EXPECT_EQ(readableBytes(bytes), label) << bytes;
}

TEST(StorageLabels, ShortDateIsTheLocalDay) {
  const QByteArray previous = qgetenv("TZ");
  qputenv("TZ", "Asia/Shanghai");
  tzset();
  const QDateTime late(QDate(2024, 3, 5), QTime(23, 30), QTimeZone::utc());
  EXPECT_EQ(shortDate(late), QStringLiteral("2024-03-06"));
  qputenv("TZ", "UTC");
  tzset();
  EXPECT_EQ(shortDate(late), QStringLiteral("2024-03-05"));
  if (previous.isEmpty()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", previous);
  }
  tzset();
}

TEST(StorageLabels, ViewSourceAndUploadLabels) {
  QStringList views;
  for (StorageView v : storageViews()) views.append(viewLabel(englishStrings, v));
  EXPECT_EQ(views, (QStringList{"All", "Mine", "Organization", "Shared with me", "Uploads", "Workspace outputs",
                                "Favorites", "Archived", "Trash"}));
  EXPECT_EQ(viewLabel(chineseStrings, StorageView::deleted), QStringLiteral("回收站"));
  StorageArtifact a;
  EXPECT_EQ(sourceLabel(englishStrings, a), QStringLiteral("Other"));
  a.source = StorageArtifactSource{};
  a.source->category = QStringLiteral("cad");
  EXPECT_EQ(sourceLabel(chineseStrings, a), QStringLiteral("CAD"));
  EXPECT_EQ(uploadStatusLabel(englishStrings, QStringLiteral("pending")), QStringLiteral("Scanning"));
  EXPECT_EQ(uploadStatusLabel(englishStrings, QStringLiteral("weird")), QStringLiteral("weird"));
}

TEST(StorageLabels, MenuEntriesFollowTheArtifact) {
  auto actions = [](const StorageArtifact& a, bool canReplace, bool collections) {
    QList<StorageArtifactAction> out;
    for (const MenuEntry& e : menuEntries(englishStrings, a, canReplace, collections)) out.append(e.action);
    return out;
  };
  using A = StorageArtifactAction;
  StorageArtifact a;
  a.kind = QStringLiteral("bundle");
  a.contentUrl = QStringLiteral("/api/artifacts/x/content");
  a.permissions.download = true;
  a.permissions.manage = true;
  a.source = StorageArtifactSource{};
  a.source->contextUrl = QStringLiteral("https://example.com");
  EXPECT_EQ(actions(a, true, true), (QList<A>{A::report, A::preview, A::download, A::source, A::files, A::favorite,
                                              A::replace, A::versions, A::share, A::details, A::collections, A::rename,
                                              A::archive, A::delete_}));
  a.lifecycleState = QStringLiteral("archived");
  const QList<MenuEntry> archived = menuEntries(englishStrings, a, true, false);
  EXPECT_FALSE(actions(a, true, false).contains(A::replace));
  EXPECT_EQ(archived[archived.size() - 2].label, QStringLiteral("Restore"));
  a.lifecycleState = QStringLiteral("deleted");
  EXPECT_EQ(actions(a, true, true), (QList<A>{A::restore}));
  StorageArtifact reader;
  EXPECT_EQ(actions(reader, true, true), (QList<A>{A::report, A::favorite, A::collections}));
}

TEST(StorageLabels, ThumbnailsOnlyForImagesAndVideosWithAScheme) {
  StorageArtifact a;
  a.kind = QStringLiteral("file");
  a.previewUrl = QStringLiteral("https://example.com/p.png");
  EXPECT_FALSE(storageThumbnailUrl(a));
  a.kind = QStringLiteral("image");
  EXPECT_EQ(storageThumbnailUrl(a), a.previewUrl);
  a.previewUrl = QStringLiteral("/api/artifacts/x/previews/card");
  EXPECT_FALSE(storageThumbnailUrl(a));
  StorageArtifact video;
  video.kind = QStringLiteral("video");
  video.playbackUrl = QStringLiteral("http://127.0.0.1/v.mp4");
  EXPECT_EQ(storageThumbnailUrl(video), video.playbackUrl);
}

TEST(StorageLabels, EveryDrawnGlyphIsInTheFont) {
  QList<char32_t> glyphs{glyph::upload, glyph::clear, glyph::search, glyph::collections, glyph::manageCollections,
                         glyph::sort, glyph::ascending, glyph::descending, glyph::pageSize, glyph::block,
                         glyph::grid, glyph::list, glyph::usage, glyph::trash, glyph::previous, glyph::next,
                         glyph::loginRequired, glyph::login, glyph::error, glyph::menu, glyph::favoriteBadge,
                         glyph::play, glyph::restore};
  for (const QString& kind : {"image", "video", "audio", "document", "code", "dataset", "bundle", "cad", "file"}) {
    glyphs.append(kindIcon(kind));
  }
  StorageArtifact a;
  a.kind = QStringLiteral("code_project");
  a.contentUrl = QStringLiteral("x");
  a.permissions = {true, true, true, QStringLiteral("owner")};
  a.source = StorageArtifactSource{};
  a.source->contextUrl = QStringLiteral("https://x");
  for (const MenuEntry& e : menuEntries(englishStrings, a, true, true)) glyphs.append(e.icon);
  for (char32_t g : glyphs) EXPECT_TRUE(AppIcon::hasGlyph(g)) << uint(g);
}

}  // namespace
}  // namespace vorlix
