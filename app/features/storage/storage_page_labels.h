#pragma once
// The small vocabulary the storage screens share: view, source and upload-status labels, kind
// icons, readable sizes and dates, the usage card's percentage, the artifact actions with the
// entries of an artifact's menu, the content-report target of an artifact, the error texts and
// the masonry placement of the block layout.

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/storage/storage_models.h"

namespace vorlix {

class AppStrings;

// What a tap or a menu entry asks the page to do with one artifact, in menu order.
enum class StorageArtifactAction {
  report, preview, download, source, files, replace, versions, share,
  favorite, details, collections, rename, archive, delete_, restore
};

// Stable identifiers of the artifact items.
struct StoragePageKeys {
  // "storage-artifact-" followed by the id.
  static QString artifact(const QString& id);
};

namespace storage_page {

// Lucide code points the storage page draws.
namespace glyph {
inline constexpr char32_t upload = 57758;
inline constexpr char32_t clear = 57778;
inline constexpr char32_t search = 57681;
inline constexpr char32_t collections = 58157;
inline constexpr char32_t manageCollections = 57561;
inline constexpr char32_t sort = 58237;
inline constexpr char32_t ascending = 57418;
inline constexpr char32_t descending = 57410;
inline constexpr char32_t pageSize = 58762;
inline constexpr char32_t block = 57599;
inline constexpr char32_t grid = 58623;
inline constexpr char32_t list = 57606;
inline constexpr char32_t usage = 57517;
inline constexpr char32_t trash = 57742;
inline constexpr char32_t previous = 57454;
inline constexpr char32_t next = 57455;
inline constexpr char32_t loginRequired = 58673;
inline constexpr char32_t login = 57613;
inline constexpr char32_t error = 57747;
inline constexpr char32_t menu = 57526;
inline constexpr char32_t favoriteBadge = 57586;
inline constexpr char32_t play = 57660;
inline constexpr char32_t restore = 57672;
}  // namespace glyph

QString viewLabel(const AppStrings& strings, StorageView view);
QString sourceLabel(const AppStrings& strings, const StorageArtifact& artifact);
QString uploadStatusLabel(const AppStrings& strings, const QString& status);
QString sortFieldLabel(const AppStrings& strings, StorageSortField field);
QString layoutLabel(const AppStrings& strings, StorageLayout layout);
char32_t layoutIcon(StorageLayout layout);
QString pageSizeLabel(const AppStrings& strings, int size);
char32_t kindIcon(const QString& kind);

// Units of 1024 named B, KB, MB and GB; one decimal below 10, none from 10 up, halves away
// from zero.
QString readableBytes(qint64 bytes);
// The local calendar date as yyyy-MM-dd.
QString shortDate(const QDateTime& time);

// The usage card's percentage label: "Unlimited" without a percentage, "<1%" above 0 and below
// 1, else the rounded percentage and "%".
QString usagePercentageLabel(const AppStrings& strings, const std::optional<StorageUsage>& usage);
// The usage bar's value, 0 to 1.
double usageBarValue(const std::optional<StorageUsage>& usage);
// "x used of y" with "Unlimited" for a missing limit.
QString usageLine(const AppStrings& strings, const std::optional<StorageUsage>& usage);

ContentReportTarget storageReportTarget(const StorageArtifact& artifact);
// What a report of the artifact sends: its name, kind, version, content URL and source kind.
ContentReportTarget storageReportActionTarget(const StorageArtifact& artifact);

// Runs of \ / : * ? " < > | become one "-", the ends are trimmed, an empty result is "artifact".
QString safeFilename(const QString& name);
// Tags split at ",", "，" and newlines, trimmed, without empties and repeats, at most 50.
QStringList parseTags(const QString& text);
inline constexpr int kMaxTags = 50;

// The text shown for the message of a storage request failure.
QString friendlyError(const AppStrings& strings, const QString& code);
// The generic failure text.
QString actionFailedText(const AppStrings& strings);

// One entry of an artifact's actions menu.
struct MenuEntry {
  StorageArtifactAction action;
  char32_t icon;
  QString label;
};
// Every entry the artifact offers now, in menu order, before any is filtered by what the page
// handles.
QList<MenuEntry> menuEntries(const AppStrings& strings, const StorageArtifact& artifact, bool canReplace,
                             bool canManageCollections);

// The block layout's column count for the width inside the margin.
int masonryColumnCount(double width);
// Places the aspect ratios into `columns` columns of `width`: each goes into the column with
// the smallest estimated height (leftmost of equals), whose estimate grows by c / a + 94.
// Gives each item's column; the rects use the same estimate as the card's height.
struct MasonryPlacement {
  QList<int> columnOf;
  QList<QRectF> rects;
  double height = 0;
};
MasonryPlacement placeMasonry(const QList<double>& aspectRatios, double width, double gap = 12,
                              double textHeight = 94);

}  // namespace storage_page
}  // namespace vorlix
